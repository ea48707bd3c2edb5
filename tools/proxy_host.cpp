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
#include "network/bin/listener.h"
#include "platform/os.h"

using namespace lumiqo;

namespace {

// The events file. Each listener call writes its JSON line at once, on the loop that carries the
// exchange, straight from the live message (the line is the snapshot: no copy of the message is
// made), and hands the text to a writer thread of its own, which appends it in the order each loop
// handed it over and flushes at least every 50 ms and at the end. When the disk falls behind,
// the loops wait for the writer once the unwritten text passes kMaxPending: nothing is dropped
// and memory stays bounded.
class EventsFile final : public EventListener {
 public:
  explicit EventsFile(const std::string& path) : out_(path, std::ios::app | std::ios::binary) {
    if (!out_) throw std::runtime_error("cannot open events file " + path);
    writer_ = std::thread([this] {
      platform::setThreadName("events-writer");
      run();
    });
  }
  ~EventsFile() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }

  void onRequest(const std::shared_ptr<HttpRequest>& request) override {
    add("onRequest", request->requestUrl(), *request, nullptr);
  }
  void onResponse(const std::shared_ptr<HttpResponse>& response) override {
    auto request = response->request.lock();
    add("onResponse", request ? request->requestUrl() : std::string(), *response, nullptr);
  }
  void onMessage(const std::shared_ptr<HttpMessage>& message) override {
    std::string url;
    if (message->isRequest()) {
      url = static_cast<const HttpRequest&>(*message).requestUrl();
    } else if (auto request = static_cast<const HttpResponse&>(*message).request.lock()) {
      url = request->requestUrl();
    }
    add("onMessage", url, *message, message->frames.empty() ? nullptr : &message->frames.back());
  }

 private:
  // {"event":…,"url":…,"data":<message JSON>[,"frame":{"opcode":n,"payload":…}]}
  void add(const char* name, const std::string& url, const HttpMessage& message, const WebSocketFrame* frame) {
    std::string line;
    const std::size_t body = message.body ? message.body->size() : 0;
    line.reserve(512 + body + body / 8);
    line += "{\"event\":\"";
    line += name;
    line += "\",\"url\":";
    appendJsonQuoted(line, url);
    line += ",\"data\":";
    message.writeJson(line);
    if (frame) {
      const Bytes& payload = frame->payloadData;
      line += ",\"frame\":{\"opcode\":" + std::to_string(frame->opcode) + ",\"payload\":";
      appendJsonQuotedLatin1(line, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      line.push_back('}');
    }
    line += "}\n";

    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [this] { return pending_.size() < kMaxPending || closing_; });
      pending_ += line;
      wake = pending_.size() >= kWakeAt && !writerAwake_;
    }
    // The writer wakes on its own every 50 ms; only a large batch calls it early, so a busy
    // engine does not pay a wake-up per event.
    if (wake) wake_.notify_one();
  }

  void run() {
    std::string batch;
    for (;;) {
      bool closing = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        writerAwake_ = false;
        wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return closing_ || pending_.size() >= kWakeAt; });
        writerAwake_ = true;
        batch.swap(pending_);
        closing = closing_;
      }
      room_.notify_all();
      if (!batch.empty()) {
        out_.write(batch.data(), static_cast<std::streamsize>(batch.size()));
        out_.flush();
        batch.clear();
      }
      if (closing) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) return;
      }
    }
  }

  static constexpr std::size_t kWakeAt = 256 * 1024;
  static constexpr std::size_t kMaxPending = 32 * 1024 * 1024;

  std::ofstream out_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::string pending_;
  bool writerAwake_ = false;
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

  std::shared_ptr<EventsFile> eventsFile;
  if (!events.empty()) {
    try {
      eventsFile = std::make_shared<EventsFile>(events);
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
  if (eventsFile) engine.addListener(eventsFile);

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
