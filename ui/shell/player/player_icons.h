// The line icons of the preview pane and the video player, drawn in one colour at any size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lumiqo {
enum class ContentType;  // network/http/content_type.h; the player's own files do not see the engine
}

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

// The icon that stands for a kind of content: a capture row's picture and the preview pane's
// placeholder for what it does not show.
PlayerIcon contentIcon(ContentType type);

}  // namespace lumiqo::ui::shell
