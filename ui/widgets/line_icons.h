// Small line icons drawn in code (no icon font or image files): the certificate page, the
// Start/Stop control, the port dialog, the Preferences dialog and the About page use them.
#pragma once

#include <functional>

#include <QColor>
#include <QIcon>
#include <QPixmap>

class QPainter;

namespace lumiqo::ui::widgets {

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

// What every set of drawn icons shares: a transparent pixmap `size` logical pixels square at the
// device pixel ratio, antialiased, whose painter works on a 24 x 24 grid.
QPixmap gridPixmap(int size, qreal devicePixelRatio, const std::function<void(QPainter&)>& draw);
// An icon holding the pixmap at ratio 1 and at ratio 2.
QIcon iconAtBothRatios(const std::function<QPixmap(qreal)>& pixmapAt);

}  // namespace lumiqo::ui::widgets
