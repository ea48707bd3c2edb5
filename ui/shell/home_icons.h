// The icons of the main window drawn in code: the application's own mark, the title bar's
// buttons, the search bar's buttons and filters, the capture rows' marks and the client
// applications' marks.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace lumiqo::ui::shell {

enum class HomeIcon {
  appMark,  // the application's mark (a rounded square with a play sign cut out)
  exitToApp,
  minimize,
  maximize,
  restore,
  closeWindow,
  monitor,  // every client application
  edit,
  tips,
  videoSettings,
  autoFix,
  verifiedUser,
  mood,
  moreHoriz,
  stop,
  download,
  liveTv,
  videocam,
  imageKind,
  audiotrack,
  http,
};

// The icon in `color`, `size` logical pixels square, sharp at the given device pixel ratio.
QPixmap homePixmap(HomeIcon icon, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon homeIcon(HomeIcon icon, const QColor& color, int size);

// The application's icon in its own colours (the tray, the window).
QIcon applicationIcon();

// The marks of the client applications of the filter (20 × 20), in their own colours.
enum class ClientMark { weChatAppEx, douyin, bilibili };
QPixmap clientMarkPixmap(ClientMark mark, int size, qreal devicePixelRatio = 2.0);

}  // namespace lumiqo::ui::shell
