// Local origin server for the benchmarks: HTTP and HTTPS on loopback, keep-alive, fixed bodies.
//   GET /small  -> small body (1 KiB by default)
//   GET /large  -> large body (16 MiB by default)
// Each worker thread has its own event loop and its own acceptors on the same ports
// (SO_REUSEPORT), so the origin scales with threads and is not what a benchmark measures.
#include "http_io.h"
#include "options.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using asio::ip::tcp;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

struct Bodies {
  std::string small;
  std::string large;
};

// Response heads by body and by whether the connection closes after it.
struct Responses {
  std::string smallKeep, smallClose;  // head and body in one buffer
  std::string largeKeep, largeClose;  // head only; the body is sent from Bodies::large
  std::string notFoundKeep, notFoundClose;
};

std::string makeBody(std::size_t size) {
  // Printable, not trivially repetitive at small scales.
  std::string body(size, '\0');
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    body[i] = char('a' + x % 26);
  }
  return body;
}

std::string head(int status, const char* reason, std::size_t length, bool close) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  h += "Server: bench_origin\r\n";
  h += "Content-Type: application/octet-stream\r\n";
  h += "Content-Length: " + std::to_string(length) + "\r\n";
  if (close) h += "Connection: close\r\n";
  h += "\r\n";
  return h;
}

std::string pathOf(const std::string& target) {
  std::string path = target;
  // absolute form: drop scheme and authority
  auto scheme = path.find("://");
  if (scheme != std::string::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  auto q = path.find('?');
  if (q != std::string::npos) path.resize(q);
  return path;
}

struct Shared {
  Bodies bodies;
  Responses responses;
};

template <class Stream>
asio::awaitable<void> serve(Stream& stream, const Shared& shared) {
  bench::RecvBuffer buf;
  auto noCount = [](std::size_t) {};
  for (;;) {
    bench::Head req = co_await bench::readHead(stream, buf, false);
    co_await bench::skipBody(stream, buf, req, false, noCount);
    std::string path = pathOf(req.target);
    const Responses& r = shared.responses;
    if (path == "/small") {
      const std::string& resp = req.close ? r.smallClose : r.smallKeep;
      co_await asio::async_write(stream, asio::buffer(resp), asio::use_awaitable);
    } else if (path == "/large") {
      const std::string& h = req.close ? r.largeClose : r.largeKeep;
      co_await asio::async_write(stream, asio::buffer(h), asio::use_awaitable);
      co_await asio::async_write(stream, asio::buffer(shared.bodies.large), asio::use_awaitable);
    } else {
      const std::string& resp = req.close ? r.notFoundClose : r.notFoundKeep;
      co_await asio::async_write(stream, asio::buffer(resp), asio::use_awaitable);
    }
    if (req.close) co_return;
  }
}

asio::awaitable<void> plainSession(tcp::socket sock, const Shared& shared) {
  try {
    sock.set_option(tcp::no_delay(true));
    co_await serve(sock, shared);
  } catch (const std::exception&) {
    // the peer went away or sent something unusable: drop the connection
  }
}

asio::awaitable<void> tlsSession(tcp::socket sock, asio::ssl::context& ctx, const Shared& shared) {
  try {
    sock.set_option(tcp::no_delay(true));
    asio::ssl::stream<tcp::socket> tls(std::move(sock), ctx);
    co_await tls.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    co_await serve(tls, shared);
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, asio::ssl::context* tlsCtx,
                                 const Shared& shared) {
  for (;;) {
    asio::error_code ec;
    tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // out of descriptors and the like: back off briefly instead of spinning
      asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(10));
      co_await t.async_wait(asio::use_awaitable);
      continue;
    }
    auto ex = acceptor.get_executor();
    if (tlsCtx)
      asio::co_spawn(ex, tlsSession(std::move(sock), *tlsCtx, shared), asio::detached);
    else
      asio::co_spawn(ex, plainSession(std::move(sock), shared), asio::detached);
  }
}

