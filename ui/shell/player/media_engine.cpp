#include "ui/shell/player/media_engine.h"

#include <cstdlib>

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>

#include "base/logger.h"
#include "l10n/texts_player.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::shell {

namespace journal = testing::journal;

namespace {

// A track that has drifted this far from the video is put back in step.
constexpr qint64 kMaxDriftMs = 400;
// A media that is playing and has not moved for this many seconds (ticks) is stuck: its
// connection hangs, or the platform's pipeline never started after loading.
constexpr int kStuckTicks = 10;

bool hasSoundDevice() { return !QMediaDevices::audioOutputs().isEmpty(); }

class QtMediaEngine final : public MediaEngine {
 public:
  explicit QtMediaEngine(MediaRelay& relay) : relay_(relay), player_(new QMediaPlayer(this)), tick_(new QTimer(this)) {
    attachAudio(player_, mainAudio_);
    follow(player_);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] {
      keepTrackInStep();
      journalState();
      watchProgress();
    });
  }

  ~QtMediaEngine() override {
    player_->stop();
    if (track_) track_->stop();
    forget(relayed_);
    forget(trackRelayed_);
  }

  void open(const QString& url, const HeaderList& headers) override {
    dropTrack();
    forget(relayed_);
    error_ = false;
    errorText_.clear();
    retried_ = false;
    stillTicks_ = 0;
    relayed_ = relay_.add(QUrl(url), headers);
    if (relayed_.isEmpty()) {
      error_ = true;
      update();
      return;
    }
    player_->setSource(relayed_);
    player_->play();
    update();
  }

  void setExternalAudioTrack(const QString& url, const HeaderList& headers) override {
    forget(trackRelayed_);
    if (!track_) {
      track_ = new QMediaPlayer(this);
      attachAudio(track_, trackAudio_);
      // A dropped track may still report before it is deleted: only the current one counts.
      QMediaPlayer* track = track_;
      connect(track_, &QMediaPlayer::mediaStatusChanged, this, [this, track](QMediaPlayer::MediaStatus status) {
        if (track != track_) return;
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
          if (std::abs(track_->position() - player_->position()) > kMaxDriftMs)
            track_->setPosition(player_->position());
          followWithTrack();
          if (!trackTold_) {
            trackTold_ = true;
            Q_EMIT trackLoaded();
          }
        } else if (status == QMediaPlayer::InvalidMedia) {
          failTrack(track_->errorString());
        }
      });
      connect(track_, &QMediaPlayer::errorOccurred, this, [this, track](QMediaPlayer::Error, const QString& text) {
        if (track == track_) failTrack(text);
      });
    }
    trackTold_ = false;
    trackRelayed_ = relay_.add(QUrl(url), headers);
    if (trackRelayed_.isEmpty()) {
      QPointer<QtMediaEngine> self(this);
      QTimer::singleShot(0, this, [self] {
        if (self) self->failTrack(QString());
      });
      return;
    }
    if (mainAudio_) mainAudio_->setMuted(true);
    if (trackAudio_) trackAudio_->setMuted(muted_);
    track_->setSource(trackRelayed_);
    track_->setPosition(player_->position());
    followWithTrack();
  }

  void play() override { player_->play(); }
  void pause() override { player_->pause(); }
  void seek(qint64 positionMs) override {
    stillTicks_ = 0;
    player_->setPosition(positionMs);
    if (track_) track_->setPosition(positionMs);
  }
  void setMuted(bool muted) override {
    muted_ = muted;
    if (track_ && trackAudio_) trackAudio_->setMuted(muted);
    if (mainAudio_) mainAudio_->setMuted(track_ ? true : muted);
  }
  bool muted() const override { return muted_; }
  void setVideoOutput(QVideoWidget* surface) override {
    surface_ = surface;
    player_->setVideoOutput(surface);
  }

  QString state() const override { return state_; }
  qint64 positionMs() const override { return player_->position(); }
  qint64 durationMs() const override { return player_->duration(); }
  bool hasExternalAudioTrack() const override { return track_ != nullptr; }
  QString errorText() const override {
    if (state_ != QLatin1String("error")) return {};
    const QString relay = relayed_.isEmpty() ? QString() : relay_.failureOf(relayed_);
    if (!relay.isEmpty()) return relay;
    // Sound alone has nowhere to go without a sound device; a video plays on silently.
    if (!hasSoundDevice() && !player_->hasVideo()) return l10n::tr(l10n::texts_player::noSoundDevice);
    const QString text = errorText_.isEmpty() ? player_->errorString() : errorText_;
    return text.isEmpty() ? l10n::tr(l10n::texts_player::unknownReason) : text;
  }

 private:
  // The track failed: its reason is told once, and the video's own sound is back.
  void failTrack(const QString& text) {
    if (trackTold_) return;
    trackTold_ = true;
    QString reason = trackRelayed_.isEmpty() ? QString() : relay_.failureOf(trackRelayed_);
    if (reason.isEmpty()) reason = text.isEmpty() ? l10n::tr(l10n::texts_player::unknownReason) : text;
    logWarn("the external audio track cannot be played ({}); the video's own sound is back", reason.toStdString());
    if (mainAudio_) mainAudio_->setMuted(muted_);
    Q_EMIT trackFailed(reason);
  }

  // The engine's state and signals follow `player`, the platform player of the media.
  void follow(QMediaPlayer* player) {
    connect(player, &QMediaPlayer::playbackStateChanged, this, [this] {
      followWithTrack();
      update();
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this] { update(); });
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& text) { onError(error, text); });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) { Q_EMIT positionChanged(ms); });
    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) { Q_EMIT durationChanged(ms); });
  }

  // A sound output for `player`, when the machine has a sound device; without one the player
  // decodes the sound and drops it.
  void attachAudio(QMediaPlayer* player, QPointer<QAudioOutput>& slot) {
    if (!hasSoundDevice()) {
      logInfo("no sound device: media plays without sound");
      return;
    }
    slot = new QAudioOutput(player);
    slot->setMuted(muted_);
    player->setAudioOutput(slot);
  }

  void onError(QMediaPlayer::Error error, const QString& text) {
    // Once per media, a failure that is neither the format's nor the origin's is tried again: the
    // sound output may be what failed (it is left out then), or the platform's pipeline stumbled
    // while the media was loading on a busy machine.
    if (!retried_ && error != QMediaPlayer::FormatError && !relayed_.isEmpty() &&
        relay_.failureOf(relayed_).isEmpty()) {
      if (mainAudio_)
        logWarn("the media player failed ({}); trying again without sound", text.toStdString());
      else
        logWarn("the media player failed ({}); trying once more", text.toStdString());
      loadAgain();
      return;
    }
    logWarn("the media cannot be played: {}", text.toStdString());
    error_ = true;
    errorText_ = text;
    update();
  }

  // Loads the media once more, at the same position, in a new platform player without sound: what
  // the old one still has to say is not heard. Once per media.
  void loadAgain() {
    retried_ = true;
    const qint64 at = player_->position();
    QMediaPlayer* failed = player_;
    failed->disconnect(this);
    failed->setVideoOutput(static_cast<QObject*>(nullptr));
    failed->stop();
    failed->deleteLater();  // its sound output with it
    mainAudio_ = nullptr;
    player_ = new QMediaPlayer(this);
    follow(player_);
    if (surface_) player_->setVideoOutput(surface_.data());
    player_->setSource(relayed_);
    if (at > 0) player_->setPosition(at);
    player_->play();
    followWithTrack();
    update();
  }

  // Called every second while the state is "playing": a media stuck at one position is loaded
  // once more. The platform reports neither case as an error, and the picture would stand still.
  void watchProgress() {
    const qint64 at = player_->position();
    stillTicks_ = at == lastPositionMs_ ? stillTicks_ + 1 : 0;
    lastPositionMs_ = at;
    if (stillTicks_ < kStuckTicks || retried_ || relayed_.isEmpty()) return;
    logWarn("the media has stood still at {} ms for {} s while playing; loading it once more", at, kStuckTicks);
    loadAgain();
  }

  void dropTrack() {
    if (!track_) return;
    track_->stop();
    track_->deleteLater();
    track_ = nullptr;
    trackAudio_ = nullptr;
    forget(trackRelayed_);
    if (mainAudio_) mainAudio_->setMuted(muted_);
  }

  void forget(QUrl& relayed) {
    if (!relayed.isEmpty()) relay_.remove(relayed);
    relayed = QUrl();
  }

  void followWithTrack() {
    if (!track_) return;
    switch (player_->playbackState()) {
      case QMediaPlayer::PlayingState: track_->play(); break;
      case QMediaPlayer::PausedState: track_->pause(); break;
      case QMediaPlayer::StoppedState: track_->stop(); break;
    }
  }

  void keepTrackInStep() {
    if (!track_ || player_->playbackState() != QMediaPlayer::PlayingState) return;
    if (std::abs(track_->position() - player_->position()) > kMaxDriftMs) track_->setPosition(player_->position());
  }

  QString derive() const {
    if (error_) return QStringLiteral("error");
    const QMediaPlayer::MediaStatus status = player_->mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) return QStringLiteral("error");
    if (status == QMediaPlayer::EndOfMedia) return QStringLiteral("stopped");
    switch (player_->playbackState()) {
      case QMediaPlayer::PlayingState:
        return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                       status == QMediaPlayer::BufferedMedia
                   ? QStringLiteral("playing")
                   : QStringLiteral("loading");
      case QMediaPlayer::PausedState: return QStringLiteral("paused");
      case QMediaPlayer::StoppedState:
        return status == QMediaPlayer::LoadingMedia ? QStringLiteral("loading") : QStringLiteral("stopped");
    }
    return QStringLiteral("stopped");
  }

  void update() {
    const QString next = derive();
    if (next == state_) return;
    state_ = next;
    stillTicks_ = 0;
    if (state_ == QLatin1String("playing"))
      tick_->start();
    else
      tick_->stop();
    journalState();
    Q_EMIT stateChanged(state_);
  }

  void journalState() {
    journal::record({{"kind", "player"}, {"state", state_.toStdString()}, {"positionMs", player_->position()}});
  }

  MediaRelay& relay_;
  QMediaPlayer* player_;
  QPointer<QAudioOutput> mainAudio_;
  QMediaPlayer* track_ = nullptr;
  QPointer<QAudioOutput> trackAudio_;
  QTimer* tick_;
  QPointer<QVideoWidget> surface_;
  QUrl relayed_;
  QUrl trackRelayed_;
  QString state_ = QStringLiteral("stopped");
  bool error_ = false;
  bool muted_ = false;
  bool retried_ = false;  // this media has been tried once more
  int stillTicks_ = 0;    // ticks in a row at one position while playing
  qint64 lastPositionMs_ = -1;
  bool trackTold_ = false;  // the track's loading or failure has been told
  QString errorText_;
};

MediaEngineFactory& factorySlot() {
  static MediaEngineFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<MediaEngine> makeMediaEngine(MediaRelay& relay) {
  if (factorySlot()) return factorySlot()();
  return std::make_unique<QtMediaEngine>(relay);
}

void setMediaEngineFactory(MediaEngineFactory factory) { factorySlot() = std::move(factory); }

}  // namespace lumiqo::ui::shell
