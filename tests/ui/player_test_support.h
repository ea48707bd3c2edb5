// Fixtures of the player's and the ffmpeg runner's tests: the objects a player is handed, a media
// engine that records what the player asks of it, program checks that accept or refuse everything, media made with
// Debian's ffmpeg from its lavfi sources, ffprobe's view of a file, a live stream served by ffmpeg itself, and a
// stand-in ffmpeg that waits for "q".
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QHostAddress>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include "platform/program_verifier.h"
#include "support/process.h"
#include "support/test_ports.h"
#include "ui/core/download_manager.h"
#include "ui/core/seams.h"
#include "ui/media/ffmpeg_runner.h"
#include "ui/shell/player/media_engine.h"
#include "ui/shell/player/player_services.h"
#include "ui/ui_support.h"

namespace player_test {

namespace fs = std::filesystem;
using lumiqo::ui::shell::HeaderList;

// What the player asked of its media engine.
class FakeMediaEngine final : public lumiqo::ui::shell::MediaEngine {
 public:
  struct Call {
    QString url;
    HeaderList headers;
  };
  std::vector<Call> opens;
  std::vector<Call> tracks;

  void open(const QString& url, const HeaderList& headers) override {
    opens.push_back({url, headers});
    tracks.clear();
    setState(QStringLiteral("playing"));
  }
  // Tells at once that the track loaded, or with `trackFailure` set that it failed.
  void setExternalAudioTrack(const QString& url, const HeaderList& headers) override {
    tracks.push_back({url, headers});
    if (trackFailure.isEmpty())
      Q_EMIT trackLoaded();
    else
      Q_EMIT trackFailed(trackFailure);
  }
  void play() override { setState(QStringLiteral("playing")); }
  void pause() override { setState(QStringLiteral("paused")); }
  void seek(qint64 positionMs) override {
    seeks.push_back(positionMs);
    position = positionMs;
    Q_EMIT positionChanged(positionMs);
  }
  void setMuted(bool muted) override { muted_ = muted; }
  bool muted() const override { return muted_; }
  void setVideoOutput(QVideoWidget*) override {}
  QString state() const override { return state_; }
  qint64 positionMs() const override { return position; }
  qint64 durationMs() const override { return duration; }
  bool hasExternalAudioTrack() const override { return !tracks.empty(); }
  QString errorText() const override { return state_ == QLatin1String("error") ? failure : QString(); }
  // The media cannot be played, for `why`.
  void fail(const QString& why) {
    failure = why;
    setState(QStringLiteral("error"));
  }

  QString trackFailure;  // set: every external track fails with it
  QString failure;
  std::vector<qint64> seeks;  // every seek asked for
  qint64 position = 0;
  qint64 duration = 0;  // 0: unknown (a live stream)

  void setState(const QString& state) {
    if (state_ == state) return;
    state_ = state;
    Q_EMIT stateChanged(state_);
  }

 private:
  QString state_ = QStringLiteral("stopped");
  bool muted_ = false;
};

// The objects a session hands a player, fresh for one test; declared before the player, so that
// they outlive it. The seams are the test's (`shared`, which outlives these) or their own.
struct PlayerObjects {
  explicit PlayerObjects(lumiqo::ui::Seams* shared = nullptr) : seams(shared ? *shared : own) {}

  lumiqo::ui::Seams own;
  lumiqo::ui::Seams& seams;
  lumiqo::ui::media::FfmpegRunner ffmpeg{seams};
  lumiqo::ui::shell::MediaRelay relay;
  lumiqo::ui::DownloadManager downloads;

  lumiqo::ui::shell::PlayerServices services() {
    return lumiqo::ui::shell::PlayerServices{ffmpeg, relay, downloads, seams};
  }
};

// While it lives, players get fake engines; `engines` holds every one made, newest last.
class FakeEngines {
 public:
  FakeEngines() {
    auto made = made_;
    lumiqo::ui::shell::setMediaEngineFactory([made] {
      auto engine = std::make_unique<FakeMediaEngine>();
      made->push_back(engine.get());
      return engine;
    });
  }
  ~FakeEngines() { lumiqo::ui::shell::setMediaEngineFactory(nullptr); }
  FakeMediaEngine* last() const {
    for (auto it = made_->rbegin(); it != made_->rend(); ++it) {
      if (*it) return it->data();
    }
    return nullptr;
  }

 private:
  std::shared_ptr<std::vector<QPointer<FakeMediaEngine>>> made_ =
      std::make_shared<std::vector<QPointer<FakeMediaEngine>>>();
};

class Verdicts final : public lumiqo::platform::ProgramVerifier {
 public:
  // `delay`: the check takes this long (it runs on a worker).
  explicit Verdicts(bool trusted, std::chrono::milliseconds delay = {}) : trusted_(trusted), delay_(delay) {}
  lumiqo::platform::ProgramVerdict verify(const fs::path&) const override {
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    return {trusted_, trusted_ ? "trusted by the test" : "refused by the test"};
  }

