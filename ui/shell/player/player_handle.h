// The video player as the app's screens hold it: a handle with virtual functions only, so that a
// screen that shows a player needs nothing of the player's library to build or to link.
//
// The player (Qt Multimedia, libapp_player.so beside libapp.so) is loaded when a screen first
// asks for one (makeCapturePlayer in ui/shell/capture/player_hooks.h): a start that plays nothing pays
// nothing for Qt Multimedia. The library's entry `lumiqo_make_player` gives a new `VideoPlayer`
// (video_player.h) behind this handle.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QString>

#include "network/http/http_message.h"
#include "platform/process.h"
#include "ui/shell/player/player_services.h"

class QWidget;

namespace lumiqo::ui {
class AppConfiguration;
class FileOpener;
}  // namespace lumiqo::ui

namespace lumiqo::ui::media {
class FfmpegRunnerSession;
}  // namespace lumiqo::ui::media

namespace lumiqo::ui::shell {

using RequestPtr = std::shared_ptr<HttpRequest>;

// What the player takes from the screens that show it. The owner of a handle fills them in; a
// hook left empty does nothing (no live streams, no file names, nothing opened).
struct PlayerHooks {
  // The name a media address is saved under; throws for an address that does not parse.
  std::function<QString(const QString& url, const std::optional<QString>& contentType)> fileName;
  // The address is a live stream: recorded rather than downloaded, opened without a referer.
  std::function<bool(const QString& url)> liveStream;
  // Opens a saved file with the desktop (`opener`); exit code 1: handed on.
  std::function<QFuture<platform::ProcessResult>(FileOpener& opener, const QString& path)> openFile;
  // Shows the ffmpeg add-in's dialog over `context`'s window (the add-in is missing), downloading
  // through the services' downloader and installing with their seams.
  std::function<void(QWidget* context, const PlayerServices& services)> showAddInDialog;
};

class PlayerHandle {
 public:
  virtual ~PlayerHandle() = default;

  // Stores the three and, through the live state, loads the request.
  virtual void change(RequestPtr request, const QString& videoTrackUrl, const QString& audioTrackUrl) = 0;
  // The live state's recording flag; nothing while the player is not on screen.
  virtual std::optional<bool> recVideoRunning() const = 0;
  // The session of the running recording, or nullptr.
  virtual std::shared_ptr<media::FfmpegRunnerSession> session() const = 0;
  // Stops the recording (the program gets "q"), through the live state.
  virtual void cancelSession() = 0;
  // The player on screen under `parent` (a VideoPlayerView); deleting it ends the live state.
  virtual QWidget* makeView(PlayerServices services, AppConfiguration& settings, QWidget* parent) = 0;
};

// Whether a request may be handed to the platform player: its response is video or audio.
inline bool playableMedia(const RequestPtr& request) {
  if (!request || !request->response) return false;
  const ContentType kind = request->response->contentType();
  return kind == ContentType::video || kind == ContentType::audio;
}

}  // namespace lumiqo::ui::shell
