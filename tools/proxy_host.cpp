// proxy_host: runs the proxy engine on its own, for tests, benchmarks and trying it by hand.
//
//   proxy_host --home <dir> [--events <file>] [--no-system-proxy]
//
// With --home the settings folder is <dir>/.Lumiqo and the application-support folder
// <dir>/.local/share/Lumiqo/Lumiqo; without it the user's own folders are used. Each listener
// call is appended to <file> as one JSON line (each exchange's in order, flushed within 50 ms
// and at exit). --loops sets the number of connection loops (default: one per core, at most 8).
// SIGINT or SIGTERM stops the engine cleanly (exit status 0).
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "base/bytes.h"
#include "base/strings.h"
#include "base/logger.h"
#include "network/bin/configuration.h"
#include "network/bin/proxy_server.h"
#include "network/engine.h"
#include "network/engine_events.h"
#include "platform/os.h"

using namespace lumiqo;

namespace {

// The events file: every loop hands its events over at once; a writer thread of its own turns
// them into JSON lines, in the order each loop handed them over, and flushes at least every 50 ms
// and at the end.
class EventsFile {
 public:
  explicit EventsFile(const std::string& path) : out_(path, std::ios::app | std::ios::binary) {
    if (!out_) throw std::runtime_error("cannot open events file " + path);
    writer_ = std::thread([this] {
      platform::setThreadName("events-writer");
      run();
    });
  }
  ~EventsFile() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }

  void add(EngineEvent event) {
    bool many = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(std::move(event));
      many = pending_.size() == kBatch;
    }
    // The writer wakes on its own every 50 ms; only a large batch calls it early, so a busy
    // engine does not pay a wake-up per event.
    if (many) wake_.notify_one();
  }

 private:
  // {"event":…,"url":…,"data":<message JSON>[,"frame":{"opcode":n,"payload":…}]}, written directly.
  static void appendLine(std::string& out, const EngineEvent& event) {
    static constexpr const char* kNames[] = {"onRequest", "onResponse", "onMessage"};
    out += "{\"event\":\"";
    out += kNames[static_cast<int>(event.kind)];
    out += "\",\"url\":";
    appendJsonQuoted(out, event.url);
    out += ",\"data\":";
    event.message->writeJson(out);
    if (event.frame) {
      const Bytes& payload = event.frame->payloadData;
      out += ",\"frame\":{\"opcode\":" + std::to_string(event.frame->opcode) + ",\"payload\":";
      appendJsonQuotedLatin1(out, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      out.push_back('}');
    }
    out += "}\n";
  }

  void run() {
    std::vector<EngineEvent> batch;
    std::string text;
    for (;;) {
      bool closing = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return closing_ || pending_.size() >= kBatch; });
        batch.swap(pending_);
        closing = closing_;
      }
      text.clear();
      for (const auto& event : batch) appendLine(text, event);
      if (!batch.empty()) {
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.flush();
      }
      batch.clear();
      if (closing) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) return;
      }
    }
  }

  static constexpr std::size_t kBatch = 512;

  std::ofstream out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<EngineEvent> pending_;
  bool closing_ = false;
  std::thread writer_;
};

int usage() {
  std::fprintf(stderr, "usage: proxy_host --home <dir> [--events <file>] [--no-system-proxy] [--loops <n>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, events;
  bool noSystemProxy = false;
  unsigned loops = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (a == "--events" && i + 1 < argc) {
      events = argv[++i];
    } else if (a == "--no-system-proxy") {
      noSystemProxy = true;
    } else if (a == "--loops" && i + 1 < argc) {
      std::string n = argv[++i];
      if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos) return usage();
      loops = static_cast<unsigned>(std::stoul(n));
    } else {
      return usage();
    }
  }

  // The signals are taken by this thread alone (sigwait below); every other thread, the engine's
  // included, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  EngineOptions options;
  options.loops = loops;
  if (!home.empty()) {
    std::filesystem::path dir(home);
    options.settingsDir = dir / ".Lumiqo";
    options.supportDir = dir / ".local" / "share" / "Lumiqo" / "Lumiqo";
  }

  std::unique_ptr<EventsFile> eventsFile;
  if (!events.empty()) {
    try {
      eventsFile = std::make_unique<EventsFile>(events);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }

  Engine engine(options);
  try {
    engine.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the engine could not start: %s\n", e.what());
    return 1;
  }
  if (eventsFile) {
    EventsFile* file = eventsFile.get();
    engine.addListener(std::make_shared<EngineEvents>([file](EngineEvent event) { file->add(std::move(event)); }));
  }

  int exitCode = 0;
  try {
    auto server = engine.post([&engine, noSystemProxy]() -> asio::awaitable<std::shared_ptr<Server>> {
      if (noSystemProxy) engine.configuration().enableSystemProxy = false;
      co_return co_await engine.mainServer()->start();
    }).get();
    consoleLine("listening on port " + std::to_string(server->port()));
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "start failed: %s\n", e.what());
    exitCode = 1;
  }
  engine.stop();
  return exitCode;
}
