// proxy_host: runs the proxy engine on its own, for tests, benchmarks and trying it by hand.
//
//   proxy_host --home <dir> [--events <file>] [--no-system-proxy]
//
// With --home the settings folder is <dir>/.Lumiqo and the application-support folder
// <dir>/.local/share/Lumiqo/Lumiqo; without it the user's own folders are used. Each listener
// call is appended to <file> as one JSON line, written and flushed before the call returns.
// SIGINT or SIGTERM stops the engine cleanly (exit status 0).
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>

#include "base/bytes.h"
#include "base/logger.h"
#include "network/bin/configuration.h"
#include "network/bin/proxy_server.h"
#include "network/engine.h"
#include "network/engine_events.h"

using namespace lumiqo;

namespace {

class EventsFile {
 public:
  explicit EventsFile(const std::string& path) : out_(path, std::ios::app | std::ios::binary) {
    if (!out_) throw std::runtime_error("cannot open events file " + path);
  }

  void write(const EngineEvent& event) {
    static constexpr const char* kNames[] = {"onRequest", "onResponse", "onMessage"};
    Json line = Json::object();
    line["event"] = kNames[static_cast<int>(event.kind)];
    line["url"] = event.url;
    line["data"] = event.message->toJson();
    if (event.frame) {
      line["frame"] = Json{{"opcode", event.frame->opcode}, {"payload", latin1ToUtf8(event.frame->payloadData)}};
    }
    std::string text = line.dump();
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

int usage() {
  std::fprintf(stderr, "usage: proxy_host --home <dir> [--events <file>] [--no-system-proxy]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, events;
  bool noSystemProxy = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) home = argv[++i];
    else if (a == "--events" && i + 1 < argc) events = argv[++i];
    else if (a == "--no-system-proxy") noSystemProxy = true;
    else return usage();
  }

  // The signals are taken by this thread alone (sigwait below); every other thread, the engine's
  // included, inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  EngineOptions options;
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
    engine.addListener(std::make_shared<EngineEvents>([file](EngineEvent event) { file->write(event); }));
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