tcp::acceptor openAcceptor(asio::io_context& ctx, const asio::ip::address& addr, unsigned short port) {
  tcp::acceptor a(ctx);
  tcp::endpoint ep(addr, port);
  a.open(ep.protocol());
  a.set_option(tcp::acceptor::reuse_address(true));
  a.set_option(ReusePort(true));
  a.bind(ep);
  a.listen(asio::socket_base::max_listen_connections);
  return a;
}

void usage() {
  std::cerr << "usage: bench_origin [--host 127.0.0.1] [--http-port N] [--https-port N]\n"
               "                    --cert FILE --key FILE [--threads N]\n"
               "                    [--small-size BYTES] [--large-size BYTES]\n"
               "Ports default to 0 (chosen by the system); the chosen ports are printed as\n"
               "\"ready http=P https=P\". Runs until SIGTERM or SIGINT.\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    bench::Options opt(argc, argv,
                       {"host", "http-port", "https-port", "cert", "key", "threads", "small-size",
                        "large-size"},
                       {"help"});
    if (opt.has("help") || !opt.has("cert") || !opt.has("key")) {
      usage();
      return opt.has("help") ? 0 : 2;
    }
    auto addr = asio::ip::make_address(opt.get("host", "127.0.0.1"));
    int threads = int(opt.integer("threads", 2));
    if (threads < 1 || threads > 64) throw std::invalid_argument("--threads must be 1..64");
    long long smallSize = opt.integer("small-size", 1024);
    long long largeSize = opt.integer("large-size", 16 * 1024 * 1024);
    if (smallSize < 0 || largeSize < 0 || largeSize > (1LL << 32))
      throw std::invalid_argument("body sizes must be 0..4 GiB");

    Shared shared;
    shared.bodies.small = makeBody(std::size_t(smallSize));
    shared.bodies.large = makeBody(std::size_t(largeSize));
    auto& r = shared.responses;
    r.smallKeep = head(200, "OK", shared.bodies.small.size(), false) + shared.bodies.small;
    r.smallClose = head(200, "OK", shared.bodies.small.size(), true) + shared.bodies.small;
    r.largeKeep = head(200, "OK", shared.bodies.large.size(), false);
    r.largeClose = head(200, "OK", shared.bodies.large.size(), true);
    r.notFoundKeep = head(404, "Not Found", 10, false) + "not found\n";
    r.notFoundClose = head(404, "Not Found", 10, true) + "not found\n";

    asio::ssl::context tlsCtx(asio::ssl::context::tls_server);
    tlsCtx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3);
    tlsCtx.use_certificate_chain_file(opt.get("cert"));
    tlsCtx.use_private_key_file(opt.get("key"), asio::ssl::context::pem);

    // Signals are taken by the main thread only.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    struct Worker {
      asio::io_context ctx{1};
      std::vector<tcp::acceptor> acceptors;
      std::thread thread;
    };
    std::vector<std::unique_ptr<Worker>> workers;
    unsigned short httpPort = (unsigned short)opt.integer("http-port", 0);
    unsigned short httpsPort = (unsigned short)opt.integer("https-port", 0);
    for (int i = 0; i < threads; ++i) {
      auto w = std::make_unique<Worker>();
      // The first worker fixes the ports; the others join them.
      w->acceptors.push_back(openAcceptor(w->ctx, addr, httpPort));
      w->acceptors.push_back(openAcceptor(w->ctx, addr, httpsPort));
      httpPort = w->acceptors[0].local_endpoint().port();
      httpsPort = w->acceptors[1].local_endpoint().port();
      asio::co_spawn(w->ctx, acceptLoop(w->acceptors[0], nullptr, shared), asio::detached);
      asio::co_spawn(w->ctx, acceptLoop(w->acceptors[1], &tlsCtx, shared), asio::detached);
      workers.push_back(std::move(w));
    }
    for (auto& w : workers) w->thread = std::thread([&ctx = w->ctx] { ctx.run(); });
    std::cout << "ready http=" << httpPort << " https=" << httpsPort << " threads=" << threads
              << std::endl;

    int sig = 0;
    sigwait(&sigs, &sig);
    for (auto& w : workers) w->ctx.stop();
    for (auto& w : workers) w->thread.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "bench_origin: " << e.what() << "\n";
    return 1;
  }
}