 private:
  bool trusted_;
  std::chrono::milliseconds delay_;
};

inline std::string ffmpeg() { return "/usr/bin/ffmpeg"; }

// Runs Debian's ffmpeg quietly with `args`; true when it succeeded.
inline bool makeMedia(const std::vector<std::string>& args) {
  std::vector<std::string> all = {ffmpeg(), "-v", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return runProcess(all).exitCode == 0;
}

// A video-only h264 mp4 of `seconds`.
inline bool makeVideoOnly(const fs::path& file, int seconds, const std::string& size = "160x120") {
  return makeMedia({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10", "-t", std::to_string(seconds), "-c:v",
                    "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", file.string()});
}

// An audio-only AAC m4a of `seconds`.
inline bool makeAudioOnly(const fs::path& file, int seconds) {
  return makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", std::to_string(seconds), "-c:a",
                    "aac", "-b:a", "32k", file.string()});
}

// A clip with video and sound, ready for streaming.
inline bool makeClip(const fs::path& file, int seconds, const std::string& size = "160x120") {
  return makeMedia({"-f",         "lavfi",
                    "-i",         "testsrc=size=" + size + ":rate=10",
                    "-f",         "lavfi",
                    "-i",         "sine=frequency=440:sample_rate=22050",
                    "-t",         std::to_string(seconds),
                    "-c:v",       "libx264",
                    "-preset",    "ultrafast",
                    "-pix_fmt",   "yuv420p",
                    "-c:a",       "aac",
                    "-b:a",       "32k",
                    "-movflags",  "+faststart",
                    file.string()});
}

struct Probe {
  bool ok = false;
  std::vector<std::string> codecs;
  double duration = 0;
  int width = 0;
  int height = 0;
};

// What ffprobe reads in a file.
inline Probe probe(const fs::path& file) {
  Probe result;
  ProcessResult run = runProcess({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                  "stream=codec_name,width,height:format=duration", "-of", "json", file.string()});
  if (run.exitCode != 0) return result;
  try {
    auto json = nlohmann::json::parse(run.output);
    for (const auto& stream : json.value("streams", nlohmann::json::array())) {
      result.codecs.push_back(stream.value("codec_name", ""));
      if (stream.contains("width")) {
        result.width = stream["width"].get<int>();
        result.height = stream["height"].get<int>();
      }
    }
    if (json.contains("format") && json["format"].contains("duration")) {
      result.duration = std::stod(json["format"]["duration"].get<std::string>());
    }
    result.ok = true;
  } catch (const std::exception&) {
  }
  return result;
}

// A live stream: ffmpeg serving an flv of test pictures and a tone in real time on 127.0.0.1,
// under a path that marks it as a Douyin live stream. `seconds` > 0 ends it after that long.
// ffmpeg is told its port on its command line, so the port is a reserved one.
class LiveSource {
 public:
  explicit LiveSource(int seconds = 0) : port_(reserved_.port()) {
    QStringList args = {"-v", "error", "-nostdin", "-re",
                        "-f", "lavfi", "-i",       "testsrc=size=160x120:rate=15",
                        "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=22050"};
    if (seconds > 0) args << "-t" << QString::number(seconds);
    args << "-map"
         << "0:v"
         << "-map"
         << "1:a"
         << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-g"
         << "15"
         << "-pix_fmt"
         << "yuv420p"
         << "-c:a"
         << "aac"
         << "-b:a"
         << "32k"
         << "-f"
         << "flv"
         << "-listen"
         << "1" << url();
    process_.start(QString::fromStdString(ffmpeg()), args);
    process_.waitForStarted();
    // ffmpeg serves one client: watch for the listening socket instead of connecting to it.
    ui_test::waitUntil([this] { return listening(port_) || process_.state() == QProcess::NotRunning; });
  }
  ~LiveSource() {
    process_.kill();
    process_.waitForFinished(3000);
  }
  bool running() const { return process_.state() == QProcess::Running; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/stage/stream/live.flv").arg(port_); }

 private:
  // A socket of 127.0.0.1:port in the listening state (/proc/net/tcp).
  static bool listening(int port) {
    const std::string table = ui_test::readFile("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X 00000000:0000 0A", port);
    return table.find(wanted) != std::string::npos;
  }
  lumiqo::test::ReservedPort reserved_;
  int port_;
  QProcess process_;
};

// A stand-in for ffmpeg: records its arguments, waits for one byte on standard input, writes it
// to `<output>.input` and "done" to the output file (its last argument), then exits with 0. Each
// file appears whole (written beside it, then renamed), so a test may read it once it exists.
inline fs::path writeWaitingFfmpeg(const fs::path& folder) {
  const fs::path script = folder / "fake-ffmpeg";
  const std::string body =
      "#!/bin/sh\n"
      "for last; do :; done\n"
      "printf '%s\\n' \"$@\" > \"$last.args.part\" && mv \"$last.args.part\" \"$last.args\"\n"
      "byte=$(dd bs=1 count=1 2>/dev/null)\n"
      "printf '%s' \"$byte\" > \"$last.input.part\" && mv \"$last.input.part\" \"$last.input\"\n"
      "printf done > \"$last.part\" && mv \"$last.part\" \"$last\"\n";
  lumiqo::files::writeAtomic(script, body);
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

}  // namespace player_test
