// Load generator for the benchmarks: N concurrent HTTP/1.1 clients, directly or through an HTTP
// proxy (absolute-form requests for http, CONNECT and TLS for https). With --connect-to the
// connections go to another address (a reverse proxy) as if it were the URL's server: same
// Host header, server name and certificate check.
//
// Modes:
//   keepalive  each connection sends request after request (the default)
//   newconn    each request on a new connection (connect, CONNECT, TLS handshake, request)
//   download   like keepalive; meant for a large body, reports MB/s
//   idle       each connection makes one request and then stays open until --hold runs out or
//              SIGTERM; prints "ready ok=N failed=M" once every connection is set up
//
// Output: one readable line and one line "result {json}" with the figures. While it runs it
// prints "window open" and "window closed" when the measured window starts and ends (so that a
// caller can read other processes' CPU time over the same window), and "count requests=N"
// (requests completed so far, measured or not) each time it receives SIGUSR1.
#include "http_io.h"
#include "options.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<tcp::socket>;

enum class Mode { keepalive, newconn, download, idle };

struct Target {
  bool https = false;
  std::string host;
  unsigned short port = 0;
  std::string path = "/";
  std::string authority() const { return host + ":" + std::to_string(port); }
};

Target parseUrl(const std::string& url) {
  Target t;
  std::string rest;
  if (url.rfind("http://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("https://", 0) == 0) {
    t.https = true;
    rest = url.substr(8);
  } else {
    throw std::invalid_argument("URL must start with http:// or https://: " + url);
  }
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("bad host in " + url);
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') portText = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (t.host.empty()) throw std::invalid_argument("no host in " + url);
  t.port = portText.empty() ? (t.https ? 443 : 80) : (unsigned short)std::stoi(portText);
  return t;
}

struct Config {
  Mode mode = Mode::keepalive;
  Target target;
  bool viaProxy = false;
  tcp::endpoint connectTo;  // the proxy, the --connect-to address, or the origin itself
  int connections = 16;
  int threads = 2;
  double warmup = 1;
  double duration = 5;
  long long requests = 0;  // 0: as many as fit in the duration
  double hold = 60;
  double timeout = 15;
  int ramp = 64;  // connections being set up at once, all threads together
  std::string label;
  std::string request;  // the request bytes, ready to send
  std::string connect;  // the CONNECT request, when tunnelling
};

constexpr long long kNever = 1LL << 62;

// State shared by all threads.
struct Run {
  Clock::time_point t0;
  // The measured window, in nanoseconds after t0. Keep-alive modes open it once every
  // connection is set up (plus the warm-up), so that slow set-ups are not measured as throughput.
  std::atomic<long long> windowStartNs{kNever};
  std::atomic<long long> windowEndNs{kNever};
  std::atomic<int> setupsDone{0};
  std::atomic<long long> ticketsLeft{0};
  std::atomic<bool> stopping{false};
  std::atomic<int> ready{0};
  std::atomic<int> failedSetups{0};
  std::atomic<bool> readyPrinted{false};
  std::atomic<long long> lastCompletionNs{0};
  std::atomic<long long> completed{0};  // every completed request, in the window or not
};

struct Stats {
  long long requests = 0;
  long long errors = 0;
  long long bytes = 0;  // response body bytes
  long long connects = 0;
  std::vector<std::uint32_t> latencyUs;
  std::string firstError;
};

// A connection's lowest socket and the time of its last progress; the per-thread sweeper closes
// connections that made no progress for longer than the time-out.
struct Watch {
  tcp::socket* socket = nullptr;
  Clock::time_point last = Clock::now();
};

struct Worker {
  asio::io_context ctx{1};
  std::unique_ptr<asio::ssl::context> tls;
  Stats stats;
  std::list<std::weak_ptr<Watch>> watches;
  int active = 0;
  int settingUp = 0;
  bool launching = true;
  std::thread thread;
};

Config cfg;
Run run;
std::vector<std::string> cafiles;  // empty: the system's roots

// Each worker thread has a TLS context of its own, in an OpenSSL library context of its own:
// threads that share one contend for the locks of its algorithm and name stores on every
// handshake, and the load generator would measure that instead of the server.
std::unique_ptr<asio::ssl::context> makeTlsContext() {
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();  // lives as long as the process
  SSL_CTX* native = lib ? SSL_CTX_new_ex(lib, nullptr, TLS_client_method()) : nullptr;
  if (!native) throw std::runtime_error("cannot make a TLS context");
  auto ctx = std::make_unique<asio::ssl::context>(native);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3);
  for (const auto& f : cafiles) ctx->load_verify_file(f);
  if (cafiles.empty()) ctx->set_default_verify_paths();
  // Every new connection makes a full handshake, as a new client would.
  SSL_CTX_set_session_cache_mode(ctx->native_handle(), SSL_SESS_CACHE_OFF);
  return ctx;
}

