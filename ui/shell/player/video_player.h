// The video player: plays the media of one captured exchange and offers what can be done with
// it: pairing in the separate audio or video track of a service that splits them, downloading
// one track or both into the save folder, merging two downloaded tracks with the ffmpeg add-in,
// and recording a live stream with it.
//
// `VideoPlayer` is the handle its owner keeps (the web-page capture; the preview pane holds it as
// a PlayerHandle, player_handle.h, and loads this library when it first needs a player); the
// player's state `VideoPlayerState` lives while the player is on screen (VideoPlayerView makes
// it) and holds the rules, tested without a display. The recording in progress belongs to the
// handle, so a rebuilt player still shows it and can stop it; the ffmpeg runner (of the
// PlayerServices given) keeps its session until the program ends and stops it at exit. What the player needs of the
// screens that show it (the rules of media addresses, the add-in's dialog) comes in with the handle, as `PlayerHooks`.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/media/ffmpeg_runner.h"
#include "ui/widgets/dialogs.h"
#include "network/http/http_message.h"
#include "network/util/value_wrap.h"
#include "platform/process.h"
#include "ui/shell/player/media_engine.h"
#include "ui/shell/player/player_handle.h"
#include "ui/shell/player/player_services.h"

namespace lumiqo::ui {
class AppConfiguration;
class FileOpener;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

class VideoPlayerState;

class VideoPlayer : public PlayerHandle {
 public:
  explicit VideoPlayer(PlayerHooks hooks);
  ~VideoPlayer() override;
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  std::shared_ptr<ValueWrap<QString>> videoTrackUrl;
  std::shared_ptr<ValueWrap<QString>> audioTrackUrl;
  std::shared_ptr<ValueWrap<RequestPtr>> currentRequest;

  // True while no request is held.
  bool notReady() const { return !currentRequest->value || !*currentRequest->value; }

  // Told true just before the player goes full screen and before the download dialog opens,
  // false when full screen ends and when the dialog is closed by one of its buttons.
  void setOnButtonClickCallBack(std::function<void(bool)> callback) { onButtonClick_ = std::move(callback); }
  const std::function<void(bool)>& onButtonClick() const { return onButtonClick_; }

  void change(RequestPtr request, const QString& videoTrackUrl, const QString& audioTrackUrl) override;
  std::optional<bool> recVideoRunning() const override;
  std::shared_ptr<media::FfmpegRunnerSession> session() const override;
  void cancelSession() override;
  // A new VideoPlayerView of this handle (video_player_view.cpp).
  QWidget* makeView(PlayerServices services, AppConfiguration& settings, QWidget* parent) override;
  // The live state (the player's key), or nullptr.

 private:
  friend class VideoPlayerState;
  struct Recording {
    bool running = false;
    std::uint64_t run = 0;  // the run the flag belongs to
    std::shared_ptr<media::FfmpegRunnerSession> session;
  };
  PlayerHooks hooks_;
  std::function<void(bool)> onButtonClick_;
  QPointer<VideoPlayerState> state_;
  std::shared_ptr<Recording> recording_ = std::make_shared<Recording>();
  std::uint64_t nextRun_ = 1;
};

class VideoPlayerState : public QObject {
  Q_OBJECT

 public:
  // `services` run, relay and download the media; `context` is the widget over whose window the
  // player's dialogs and toasts open; `settings` gives the save folder.
  VideoPlayerState(VideoPlayer& handle, PlayerServices services, QWidget* context, AppConfiguration& settings,
                   QObject* parent = nullptr);
  ~VideoPlayerState() override;

  VideoPlayer& handle() const { return handle_; }
  // The platform's media player, made on first use: the first media loaded (a player on screen
  // without media has none, so Qt Multimedia and its back end start only when something plays).
  MediaEngine& player();
  // The media player once it has been made, else nullptr.
  MediaEngine* madePlayer() const { return player_.get(); }

  // Loads the media: stores the two track URLs, reads the save folder, stores the request,
  // clears the failure and status texts and the track button's use, forgets the recording's
  // session (a recording goes on), opens the request's URL ("referer" = the URL, none for a live
  // stream) and repaints.
  void changeState(RequestPtr request, const QString& videoTrackUrl, const QString& audioTrackUrl);
  // Loads what the handle holds, keeping the recording's session (the player came back on
  // screen with the same media).
  void loadHeld();

