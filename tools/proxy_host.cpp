// proxy_host: runs the proxy engine on its own, for tests, benchmarks and trying it by hand.
//
//   proxy_host --home <dir> [--events <file>] [--no-system-proxy]
//
// With --home the settings folder is <dir>/.Lumiqo and the application-support folder
// <dir>/.local/share/Lumiqo/Lumiqo; without it the user's own folders are used. Once it listens it
// prints "listening on port <n>" on a line of its own; "port": 0 in the settings file means any
// free port, so a test learns the port it got from that line. Each listener call is appended to
// <file> as one JSON line (each exchange's in order, flushed within 50 ms and at exit). --loops sets the number of
// connection loops (default: one per core, at most 8). SIGINT or SIGTERM stops the engine cleanly (exit status 0).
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
#include "network/proxy_server.h"
#include "network/engine.h"
#include "network/listener.h"
#include "platform/os.h"

using namespace lumiqo;

namespace {

// The events file. Each listener call writes its JSON line at once, on the loop that carries the
// exchange, straight from the live message (the line is the snapshot: no copy of the message is
// made), into a buffer of that loop's own, so the loops never queue on one another. A message
// with a large body is copied instead and its line built by the writer: escaping megabytes would
// hold up every other connection of the loop. A writer thread of its own takes the buffers at
// least every 50 ms and appends their lines in the order the calls were made (every line has a
// number), then flushes; at the end too. When the disk falls behind, the loops wait for the
// writer once the unwritten text passes kMaxPending, or the copies waiting for their lines
// kMaxDeferred: nothing is dropped and memory stays bounded.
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
    static const std::string none;
    auto request = response->request.lock();
    add("onResponse", request ? request->requestUrl() : none, *response, nullptr);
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
  // A line the writer builds: a copy of the message, which nothing else touches.
  struct Deferred {
    std::uint64_t number = 0;
    const char* name = nullptr;
    std::string url;
    bool cut = false;
    std::shared_ptr<HttpMessage> message;
    std::size_t counted = 0;  // what it counts in deferred_
  };
  // The lines one thread wrote and the writer has not taken yet (each line's number and end),
  // and the lines it left to the writer, in the order of their numbers.
  struct Lines {
    std::string text;
    std::vector<std::pair<std::uint64_t, std::size_t>> ends;
    std::vector<Deferred> deferred;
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

  static std::shared_ptr<HttpMessage> copyOf(const HttpMessage& message) {
    if (message.isRequest()) return static_cast<const HttpRequest&>(message).detachedCopy(false);
    return static_cast<const HttpResponse&>(message).detachedCopy(false);
  }

  // {"event":…,"url":…[,"bodyCut":true],"data":<message JSON>[,"frame":{"opcode":n,"payload":…}]}; the
  // message JSON has "bodyBase64" in place of "body" for a body of more than kBuildOnLoop bytes.
  static void buildLine(std::string& line, const char* name, const std::string& url, const HttpMessage& message,
                        bool cut, const WebSocketFrame* frame) {
    line.clear();
    const std::size_t body = message.body ? message.body->size() : 0;
    line.reserve(512 + body + body / 8);
    line += "{\"event\":\"";
    line += name;
    line += "\",\"url\":";
    appendJsonQuoted(line, url);
    if (cut) line += ",\"bodyCut\":true";
    line += ",\"data\":";
    // A large body (one the writer writes) goes in Base64: a third longer than its bytes, where
    // one character per byte may take six (a NUL is \u0000).
    message.writeJson(line, body > kBuildOnLoop);
    if (frame) {
      const Bytes& payload = frame->payloadData;
      line += ",\"frame\":{\"opcode\":";
      appendDecimal(line, frame->opcode);
      line += ",\"payload\":";
      appendJsonQuotedLatin1(line, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      line.push_back('}');
    }
    line += "}\n";
  }

  // A string that grew past a megabyte is let go rather than kept for the short lines after it.
  static void letGoIfLarge(std::string& text) {
    if (text.capacity() > kLargeLine) std::string().swap(text);
  }

  void waitForRoom(const std::atomic<std::size_t>& unwritten, std::size_t limit) {
    if (unwritten.load(std::memory_order_relaxed) < limit) return;
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return unwritten.load() < limit || closing_; });
  }