Clock::time_point at(long long ns) { return run.t0 + std::chrono::nanoseconds(ns); }
Clock::time_point windowStart() { return at(run.windowStartNs.load(std::memory_order_relaxed)); }
Clock::time_point windowEnd() { return at(run.windowEndNs.load(std::memory_order_relaxed)); }
bool inWindow(Clock::time_point t) { return t >= windowStart() && t <= windowEnd(); }
long long nsOf(double seconds) { return (long long)(seconds * 1e9); }

void openWindow(Clock::time_point from) {
  long long start = std::chrono::duration_cast<std::chrono::nanoseconds>(from - run.t0).count();
  start += nsOf(cfg.warmup);
  run.windowStartNs = start;
  run.windowEndNs = start + nsOf(cfg.duration);
}

bool takeTicket() {
  if (run.stopping.load(std::memory_order_relaxed)) return false;
  if (Clock::now() >= windowEnd()) return false;
  if (cfg.requests <= 0) return true;
  return run.ticketsLeft.fetch_sub(1, std::memory_order_relaxed) > 0;
}

void noteError(Stats& st, const std::string& what) {
  ++st.errors;
  if (st.firstError.empty()) st.firstError = what;
}

void noteReady(bool ok) {
  if (ok)
    run.ready.fetch_add(1);
  else
    run.failedSetups.fetch_add(1);
  int total = run.ready.load() + run.failedSetups.load();
  if (total == cfg.connections && !run.readyPrinted.exchange(true)) {
    std::printf("ready ok=%d failed=%d\n", run.ready.load(), run.failedSetups.load());
    std::fflush(stdout);
  }
}

// A connection: a TCP socket, and for https the TLS stream over it.
struct Connection {
  std::unique_ptr<tcp::socket> tcpSocket;
  std::unique_ptr<TlsStream> tls;
  bench::RecvBuffer buf{64 * 1024};
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();

  tcp::socket* lowest() { return tls ? &tls->next_layer() : tcpSocket.get(); }
  void progress() { watch->last = Clock::now(); }
};

void setUpTls(TlsStream& tls, const std::string& host) {
  SSL* ssl = tls.native_handle();
  asio::error_code ec;
  (void)asio::ip::make_address(host, ec);
  if (ec) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  }
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
}

// Connects and, as needed, tunnels and handshakes; the connection is ready for requests after it.
asio::awaitable<void> open(Worker& w, Connection& c) {
  auto ex = co_await asio::this_coro::executor;
  c.tls.reset();
  c.tcpSocket = std::make_unique<tcp::socket>(ex);
  c.watch->socket = c.tcpSocket.get();
  c.progress();
  c.buf.clear();
  co_await c.tcpSocket->async_connect(cfg.connectTo, asio::use_awaitable);
  c.tcpSocket->set_option(tcp::no_delay(true));
  ++w.stats.connects;
  c.progress();
  if (cfg.viaProxy && cfg.target.https) {
    co_await asio::async_write(*c.tcpSocket, asio::buffer(cfg.connect), asio::use_awaitable);
    bench::Head h = co_await bench::readHead(*c.tcpSocket, c.buf, true);
    if (h.status != 200) throw bench::HttpError("CONNECT answered " + std::to_string(h.status));
    if (c.buf.size() != 0) throw bench::HttpError("bytes after the CONNECT answer");
    c.progress();
  }
  if (cfg.target.https) {
    c.tls = std::make_unique<TlsStream>(std::move(*c.tcpSocket), *w.tls);
    c.tcpSocket.reset();
    c.watch->socket = &c.tls->next_layer();
    setUpTls(*c.tls, cfg.target.host);
    co_await c.tls->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    c.progress();
  }
}

