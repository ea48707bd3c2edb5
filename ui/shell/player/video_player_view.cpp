#include "ui/shell/player/video_player_view.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStackedLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QVideoWidget>

#include "l10n/texts_player.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/icon_button.h"
#include "ui/shell/player/player_icons.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::shell {

using namespace theme;

namespace tp = l10n::texts_player;

namespace {

const QColor kText(0xEE, 0xEE, 0xEE);

// A small white spinning arc, over the Download button while a merge runs.
class WhiteSpinner : public QWidget {
 public:
  explicit WhiteSpinner(QWidget* parent) : QWidget(parent), spin_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spin_->setStartValue(0);
    spin_->setEndValue(360);
    spin_->setDuration(900);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }
  void setRunning(bool on) {
    setVisible(on);
    if (on)
      spin_->start();
    else
      spin_->stop();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = std::min(width(), height()) - 4;
    QRectF box((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, -spin_->currentValue().toInt() * 16, 270 * 16);
  }

 private:
  QVariantAnimation* spin_;
};

QString timeText(qint64 ms) {
  const qint64 s = std::max<qint64>(0, ms / 1000);
  if (s >= 3600)
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QToolButton* controlButton(QWidget* parent, const QString& name) {
  auto* button = widgets::iconButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setIconSize(QSize(20, 20));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QToolButton{border:none;padding:2px;background:transparent;}"
                     "QToolButton:hover{background:rgba(255,255,255,40);border-radius:4px;}"));
  return button;
}

}  // namespace

// ---- the surface ----

VideoSurface::VideoSurface(VideoPlayerState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("videoSurface"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#videoSurface{background:black;}"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The video widget draws in a window of its own, above every widget of the window. While the
  // player has no media, and while a dialog lies over the window, a still picture stands in
  // for it so the hint and the dialogs stay visible. The video widget itself comes with the
  // media player, when the first media is loaded.
  still_ = new QLabel(this);
  still_->setObjectName(QStringLiteral("still"));
  still_->setAlignment(Qt::AlignCenter);
  still_->setStyleSheet(QStringLiteral("background:black;color:#EEEEEE;font-size:13px;padding:12px;"));
  still_->setWordWrap(true);
  still_->setTextFormat(Qt::PlainText);
  still_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  still_->installEventFilter(this);
  stack_ = new QStackedLayout();
  stack_->addWidget(still_);
  column->addLayout(stack_, 1);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("controls"));
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral("#controls{background:#141414;}"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(6);
  playButton_ = controlButton(bar, QStringLiteral("play"));
  position_ = new QSlider(Qt::Horizontal, bar);
  position_->setObjectName(QStringLiteral("position"));
  widgets::setControlName(position_, l10n::tr(tp::playbackPosition));
  position_->setRange(0, 0);
  position_->setStyleSheet(
      QStringLiteral("QSlider::groove:horizontal{height:4px;background:#555;border-radius:2px;}"
                     "QSlider::sub-page:horizontal{background:%1;border-radius:2px;}"
                     "QSlider::handle:horizontal{width:12px;margin:-4px 0;border-radius:6px;background:white;}")
          .arg(currentTheme().colorScheme.primary.name()));
  time_ = new QLabel(bar);
  time_->setObjectName(QStringLiteral("time"));
  time_->setStyleSheet(QStringLiteral("color:#ddd;font-size:11px;"));
  muteButton_ = controlButton(bar, QStringLiteral("mute"));
  fullButton_ = controlButton(bar, QStringLiteral("fullScreen"));
  row->addWidget(playButton_);
  row->addWidget(position_, 1);
  row->addWidget(time_);
  row->addWidget(muteButton_);
  row->addWidget(fullButton_);
  column->addWidget(bar);

  connect(playButton_, &QToolButton::clicked, this, [this] {
    MediaEngine* p = state_.madePlayer();
    if (!p) return;  // nothing loaded yet
    if (p->state() == QLatin1String("playing") || p->state() == QLatin1String("loading"))
      p->pause();
    else
      p->play();
  });
  connect(muteButton_, &QToolButton::clicked, this, [this] {
    state_.player().setMuted(!state_.player().muted());
    refresh();
  });
  connect(fullButton_, &QToolButton::clicked, this, [this] { setFullScreenShown(!fullScreen_); });
  // A click on the bar seeks there at once (a plain slider would only step towards it), and a
  // drag from there goes on as usual.
  position_->installEventFilter(this);
  connect(position_, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
  connect(position_, &QSlider::sliderReleased, this, [this] {
    dragging_ = false;
    if (MediaEngine* p = state_.madePlayer()) p->seek(position_->value());
  });
  connect(&state_, &VideoPlayerState::changed, this, [this] { updateCover(); });
  connect(&state_, &VideoPlayerState::playerMade, this, &VideoSurface::showPlayer);
  if (state_.madePlayer()) showPlayer();
  refresh();
  updateCover();
}

void VideoSurface::showPlayer() {
  if (video_) return;
  MediaEngine& player = *state_.madePlayer();
  video_ = new QVideoWidget(this);
  video_->setAspectRatioMode(Qt::KeepAspectRatio);
  video_->installEventFilter(this);
  stack_->insertWidget(0, video_);
  player.setVideoOutput(video_);
  connect(&player, &MediaEngine::positionChanged, this, [this] { refresh(); });
  connect(&player, &MediaEngine::durationChanged, this, [this] { refresh(); });
  connect(&player, &MediaEngine::stateChanged, this, [this] {
    refresh();
    updateCover();
  });
}

bool VideoSurface::showsLiveVideo() const { return video_ && video_->isVisibleTo(const_cast<VideoSurface*>(this)); }

void VideoSurface::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = window();
  if (top != watched_) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = top;
    if (top && top != this) top->installEventFilter(this);
  }
  updateCover();
}