  // A body of more than kBodyLimit bytes is written up to that many, and the line says so.
  void add(const char* name, const std::string& url, const HttpMessage& full, const WebSocketFrame* frame) {
    std::shared_ptr<HttpMessage> copy;
    const bool cut = full.body && full.body->size() > kBodyLimit;
    if (cut) {
      copy = copyOf(full);
      copy->body->resize(kBodyLimit);
    }
    const HttpMessage& message = copy ? *copy : full;
    const std::size_t body = message.body ? message.body->size() : 0;
    Shard& shard = ownShard();
    if (frame == nullptr && body > kBuildOnLoop) {
      waitForRoom(deferred_, kMaxDeferred);
      if (!copy) copy = copyOf(full);
      Deferred item{0, name, url, cut, std::move(copy), 512 + url.size() + body};
      std::size_t before = 0;
      {
        std::lock_guard<std::mutex> lock(shard.mutex);
        item.number = sequence_.fetch_add(1, std::memory_order_relaxed);
        const std::size_t counted = item.counted;
        shard.pending.deferred.push_back(std::move(item));
        before = deferred_.fetch_add(counted, std::memory_order_relaxed);
      }
      if (before == 0) wake_.notify_one();
      return;
    }
    waitForRoom(pending_, kMaxPending);
    // The line is built outside the shard's lock and only copied in under it, so the writer,
    // which holds every shard at once while it takes them, never waits for a line being built.
    thread_local std::string line;
    buildLine(line, name, url, message, cut, frame);
    const std::size_t written = line.size();
    std::size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.pending.text += line;
      shard.pending.ends.emplace_back(sequence_.fetch_add(1, std::memory_order_relaxed), shard.pending.text.size());
      // Counted while the shard is held: the writer never takes a line before its bytes count.
      before = pending_.fetch_add(written, std::memory_order_relaxed);
    }
    letGoIfLarge(line);
    // The writer wakes on its own every 50 ms; only a large batch calls it early, so a busy
    // engine does not pay a wake-up per event.
    if (before < kWakeAt && before + written >= kWakeAt) wake_.notify_one();
  }

  void writeOut() {
    if (merged_.empty()) return;
    out_.write(merged_.data(), static_cast<std::streamsize>(merged_.size()));
    merged_.clear();
  }

  // Takes every shard's lines and appends them in the order they were numbered (the written
  // ones gathered into writes of about a megabyte). All shards are held at once while they are
  // taken, so a later batch never holds a line numbered before one of this batch. Each deferred
  // line makes room as soon as it is written; returns the text taken, which makes room after.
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
        batch[i].deferred.swap(shards_[i]->pending.deferred);
        taken.push_back(&batch[i]);
      }
    }
    std::size_t text = 0;
    bool any = false;
    for (Lines* lines : taken) {
      text += lines->text.size();
      any = any || !lines->deferred.empty();
    }
    // Per shard: the next written line and the next deferred one.
    std::vector<std::size_t> next(taken.size(), 0);
    std::vector<std::size_t> nextDeferred(taken.size(), 0);
    auto numberOf = [&](std::size_t i, bool& deferred) {
      const Lines& lines = *taken[i];
      const bool hasLine = next[i] < lines.ends.size();
      const bool hasDeferred = nextDeferred[i] < lines.deferred.size();
      if (!hasLine && !hasDeferred) return std::uint64_t(-1);
      deferred = hasDeferred && (!hasLine || lines.deferred[nextDeferred[i]].number < lines.ends[next[i]].first);
      return deferred ? lines.deferred[nextDeferred[i]].number : lines.ends[next[i]].first;
    };
    for (;;) {
      std::size_t pick = taken.size();
      std::uint64_t lowest = std::uint64_t(-1);
      bool pickDeferred = false;
      for (std::size_t i = 0; i < taken.size(); ++i) {
        bool deferred = false;
        const std::uint64_t number = numberOf(i, deferred);
        if (number < lowest) {
          lowest = number;
          pick = i;
          pickDeferred = deferred;
        }
      }
      if (pick == taken.size()) break;
      Lines& from = *taken[pick];
      if (pickDeferred) {
        Deferred& d = from.deferred[nextDeferred[pick]++];
        writeOut();
        buildLine(built_, d.name, d.url, *d.message, d.cut, nullptr);
        out_.write(built_.data(), static_cast<std::streamsize>(built_.size()));
        d.message.reset();
        deferred_.fetch_sub(d.counted);
        room_.notify_all();
        continue;
      }
      std::size_t begin = next[pick] == 0 ? 0 : from.ends[next[pick] - 1].second;
      std::size_t end = from.ends[next[pick]].second;
      merged_.append(from.text, begin, end - begin);
      ++next[pick];
      // The stream would hand every long line to the system on its own: a write per megabyte.
      if (merged_.size() >= kLargeLine) writeOut();
    }
    writeOut();
    for (Lines* lines : taken) {
      lines->text.clear();
      lines->ends.clear();
      lines->deferred.clear();
      letGoIfLarge(lines->text);
    }
    letGoIfLarge(merged_);
    letGoIfLarge(built_);
    if (text > 0 || any) out_.flush();
    return text;
  }

  void run() {
    std::vector<Lines> batch;
    for (;;) {
      bool closing = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(50),
                       [this] { return closing_ || pending_.load() >= kWakeAt || deferred_.load() > 0; });
        closing = closing_;
      }
      std::size_t written = writeBatch(batch);
      pending_.fetch_sub(written);
      room_.notify_all();
      if (closing && pending_.load() == 0 && deferred_.load() == 0) return;
    }
  }

  static constexpr std::size_t kWakeAt = 256 * 1024;
  static constexpr std::size_t kMaxPending = 32 * 1024 * 1024;
  // The body bytes the copies waiting for the writer may hold (a burst of large exchanges).
  static constexpr std::size_t kMaxDeferred = 128 * 1024 * 1024;
  static constexpr std::size_t kLargeLine = 1024 * 1024;
  // A body above this is copied and its line built by the writer.
  static constexpr std::size_t kBuildOnLoop = 64 * 1024;
  // The most body bytes one line holds (the engine keeps at most this many of a streamed body).
  static constexpr std::size_t kBodyLimit = 4096000;

  static inline std::atomic<std::uint64_t> nextId_{1};
  const std::uint64_t id_ = nextId_++;
  std::ofstream out_;
  std::mutex mutex_;  // the list of shards, the waits
  std::condition_variable wake_;
  std::condition_variable room_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::string merged_;  // the writer's: the written lines of a batch, in order
  std::string built_;   // the writer's: a deferred line
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::size_t> pending_{0};   // the text written and not taken yet
  std::atomic<std::size_t> deferred_{0};  // the body bytes of the copies not written yet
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
    auto server = engine
                      .post([&engine, noSystemProxy]() -> asio::awaitable<std::shared_ptr<Server>> {
                        if (noSystemProxy) engine.configuration().enableSystemProxy = false;
                        co_return co_await engine.mainServer()->start();
                      })
                      .get();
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