void close(Connection& c) {
  asio::error_code ec;
  if (auto* s = c.lowest()) s->close(ec);
}

// One request and its response. Returns true when the connection can carry another request.
template <class Stream>
asio::awaitable<bool> exchange(Stream& s, Worker& w, Connection& c) {
  co_await asio::async_write(s, asio::buffer(cfg.request), asio::use_awaitable);
  c.progress();
  bench::Head h = co_await bench::readHead(s, c.buf, true);
  c.progress();
  if (h.status != 200) throw bench::HttpError("status " + std::to_string(h.status));
  auto count = [&](std::size_t n) {
    auto now = Clock::now();
    c.watch->last = now;
    if (cfg.requests > 0 || inWindow(now)) w.stats.bytes += (long long)n;
  };
  bool reusable = co_await bench::skipBody(s, c.buf, h, true, count);
  co_return reusable && !h.close;
}

asio::awaitable<bool> exchange(Worker& w, Connection& c) {
  if (c.tls) co_return co_await exchange(*c.tls, w, c);
  co_return co_await exchange(*c.tcpSocket, w, c);
}

void record(Worker& w, Clock::time_point start, Clock::time_point end) {
  run.completed.fetch_add(1, std::memory_order_relaxed);
  if (cfg.requests <= 0 && !inWindow(end)) return;
  ++w.stats.requests;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
  w.stats.latencyUs.push_back(std::uint32_t(std::min<long long>(us, 0xffffffffLL)));
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - run.t0).count();
  long long prev = run.lastCompletionNs.load(std::memory_order_relaxed);
  while (ns > prev && !run.lastCompletionNs.compare_exchange_weak(prev, ns)) {
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Counts a connection as being set up until its first connection is ready or has failed, so
// that the launcher limits how many handshakes run at once.
class SetupSlot {
 public:
  explicit SetupSlot(Worker& w) : w_(w) { ++w_.settingUp; }
  ~SetupSlot() { release(); }
  void release() {
    if (held_) {
      held_ = false;
      --w_.settingUp;
      bool last = run.setupsDone.fetch_add(1) + 1 == cfg.connections;
      if (last && cfg.requests <= 0 && (cfg.mode == Mode::keepalive || cfg.mode == Mode::download))
        openWindow(Clock::now());
    }
  }

 private:
  Worker& w_;
  bool held_ = true;
};

// keepalive, download and idle: one connection, reopened after an error or a close.
asio::awaitable<void> persistentClient(Worker& w) {
  Connection c;
  w.watches.push_back(c.watch);
  SetupSlot slot(w);
  bool isOpen = false;
  while (!run.stopping) {
    bool failed = false;
    try {
      if (!isOpen) {
        co_await open(w, c);
        isOpen = true;
      }
      if (cfg.mode == Mode::idle) {
        co_await exchange(w, c);
        slot.release();
        noteReady(true);
        c.watch->socket = nullptr;  // idle on purpose: not a stall
        asio::steady_timer t(w.ctx, windowEnd());
        co_await t.async_wait(asio::use_awaitable);
        break;
      }
      slot.release();
      if (!takeTicket()) break;
      auto start = Clock::now();
      bool again = co_await exchange(w, c);
      record(w, start, Clock::now());
      if (!again) {
        close(c);
        isOpen = false;
      }
    } catch (const std::exception& e) {
      if (run.stopping) break;
      noteError(w.stats, e.what());
      close(c);
      isOpen = false;
      failed = true;
      slot.release();
      if (cfg.mode == Mode::idle) {
        noteReady(false);
        break;
      }
      if (Clock::now() >= windowEnd()) break;
    }
    if (failed) co_await pause(std::chrono::milliseconds(20));
  }
  if (isOpen) close(c);
  c.watch->socket = nullptr;
  --w.active;
}

// newconn: every request on a connection of its own.
asio::awaitable<void> churningClient(Worker& w) {
  Connection c;
  w.watches.push_back(c.watch);
  SetupSlot slot(w);
  while (!run.stopping && takeTicket()) {
    auto start = Clock::now();
    bool failed = false;
    try {
      co_await open(w, c);
      slot.release();
      co_await exchange(w, c);
      record(w, start, Clock::now());
    } catch (const std::exception& e) {
      slot.release();
      if (run.stopping) break;
      noteError(w.stats, e.what());
      failed = true;
    }
    close(c);
    if (failed && Clock::now() < windowEnd()) co_await pause(std::chrono::milliseconds(20));
  }
  c.watch->socket = nullptr;
  --w.active;
}

// Starts this worker's connections, at most `limit` of them being set up at once.
asio::awaitable<void> launcher(Worker& w, int count, int limit) {
  for (int i = 0; i < count && !run.stopping; ++i) {
    while (w.settingUp >= limit && !run.stopping) co_await pause(std::chrono::milliseconds(1));
    ++w.active;
    if (cfg.mode == Mode::newconn)
      asio::co_spawn(w.ctx, churningClient(w), asio::detached);
    else
      asio::co_spawn(w.ctx, persistentClient(w), asio::detached);
  }
  w.launching = false;
}

// Closes connections that made no progress within the time-out; ends when the worker is idle.
asio::awaitable<void> sweeper(Worker& w) {
  auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg.timeout));
  while (w.launching || w.active > 0) {
    co_await pause(std::chrono::milliseconds(200));
    auto now = Clock::now();
    for (auto it = w.watches.begin(); it != w.watches.end();) {
      auto watch = it->lock();
      if (!watch) {
        it = w.watches.erase(it);
        continue;
      }
      if (watch->socket && now - watch->last > limit) {
        asio::error_code ec;
        watch->socket->close(ec);
        watch->last = now;
      }
      ++it;
    }
  }
}

