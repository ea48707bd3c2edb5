// The video player on screen: the button row (live record, Download, the track button, the
// status text), the download's progress line, and the video surface in 16:9 with its controls.
// The view makes the player's state when it is built and ends it when it goes (playback stops).
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/shell/player/video_player.h"

class QLabel;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedLayout;
class QToolButton;
class QVideoWidget;

namespace lumiqo::ui::shell {

// The video with its controls: play and pause, the position, mute and full screen.
class VideoSurface : public QWidget {
  Q_OBJECT

 public:
  VideoSurface(VideoPlayerState& state, QWidget* parent = nullptr);
  ~VideoSurface() override;
  // The video widget, once the player has loaded its first media (nullptr before).
  QVideoWidget* video() const { return video_; }
  bool isFullScreenShown() const { return fullScreen_; }
  void setFullScreenShown(bool on);
  // The video is drawn live (not the still picture that stands in for it).
  bool showsLiveVideo() const;
  QSlider* positionBar() const { return position_; }
  QLabel* timeLabelWidget() const { return time_; }
  // "0:05 / 1:30"; only the time elapsed when there is no duration or the position runs past it
  // (a live stream).
  static QString timeLabel(qint64 positionMs, qint64 durationMs);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void updateCover();
  // The media player has been made: its video widget joins the still picture.
  void showPlayer();
  // A press on the position bar: seeks to where it is.
  bool seekFromClick(QMouseEvent* event);

  VideoPlayerState& state_;
  QVideoWidget* video_ = nullptr;
  QLabel* still_;
  QStackedLayout* stack_;
  QPointer<QWidget> watched_;  // the window whose dialogs cover the video
  QToolButton* playButton_;
  QSlider* position_;
  QLabel* time_;
  QToolButton* muteButton_;
  QToolButton* fullButton_;
  bool dragging_ = false;
  bool fullScreen_ = false;
  QPointer<QWidget> home_;  // the view the surface returns to from full screen
};

class VideoPlayerView : public QWidget {
  Q_OBJECT

 public:
  VideoPlayerView(VideoPlayer& handle, PlayerServices services, AppConfiguration& settings, QWidget* parent = nullptr);
  ~VideoPlayerView() override;

  VideoPlayerState& state() const { return *state_; }
  VideoSurface* surface() const { return surface_; }
  QPushButton* recordButton() const { return recordButton_; }
  QPushButton* downloadButton() const { return downloadButton_; }
  QPushButton* trackButton() const { return trackButton_; }
  QLabel* statusLabel() const { return statusLabel_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void placeSurface();

  VideoPlayerState* state_;
  QPushButton* recordButton_;
  QWidget* downloadHolder_;
  QPushButton* downloadButton_;
  QPushButton* trackButton_;
  QLabel* statusLabel_;
  QWidget* progressLine_;
  QProgressBar* progressBar_;
  QLabel* progressText_;
  QWidget* surfaceArea_;
  VideoSurface* surface_;
};

}  // namespace lumiqo::ui::shell
