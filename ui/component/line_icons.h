// Small line icons drawn in code (no icon font or image files): the certificate page, the
// Start/Stop control, the port dialog, the Preferences dialog and the About page use them.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lumiqo::ui {

enum class LineIcon {
  lockClosed,
  lockOpen,
  install,
  download,
  settings,
  close,
  trash,
  refresh,
  folder,
  folderSpecial,
  clearAll,
  brokenImage,
  note,
};

// The icon in `color`, `size` logical pixels square, sharp at the given device pixel ratio.
QPixmap linePixmap(LineIcon icon, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon lineIcon(LineIcon icon, const QColor& color, int size);

}  // namespace lumiqo::ui