  // 2: an audio track is known, 1: a video track is known, 0: neither.
  int videoOraudio() const;
  // The request is a Douyin live stream.
  bool douyinLive() const;
  const RequestPtr& request() const { return request_; }
  const QString& videoTrackUrl() const { return videoTrackUrl_; }
  const QString& audioTrackUrl() const { return audioTrackUrl_; }

  // ---- what the player shows ----
  bool showsRecordButton() const { return douyinLive(); }
  bool showsDownloadButton() const { return request_ && !douyinLive(); }
  bool showsTrackButton() const { return videoOraudio() == 1 || videoOraudio() == 2; }
  QString recordLabel() const;
  QString trackLabel() const;
  bool audioBtnPress() const { return audioBtnPress_; }
  bool recording() const { return handle_.recording_->running; }
  bool merging() const { return merging_; }
  double downloadProgress() const { return progress_; }
  const QString& statusText() const { return status_; }
  // The status text tells of a failure (drawn in red).
  bool statusIsError() const { return statusIsError_; }
  const QString& lastFailure() const { return lastFailure_; }
  const QString& configPath() const { return configPath_; }

  // ---- actions ----
  void onTrackButton();
  // The Download button: the add-in's check, then the download dialog.
  void onClick();
  // The dialog's Confirm: downloads the chosen tracks and merges both.
  void onConfirm();
  bool videoChoice() const { return videoChoice_; }
  bool audioChoice() const { return audioChoice_; }
  void setVideoChoice(bool on) { videoChoice_ = on; }
  // One track to download: its address, the name it is saved under, and the file once written.
  struct Download {
    QString url;
    QString fileName;
    QString localPath;
  };
  // Downloads the track into the save folder with "referer" = its URL; the future gives the
  // record once the download has ended.
  QFuture<std::shared_ptr<Download>> downloadFile(std::shared_ptr<Download> track);
  // The live-record button.
  void recVideoClick();
  // Stops the recording's session when there is one, clears the recording flag and the status.
  void cancelSession();
  // A tap on the status text: a saved file's path is copied and the file opened.
  void onStatusTap();

  QString getFileNameL(const QString& url) const;
  // The text before the first "_" of a name (all of it without one).
  static QString saveffmpegFilePath(const QString& fileName);
  // The text after the last "." of a name (all of it without one).
  static QString saveffmpegFileSuffix(const QString& fileName);
  // The suffix of a merged file: the video file's when ffmpeg can write that container (mp4,
  // m4v, mov, mkv), else "mp4".
  static QString mergedSuffix(const QString& videoFileName);
  // A recording's file name: the date and time it starts, "yyyyMMdd_HHmmss.mp4".
  static QString recordingName(const QDateTime& when);

  // The download dialog while it is open (tests).
  widgets::ModalDialog* downloadDialog() const {
    return downloadDialog_ && !downloadDialog_->finished() ? downloadDialog_.data() : nullptr;
  }

 Q_SIGNALS:
  // Repaint.
  void changed();
  // The media player has just been made (the surface shows its video from now on).
  void playerMade();

 private:
  void load(bool forgetSession);
  void openMedia(const QString& url);
  HeaderList headersFor(const QString& requestUrl) const;
  QString requestUrl() const;
  void buttonClick(bool value);
  void openAddInDialog();
  void showDownloadDialog();
  void confirmChoices();
  struct ConfirmRun;
  void confirmAudio(std::shared_ptr<ConfirmRun> run);
  void confirmEnd(std::shared_ptr<ConfirmRun> run);
  void merge(std::shared_ptr<ConfirmRun> run);
  // The merged file ffmpeg made: told a success only when it holds a video and an audio stream.
  void checkMerged(const QString& file);
  void mergeFailed(const QString& why);
  // `path`, or the first free "<stem> (n).<ext>" beside it, claimed with an empty file.
  std::optional<QString> claimOutput(const QString& path, QString* why) const;
  void startRecording();
  void setStatus(const QString& text, bool error = false);
  void toast(const QString& text, int ms = 1000);

  VideoPlayer& handle_;
  PlayerServices services_;
  QPointer<QWidget> context_;
  AppConfiguration& settings_;
  std::unique_ptr<MediaEngine> player_;
  QString audioTrackUrl_;
  QString videoTrackUrl_;
  RequestPtr request_;
  bool audioBtnPress_ = false;
  double progress_ = -1;
  bool videoChoice_ = false;
  bool audioChoice_ = false;
  bool merging_ = false;
  QString lastFailure_;
  QString status_;
  bool statusIsError_ = false;
  QString configPath_;
  QPointer<widgets::ModalDialog> downloadDialog_;
};

}  // namespace lumiqo::ui::shell