double percentileMs(std::vector<std::uint32_t>& v, double q) {
  if (v.empty()) return 0;
  std::size_t rank = std::size_t(std::ceil(q * double(v.size())));
  std::size_t idx = rank == 0 ? 0 : std::min(rank - 1, v.size() - 1);
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(idx), v.end());
  return v[idx] / 1000.0;
}

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = (unsigned char)ch;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char tmp[8];
      std::snprintf(tmp, sizeof tmp, "\\u%04x", c);
      out += tmp;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

const char* modeName(Mode m) {
  switch (m) {
    case Mode::keepalive: return "keepalive";
    case Mode::newconn: return "newconn";
    case Mode::download: return "download";
    case Mode::idle: return "idle";
  }
  return "?";
}

void usage() {
  std::cerr << "usage: bench_load --url http[s]://HOST:PORT/PATH [--proxy HOST:PORT | --connect-to HOST:PORT]\n"
               "                  [--mode keepalive|newconn|download|idle] [--connections N] [--threads N]\n"
               "                  [--duration S] [--warmup S] [--requests N] [--hold S] [--timeout S]\n"
               "                  [--ramp N] [--cafile FILE]... [--label TEXT]\n"
               "  --requests N  stop after N requests (all counted, no warm-up); --duration is then a cap\n"
               "  --cafile      certificate authorities trusted for https (repeatable)\n"
               "  --connect-to  connect here instead of the URL's server, speaking to it as to that server\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    bench::Options opt(argc, argv,
                       {"url", "proxy", "connect-to", "mode", "connections", "threads", "duration", "warmup",
                        "requests", "hold", "timeout", "ramp", "cafile", "label"},
                       {"help"});
    if (opt.has("help") || !opt.has("url")) {
      usage();
      return opt.has("help") ? 0 : 2;
    }
    std::string mode = opt.get("mode", "keepalive");
    if (mode == "keepalive")
      cfg.mode = Mode::keepalive;
    else if (mode == "newconn")
      cfg.mode = Mode::newconn;
    else if (mode == "download")
      cfg.mode = Mode::download;
    else if (mode == "idle")
      cfg.mode = Mode::idle;
    else
      throw std::invalid_argument("unknown mode " + mode);
    cfg.target = parseUrl(opt.get("url"));
    cfg.connections = int(opt.integer("connections", 16));
    cfg.threads = int(opt.integer("threads", 2));
    cfg.duration = opt.number("duration", 5);
    cfg.requests = opt.integer("requests", 0);
    cfg.warmup = cfg.requests > 0 ? 0 : opt.number("warmup", 1);
    cfg.hold = opt.number("hold", 60);
    cfg.timeout = opt.number("timeout", 15);
    cfg.ramp = int(opt.integer("ramp", 64));
    cfg.label = opt.get("label");
    if (cfg.connections < 1 || cfg.connections > 100000) throw std::invalid_argument("--connections must be 1..100000");
    if (cfg.threads < 1 || cfg.threads > 64) throw std::invalid_argument("--threads must be 1..64");
    if (cfg.duration <= 0 || cfg.warmup < 0 || cfg.hold < 0 || cfg.timeout <= 0 || cfg.ramp < 1)
      throw std::invalid_argument("durations must be positive");
    cfg.threads = std::min(cfg.threads, cfg.connections);

    asio::io_context resolverCtx;
    tcp::resolver resolver(resolverCtx);
    if (opt.has("proxy") && opt.has("connect-to"))
      throw std::invalid_argument("--proxy and --connect-to exclude each other");
    if (opt.has("proxy") || opt.has("connect-to")) {
      std::string name = opt.has("proxy") ? "proxy" : "connect-to";
      std::string p = opt.get(name);
      auto colon = p.rfind(':');
      if (colon == std::string::npos) throw std::invalid_argument("--" + name + " needs HOST:PORT");
      cfg.viaProxy = opt.has("proxy");
      cfg.connectTo = *resolver.resolve(p.substr(0, colon), p.substr(colon + 1)).begin();
    } else {
      cfg.connectTo = *resolver.resolve(cfg.target.host, std::to_string(cfg.target.port)).begin();
    }

    std::string authority = cfg.target.host.find(':') != std::string::npos
                                ? "[" + cfg.target.host + "]:" + std::to_string(cfg.target.port)
                                : cfg.target.authority();
    std::string requestTarget =
        cfg.viaProxy && !cfg.target.https ? "http://" + authority + cfg.target.path : cfg.target.path;
    cfg.request =
        "GET " + requestTarget + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: bench_load\r\nAccept: */*\r\n";
    if (cfg.mode == Mode::newconn) cfg.request += "Connection: close\r\n";
    cfg.request += "\r\n";
    cfg.connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";

    cafiles = opt.all("cafile");

    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto secs = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    run.t0 = Clock::now();
    if (cfg.mode == Mode::idle) {
      run.windowStartNs = 0;
      run.windowEndNs = nsOf(cfg.hold);
    } else if (cfg.mode == Mode::newconn || cfg.requests > 0) {
      openWindow(run.t0);
    }
    run.ticketsLeft = cfg.requests;

    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<int> finished{0};
    int perThreadRamp = std::max(1, cfg.ramp / cfg.threads);
    for (int i = 0; i < cfg.threads; ++i) {
      auto w = std::make_unique<Worker>();
      if (cfg.target.https) w->tls = makeTlsContext();
      int count = cfg.connections / cfg.threads + (i < cfg.connections % cfg.threads ? 1 : 0);
      w->stats.latencyUs.reserve(1 << 16);
      asio::co_spawn(w->ctx, launcher(*w, count, perThreadRamp), asio::detached);
      asio::co_spawn(w->ctx, sweeper(*w), asio::detached);
      workers.push_back(std::move(w));
    }
    for (auto& w : workers)
      w->thread = std::thread([&w = *w, &finished] {
        w.ctx.run();
        finished.fetch_add(1);
      });

    // Wait for the workers, a signal, or the hard deadline (the window plus the time-out).
    // Set-ups that never end are closed by the sweepers; this bound is for a stuck process.
    // The window's start and end are announced as they pass (waking up for them on time).
    auto setupDeadline = run.t0 + secs(600);
    bool interrupted = false;
    bool openSaid = false, closedSaid = false;
    auto say = [](const char* line) {
      std::printf("%s\n", line);
      std::fflush(stdout);
    };
    while (finished.load() < cfg.threads) {
      auto now = Clock::now();
      if (!openSaid && run.windowStartNs != kNever && now >= windowStart()) {
        openSaid = true;
        say("window open");
      }
      if (openSaid && !closedSaid && now >= windowEnd()) {
        closedSaid = true;
        say("window closed");
      }
      auto wake = now + std::chrono::milliseconds(100);
      if (run.windowStartNs != kNever) {
        if (!openSaid)
          wake = std::min(wake, windowStart());
        else if (!closedSaid)
          wake = std::min(wake, windowEnd());
      }
      auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
      waitNs = std::max<long long>(waitNs, 0);
      timespec ts{time_t(waitNs / 1000000000), long(waitNs % 1000000000)};
      int sig = sigtimedwait(&sigs, nullptr, &ts);
      if (sig == SIGUSR1) {
        std::printf("count requests=%lld\n", run.completed.load());
        std::fflush(stdout);
        continue;
      }
      now = Clock::now();
      bool late = run.windowEndNs == kNever ? now > setupDeadline : now > windowEnd() + secs(cfg.timeout + 2);
      if (sig > 0 || late) {
        interrupted = sig > 0;
        run.stopping = true;
        for (auto& w : workers) w->ctx.stop();
        break;
      }
    }
    for (auto& w : workers) w->thread.join();
    auto tEnd = Clock::now();
    // A run that ended before its window did (--requests, or every connection gone) closes it now.
    if (openSaid && !closedSaid) say("window closed");

    Stats total;
    for (auto& w : workers) {
      total.requests += w->stats.requests;
      total.errors += w->stats.errors;
      total.bytes += w->stats.bytes;
      total.connects += w->stats.connects;
      total.latencyUs.insert(total.latencyUs.end(), w->stats.latencyUs.begin(), w->stats.latencyUs.end());
      if (total.firstError.empty()) total.firstError = w->stats.firstError;
    }

    double seconds;
    if (cfg.requests > 0 || cfg.mode == Mode::idle) {
      long long lastNs = run.lastCompletionNs.load();
      seconds =
          cfg.mode == Mode::idle || lastNs == 0 ? std::chrono::duration<double>(tEnd - run.t0).count() : lastNs / 1e9;
    } else {
      auto end = std::min(tEnd, windowEnd());
      seconds =
          run.windowEndNs == kNever ? 1e-9 : std::max(1e-9, std::chrono::duration<double>(end - windowStart()).count());
    }
    double rps = total.requests / seconds;
    double mbps = total.bytes / seconds / 1e6;
    double p50 = percentileMs(total.latencyUs, 0.50);
    double p90 = percentileMs(total.latencyUs, 0.90);
    double p99 = percentileMs(total.latencyUs, 0.99);

    std::printf(
        "%s%s%s conns=%d: %lld requests in %.2f s = %.1f req/s, %.2f MB/s, "
        "latency p50 %.3f ms p90 %.3f ms p99 %.3f ms, %lld errors%s%s\n",
        cfg.label.empty() ? "" : cfg.label.c_str(), cfg.label.empty() ? "" : " ", modeName(cfg.mode), cfg.connections,
        total.requests, seconds, rps, mbps, p50, p90, p99, total.errors,
        total.firstError.empty() ? "" : " (first: ", total.firstError.empty() ? "" : (total.firstError + ")").c_str());
    std::ostringstream json;
    json.setf(std::ios::fixed);
    json.precision(3);
    json << "{\"label\":" << jsonText(cfg.label) << ",\"mode\":\"" << modeName(cfg.mode)
         << "\",\"url\":" << jsonText(opt.get("url")) << ",\"proxy\":" << (cfg.viaProxy ? "true" : "false")
         << ",\"connections\":" << cfg.connections << ",\"threads\":" << cfg.threads
         << ",\"requests\":" << total.requests << ",\"errors\":" << total.errors << ",\"connects\":" << total.connects
         << ",\"bytes\":" << total.bytes << ",\"seconds\":" << seconds << ",\"rps\":" << rps << ",\"mbps\":" << mbps
         << ",\"p50Ms\":" << p50 << ",\"p90Ms\":" << p90 << ",\"p99Ms\":" << p99 << ",\"ready\":" << run.ready.load()
         << ",\"failedSetups\":" << run.failedSetups.load() << ",\"interrupted\":" << (interrupted ? "true" : "false")
         << ",\"firstError\":" << jsonText(total.firstError) << "}";
    std::printf("result %s\n", json.str().c_str());
    std::fflush(stdout);
    // Worker objects hold coroutine frames that reference the shared state; exit without
    // tearing them down in an order that matters.
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::cerr << "bench_load: " << e.what() << "\n";
    return 1;
  }
}
