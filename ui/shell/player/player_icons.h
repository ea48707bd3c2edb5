// The line icons of the preview pane and the video player, drawn in one colour at any size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lumiqo::ui::shell {

enum class PlayerIcon {
  videoCall,
  musicNote,
  stop,
  frontCamera,
  darkMode,
  lightMode,
  questionMark,
  error,
  imageSearch,
  dragIndicator,
  play,
  pause,
  volumeUp,
  volumeOff,
  fullscreen,
  fullscreenExit,
  dataObject,
  html,
  javascript,
  image,
  textFields,
  css,
  fontDownload,
  web,
  download,
};

QPixmap playerPixmap(PlayerIcon icon, const QColor& color, int size, qreal devicePixelRatio = 2.0);
QIcon playerIcon(PlayerIcon icon, const QColor& color, int size);

}  // namespace lumiqo::ui::shell
