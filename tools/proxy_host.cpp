// proxy_host: runs the proxy engine on its own, for tests, benchmarks and trying it by hand.
//
//   proxy_host --home <dir> [--events <file>] [--no-system-proxy]
//
// With --home the settings folder is <dir>/.Lumiqo and the application-support folder
// <dir>/.local/share/Lumiqo/Lumiqo; without it the user's own folders are used. Each listener
// call is appended to <file> as one JSON line (each exchange's in order, flushed within 50 ms
// and at exit). --loops sets the number of connection loops (default: one per core, at most 8).
// SIGINT or SIGTERM stops the engine cleanly (exit status 0).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
// made), into a buffer of that loop's own, so the loops never queue on one another. A writer
// thread of its own takes the buffers at least every 50 ms and appends their lines in the order
// the calls were made (every line has a number), then flushes; at the end too. When the disk
// falls behind, the loops wait for the writer once the unwritten text passes kMaxPending: nothing
// is dropped and memory stays bounded.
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
    room_.notify_all();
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
  // The lines one thread wrote and the writer has not taken yet; each line's number and end.
  struct Lines {
    std::string text;
    std::vector<std::pair<std::uint64_t, std::size_t>> ends;
  };
  struct Shard {
    std::mutex mutex;
    Lines pending;
  };

  Shard& ownShard() {
    // Keyed by the file's own number, never by its address, which a later file could reuse.
    thread_local Shard* shard = nullptr;
    thread_local std::uint64_t owner = 0;
    if (owner != id_) {
      std::lock_guard<std::mutex> lock(mutex_);
      shards_.push_back(std::make_unique<Shard>());
      shard = shards_.back().get();
      owner = id_;
    }
    return *shard;
  }

  // {"event":…,"url":…[,"bodyCut":true],"data":<message JSON>[,"frame":{"opcode":n,"payload":…}]}
  // A body of more than kBodyLimit bytes is written up to that many, and the line says so.
  void add(const char* name, const std::string& url, const HttpMessage& full, const WebSocketFrame* frame) {
    std::shared_ptr<HttpMessage> cut;
    if (full.body && full.body->size() > kBodyLimit) {
      if (full.isRequest()) cut = static_cast<const HttpRequest&>(full).detachedCopy(false);
      else cut = static_cast<const HttpResponse&>(full).detachedCopy(false);
      cut->body->resize(kBodyLimit);
    }
    const HttpMessage& message = cut ? *cut : full;
    if (pending_.load(std::memory_order_relaxed) >= kMaxPending) {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [this] { return pending_.load() < kMaxPending || closing_; });
    }
    // The line is built outside the shard's lock and only copied in under it, so the writer,
    // which holds every shard at once while it takes them, never waits for a line being built.
    thread_local std::string line;
    line.clear();
    const std::size_t body = message.body ? message.body->size() : 0;
    line.reserve(512 + body + body / 8);
    line += "{\"event\":\"";
    line += name;
    line += "\",\"url\":";
    appendJsonQuoted(line, url);
    if (cut) line += ",\"bodyCut\":true";
    line += ",\"data\":";
    message.writeJson(line);
    if (frame) {
      const Bytes& payload = frame->payloadData;
      line += ",\"frame\":{\"opcode\":";
      appendDecimal(line, frame->opcode);
      line += ",\"payload\":";
      appendJsonQuotedLatin1(line, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      line.push_back('}');
    }
    line += "}\n";
    Shard& shard = ownShard();
    const std::size_t written = line.size();
    std::size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.pending.text += line;
      shard.pending.ends.emplace_back(sequence_.fetch_add(1, std::memory_order_relaxed), shard.pending.text.size());
      // Counted while the shard is held: the writer never takes a line before its bytes count.
      before = pending_.fetch_add(written, std::memory_order_relaxed);
    }
    // After a long line (a large body) the buffer is given back: a loop keeps no megabytes for
    // the short lines that follow.
    if (line.capacity() > 1024 * 1024) std::string().swap(line);
    // The writer wakes on its own every 50 ms; only a large batch calls it early, so a busy
    // engine does not pay a wake-up per event.
    if (before < kWakeAt && before + written >= kWakeAt) wake_.notify_one();
  }

  // Takes every shard's lines and appends them in the order they were numbered. All shards are
  // held at once while they are taken, so a later batch never holds a line numbered before one
  // of this batch.
  std::size_t writeBatch(std::vector<Lines>& batch) {
    std::vector<Lines*> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (batch.size() < shards_.size()) batch.resize(shards_.size());
      std::vector<std::unique_lock<std::mutex>> held;
      held.reserve(shards_.size());
      for (auto& shard : shards_) held.emplace_back(shard->mutex);
      for (std::size_t i = 0; i < shards_.size(); ++i) {
        batch[i].text.swap(shards_[i]->pending.text);
        batch[i].ends.swap(shards_[i]->pending.ends);
        taken.push_back(&batch[i]);
      }
    }
    std::size_t bytes = 0;
    for (Lines* lines : taken) bytes += lines->text.size();
    merged_.clear();
    merged_.reserve(bytes);
    std::vector<std::size_t> next(taken.size(), 0);
    for (;;) {
      std::size_t pick = taken.size();
      for (std::size_t i = 0; i < taken.size(); ++i) {
        if (next[i] == taken[i]->ends.size()) continue;
        if (pick == taken.size() || taken[i]->ends[next[i]].first < taken[pick]->ends[next[pick]].first) pick = i;
      }
      if (pick == taken.size()) break;
      Lines& from = *taken[pick];
      std::size_t begin = next[pick] == 0 ? 0 : from.ends[next[pick] - 1].second;
      std::size_t end = from.ends[next[pick]].second;
      merged_.append(from.text, begin, end - begin);
      ++next[pick];
    }
    // One write for the batch: the stream would hand every long line to the system on its own.
    if (!merged_.empty()) out_.write(merged_.data(), static_cast<std::streamsize>(merged_.size()));
    for (Lines* lines : taken) {
      lines->text.clear();
      lines->ends.clear();
    }
    if (bytes > 0) out_.flush();
    return bytes;
  }

  void run() {
    std::vector<Lines> batch;
    for (;;) {
      bool closing = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return closing_ || pending_.load() >= kWakeAt; });
        closing = closing_;
      }
      std::size_t written = writeBatch(batch);
      pending_.fetch_sub(written);
      room_.notify_all();
      if (closing && pending_.load() == 0) return;
    }
  }

  static constexpr std::size_t kWakeAt = 256 * 1024;
  static constexpr std::size_t kMaxPending = 32 * 1024 * 1024;
  // The most body bytes one line holds (the engine keeps at most this many of a streamed body).
  static constexpr std::size_t kBodyLimit = 4096000;

  static inline std::atomic<std::uint64_t> nextId_{1};
  const std::uint64_t id_ = nextId_++;
  std::ofstream out_;
  std::mutex mutex_;  // the list of shards, the waits
  std::condition_variable wake_;
  std::condition_variable room_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::string merged_;  // the writer's: a batch in order
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::size_t> pending_{0};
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
