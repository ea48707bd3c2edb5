// The media player behind the video player: it opens an address with request headers, adds an
// external audio track from another address, and draws the video on a surface.
//
// The platform's engine (makeMediaEngine) is Qt Multimedia: a QMediaPlayer with a QAudioOutput
// and a QVideoWidget as surface, fed through the loopback relay (media_relay.h) so that the
// headers reach the origin. An external audio track plays in a second player while the video's
// own sound is muted; play, pause and seek are kept in step, and a drift of the track is put
// right every second. Without a sound device the video plays silently: a missing or failing
// audio output is logged and the video goes on. A media that fails for another reason than its
// format or its origin's answer is loaded once more in a new platform player, without sound; so
// is a media that stands still for 10 s while it plays (a stalled connection or pipeline).
// Tests give their own engine (setMediaEngineFactory).
//
// The platform's engine writes {"kind":"player","state","positionMs"} to the test journal at each
// state change and every second while it plays; the state is "loading", "playing", "paused",
// "stopped" or "error".
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "ui/shell/player/media_relay.h"

class QVideoWidget;

namespace lumiqo::ui::shell {

class MediaEngine : public QObject {
  Q_OBJECT

 public:
  explicit MediaEngine(QObject* parent = nullptr) : QObject(parent) {}

  // Opens `url` as the media, with `headers` on every request for it, and starts playing. An
  // external audio track of the previous media is dropped.
  virtual void open(const QString& url, const HeaderList& headers) = 0;
  // Plays the audio of `url` in place of the media's own sound, in step with the video.
  virtual void setExternalAudioTrack(const QString& url, const HeaderList& headers) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(qint64 positionMs) = 0;
  virtual void setMuted(bool muted) = 0;
  virtual bool muted() const = 0;
  // Where the video is drawn (nullptr: nowhere).
  virtual void setVideoOutput(QVideoWidget* surface) = 0;

  // "loading", "playing", "paused", "stopped" or "error".
  virtual QString state() const = 0;
  virtual qint64 positionMs() const = 0;
  virtual qint64 durationMs() const = 0;
  virtual bool hasExternalAudioTrack() const = 0;
  // Why the media does not play, while the state is "error" (the relay's reason or the
  // platform player's error text).
  virtual QString errorText() const { return {}; }

 Q_SIGNALS:
  void stateChanged(const QString& state);
  // The external audio track of the last setExternalAudioTrack has loaded, or cannot be played
  // (with the reason).
  void trackLoaded();
  void trackFailed(const QString& reason);
  void positionChanged(qint64 positionMs);
  void durationChanged(qint64 durationMs);
};

using MediaEngineFactory = std::function<std::unique_ptr<MediaEngine>()>;

// A new engine of the process's kind: the platform's, fed through `relay`, unless a test has set
// another factory.
std::unique_ptr<MediaEngine> makeMediaEngine(MediaRelay& relay);
// Replaces the factory (nullptr: back to the platform's).
void setMediaEngineFactory(MediaEngineFactory factory);

}  // namespace lumiqo::ui::shell