void VideoSurface::updateCover() {
  const bool covered = watched_ && watched_ != this && !widgets::ModalDialog::openOn(watched_).isEmpty();
  // Media that cannot be played says why in place of the black picture.
  const MediaEngine* player = state_.madePlayer();
  const bool failed = state_.request() && player && player->state() == QLatin1String("error");
  const QString why = failed ? l10n::tr(tp::cannotPlay) + player->errorText() : QString();
  if (still_->text() != why) {
    still_->setText(why);
    if (failed) still_->setProperty("frame", QPixmap());
  }
  const bool live = video_ && state_.request() && !covered && !failed;
  if (live == (video_ && stack_->currentWidget() == video_)) return;
  if (!live && !failed) {
    QPixmap picture;
    if (state_.request() && video_ && video_->videoSink()) {
      const QImage frame = video_->videoSink()->videoFrame().toImage();
      if (!frame.isNull()) picture = QPixmap::fromImage(frame);
    }
    still_->setProperty("frame", picture);
    still_->setPixmap(picture.isNull() ? QPixmap()
                                       : picture.scaled(still_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  stack_->setCurrentWidget(live ? static_cast<QWidget*>(video_) : still_);
}

VideoSurface::~VideoSurface() {
  if (video_) state_.player().setVideoOutput(nullptr);
}

void VideoSurface::refresh() {
  // Before the first media there is no player: nothing plays, at 0 of nothing.
  const MediaEngine* p = state_.madePlayer();
  const QString state = p ? p->state() : QStringLiteral("stopped");
  const bool playing = state == QLatin1String("playing") || state == QLatin1String("loading");
  const bool muted = p && p->muted();
  playButton_->setIcon(playerIcon(playing ? PlayerIcon::pause : PlayerIcon::play, Qt::white, 20));
  playButton_->setToolTip(l10n::tr(playing ? tp::pause : tp::play));
  muteButton_->setIcon(playerIcon(muted ? PlayerIcon::volumeOff : PlayerIcon::volumeUp, Qt::white, 20));
  muteButton_->setToolTip(l10n::tr(muted ? tp::unmute : tp::mute));
  fullButton_->setIcon(playerIcon(fullScreen_ ? PlayerIcon::fullscreenExit : PlayerIcon::fullscreen, Qt::white, 20));
  fullButton_->setToolTip(l10n::tr(fullScreen_ ? tp::exitFullScreen : tp::fullScreen));
  const qint64 duration = p ? std::max<qint64>(0, p->durationMs()) : 0;
  const qint64 position = p ? std::max<qint64>(0, p->positionMs()) : 0;
  position_->setRange(0, static_cast<int>(std::min<qint64>(duration, INT_MAX)));
  if (!dragging_) position_->setValue(static_cast<int>(std::min<qint64>(position, INT_MAX)));
  time_->setText(timeLabel(position, duration));
}

QString VideoSurface::timeLabel(qint64 positionMs, qint64 durationMs) {
  // A live stream has no duration, or one that the position runs past: only the time elapsed.
  if (durationMs <= 0 || positionMs > durationMs) return timeText(positionMs);
  return timeText(positionMs) + QStringLiteral(" / ") + timeText(durationMs);
}

bool VideoSurface::seekFromClick(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || position_->maximum() <= position_->minimum()) return false;
  // The handle is 12 px wide: its centre runs from 6 px to the width less 6 px.
  constexpr int kHandle = 12;
  const int value = QStyle::sliderValueFromPosition(position_->minimum(), position_->maximum(),
                                                    event->position().toPoint().x() - kHandle / 2,
                                                    std::max(1, position_->width() - kHandle));
  position_->setValue(value);
  if (MediaEngine* p = state_.madePlayer()) p->seek(value);
  return true;
}

void VideoSurface::setFullScreenShown(bool on) {
  if (on == fullScreen_) return;
  const auto& callback = state_.handle().onButtonClick();
  if (callback) callback(on);
  fullScreen_ = on;
  if (on) {
    home_ = parentWidget();
    setParent(nullptr);
    setWindowFlag(Qt::Window, true);
    showFullScreen();
  } else {
    setWindowFlag(Qt::Window, false);
    setParent(home_);
    showNormal();
    show();
    if (home_) QApplication::postEvent(home_, new QResizeEvent(home_->size(), home_->size()));
  }
  refresh();
}

bool VideoSurface::eventFilter(QObject* watched, QEvent* event) {
  if (watched == position_ && event->type() == QEvent::MouseButtonPress) {
    // The press goes on to the slider, whose handle now lies under it: a drag can follow.
    seekFromClick(static_cast<QMouseEvent*>(event));
    return false;
  }
  if (watched == watched_ && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)) {
    // A dialog has come or gone (it is complete only once its constructor has run).
    QPointer<VideoSurface> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->updateCover();
    });
  }
  if (watched == still_ && event->type() == QEvent::Resize) {
    const QPixmap frame = still_->property("frame").value<QPixmap>();
    if (!frame.isNull()) still_->setPixmap(frame.scaled(still_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  if (video_ && watched == video_) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      setFullScreenShown(!fullScreen_);
      return true;
    }
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && fullScreen_) {
      setFullScreenShown(false);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- the player ----

VideoPlayerView::VideoPlayerView(VideoPlayer& handle, PlayerServices services, AppConfiguration& settings,
                                 QWidget* parent)
    : QWidget(parent), state_(new VideoPlayerState(handle, services, this, settings, this)) {
  setObjectName(QStringLiteral("videoPlayer"));
  const ColorScheme& s = currentTheme().colorScheme;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  auto* row = new QHBoxLayout();
  row->setContentsMargins(6, 4, 6, 0);
  row->setSpacing(8);
  const QString flat = QStringLiteral(
      "QPushButton{border:none;border-radius:6px;padding:4px 10px;color:%1;background:transparent;}"
      "QPushButton:hover{background:rgba(255,255,255,30);}");
  recordButton_ = new QPushButton(this);
  recordButton_->setObjectName(QStringLiteral("recordButton"));
  recordButton_->setLayoutDirection(Qt::RightToLeft);  // label, then the icon
  recordButton_->setIconSize(QSize(20, 20));
  recordButton_->setCursor(Qt::PointingHandCursor);
  recordButton_->setStyleSheet(flat.arg(statusColors().error.name()));
  row->addWidget(recordButton_);

  downloadHolder_ = new QWidget(this);
  auto* holderLayout = new QGridLayout(downloadHolder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  downloadButton_ =
      new QPushButton(playerIcon(PlayerIcon::download, s.onPrimary, 18), l10n::tr(tp::download), downloadHolder_);
  downloadButton_->setObjectName(QStringLiteral("downloadButton"));
  downloadButton_->setCursor(Qt::PointingHandCursor);
  downloadButton_->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:6px;padding:4px 12px;color:%3;"
                                                "background:%1;}QPushButton:hover{background:%2;}")
                                     .arg(s.primary.name(), s.primary.lighter(112).name(), s.onPrimary.name()));
  auto* spinner = new WhiteSpinner(downloadHolder_);
  spinner->setFixedSize(18, 18);
  spinner->setObjectName(QStringLiteral("mergeSpinner"));
  spinner->setRunning(false);
  holderLayout->addWidget(downloadButton_, 0, 0);
  holderLayout->addWidget(spinner, 0, 0, Qt::AlignCenter);
  row->addWidget(downloadHolder_);

  trackButton_ = new QPushButton(this);
  trackButton_->setObjectName(QStringLiteral("trackButton"));
  trackButton_->setIconSize(QSize(18, 18));
  trackButton_->setCursor(Qt::PointingHandCursor);
  row->addWidget(trackButton_);

  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName(QStringLiteral("statusText"));
  statusLabel_->setTextFormat(Qt::PlainText);
  statusLabel_->setStyleSheet(QStringLiteral("color:%1;").arg(statusColors().ok.name()));
  statusLabel_->setCursor(Qt::PointingHandCursor);
  statusLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusLabel_->installEventFilter(this);
  row->addWidget(statusLabel_, 1);
  column->addLayout(row);

  progressLine_ = new QWidget(this);
  progressLine_->setFixedHeight(18);
  auto* progressLayout = new QGridLayout(progressLine_);
  progressLayout->setContentsMargins(8, 0, 8, 0);
  progressBar_ = new QProgressBar(progressLine_);
  progressBar_->setObjectName(QStringLiteral("downloadProgress"));
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  widgets::styleThinProgressBar(progressBar_, 3);
  progressText_ = new QLabel(progressLine_);
  progressText_->setStyleSheet(QStringLiteral("color:white;font-size:10px;"));
  progressLayout->addWidget(progressText_, 0, 0, Qt::AlignHCenter | Qt::AlignTop);
  progressLayout->addWidget(progressBar_, 1, 0);
  column->addWidget(progressLine_);

  surfaceArea_ = new QWidget(this);
  surfaceArea_->setObjectName(QStringLiteral("surfaceArea"));
  surfaceArea_->installEventFilter(this);
  surface_ = new VideoSurface(*state_, surfaceArea_);
  column->addWidget(surfaceArea_, 1);

  connect(recordButton_, &QPushButton::clicked, state_, &VideoPlayerState::recVideoClick);
  connect(downloadButton_, &QPushButton::clicked, state_, &VideoPlayerState::onClick);
  connect(trackButton_, &QPushButton::clicked, state_, &VideoPlayerState::onTrackButton);
  connect(state_, &VideoPlayerState::changed, this, [this, spinner] {
    spinner->setRunning(state_->merging());
    refresh();
  });
  refresh();

  // Put back on screen with the media already chosen: load it, unless a change comes first.
  QPointer<VideoPlayerState> guard(state_);
  QTimer::singleShot(0, state_, [guard] {
    if (guard && !guard->request() && !guard->handle().notReady()) guard->loadHeld();
  });
}

VideoPlayerView::~VideoPlayerView() {
  if (surface_ && surface_->isFullScreenShown()) {
    surface_->setFullScreenShown(false);
  }
  delete surface_;
  surface_ = nullptr;
}

void VideoPlayerView::refresh() {
  const VideoPlayerState& s = *state_;
  recordButton_->setVisible(s.showsRecordButton());
  recordButton_->setText(s.recordLabel());
  recordButton_->setIcon(
      playerIcon(s.recording() ? PlayerIcon::stop : PlayerIcon::frontCamera, statusColors().error, 20));
  downloadHolder_->setVisible(s.showsDownloadButton());
  trackButton_->setVisible(s.showsTrackButton());
  if (s.showsTrackButton()) {
    const QColor color = s.audioBtnPress() ? kText : statusColors().error;
    trackButton_->setText(s.trackLabel());
    trackButton_->setIcon(playerIcon(s.videoOraudio() == 1 ? PlayerIcon::videoCall : PlayerIcon::musicNote, color, 18));
    trackButton_->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:6px;padding:4px 10px;color:%1;"
                                               "background:black;}QPushButton:hover{background:#222;}")
                                    .arg(color.name()));
  }
  statusLabel_->setStyleSheet(
      QStringLiteral("color:%1;").arg((s.statusIsError() ? statusColors().error : statusColors().ok).name()));
  statusLabel_->setText(
      statusLabel_->fontMetrics().elidedText(s.statusText(), Qt::ElideRight, std::max(40, statusLabel_->width())));
  statusLabel_->setToolTip(s.statusText());
  const double progress = s.downloadProgress();
  const bool showProgress = progress > 0 && progress < 1;
  progressBar_->setVisible(showProgress);
  progressText_->setVisible(showProgress);
  if (showProgress) {
    progressBar_->setValue(static_cast<int>(progress * 1000));
    progressText_->setText(QString::number(qRound(progress * 100)) + QLatin1Char('%'));
  }
}

void VideoPlayerView::placeSurface() {
  if (!surface_ || surface_->isFullScreenShown()) return;
  const QSize area = surfaceArea_->size();
  int width = area.width();
  int height = width * 9 / 16;
  if (height > area.height()) {
    height = area.height();
    width = height * 16 / 9;
  }
  surface_->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
}

void VideoPlayerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

bool VideoPlayerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == surfaceArea_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) placeSurface();
  if (watched == statusLabel_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    state_->onStatusTap();
    return true;
  }
  if (watched == statusLabel_ && event->type() == QEvent::Resize) refresh();
  return QWidget::eventFilter(watched, event);
}

QWidget* VideoPlayer::makeView(PlayerServices services, AppConfiguration& settings, QWidget* parent) {
  return new VideoPlayerView(*this, services, settings, parent);
}

}  // namespace lumiqo::ui::shell
