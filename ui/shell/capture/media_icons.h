// The small line icons of the add-in page, its dialog and the bottom bar, drawn in one colour at
// any size (no icon font is needed).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lumiqo::ui::shell {

enum class MediaIcon {
  settings,
  close,
  download,
  downloadDone,
  linkOff,
  bluetooth,
  wifi,
  mobileData,
  vpnLock,
  shield,
  wifiOff,
  ffmpegLogo,
};

// The icon drawn in `color` in a square of `size` logical pixels, sharp at `devicePixelRatio`.
QPixmap mediaPixmap(MediaIcon icon, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon mediaIcon(MediaIcon icon, const QColor& color, int size);

}  // namespace lumiqo::ui::shell
