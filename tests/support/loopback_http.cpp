#include "support/loopback_http.h"

#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/strings.h"
#include "network/util/uri.h"

using asio::ip::tcp;

namespace {

struct Head {
  std::string startLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t contentLength = 0;
  bool hasLength = false;
};

Head parseHead(const std::string& text) {
  Head head;
  std::size_t pos = text.find("\r\n");
  head.startLine = text.substr(0, pos);
  while (pos != std::string::npos && pos + 2 < text.size()) {
    std::size_t next = text.find("\r\n", pos + 2);
    std::string line = text.substr(pos + 2, next - pos - 2);
    pos = next;
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = lumiqo::trim(line.substr(colon + 1));
    if (lumiqo::equalsIgnoreCase(name, "Content-Length")) {
      head.contentLength = static_cast<std::size_t>(std::stoul(value));
      head.hasLength = true;
    }
    head.headers.emplace_back(name, value);
  }
  return head;
}

// Reads a head and, by Content-Length or to the end of the stream, the body.
asio::awaitable<std::pair<Head, std::string>> readMessage(tcp::socket& socket, bool untilClose) {
  std::string buffer;
  std::size_t n =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
  Head head = parseHead(buffer.substr(0, n));
  std::string body = buffer.substr(n);
  if (head.hasLength) {
    if (body.size() < head.contentLength) {
      std::size_t missing = head.contentLength - body.size();
      std::string more(missing, '\0');
      co_await asio::async_read(socket, asio::buffer(more), asio::use_awaitable);
      body += more;
    }
  } else if (untilClose) {
    std::error_code ec;
    std::string more;
    co_await asio::async_read(socket, asio::dynamic_buffer(more), asio::redirect_error(asio::use_awaitable, ec));
    body += more;
  }
  co_return std::make_pair(std::move(head), std::move(body));
}

}  // namespace

std::string OriginRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lumiqo::equalsIgnoreCase(k, name)) return v;
  }
  return "";
}

namespace {

asio::awaitable<void> serveOne(tcp::socket socket, LoopbackOrigin::Handler handler,
                               std::shared_ptr<std::vector<OriginRequest>> received) {
  auto [head, body] = co_await readMessage(socket, false);
  OriginRequest request;
  std::size_t sp1 = head.startLine.find(' ');
  std::size_t sp2 = head.startLine.find(' ', sp1 + 1);
  request.method = head.startLine.substr(0, sp1);
  request.target = head.startLine.substr(sp1 + 1, sp2 - sp1 - 1);
  request.headers = head.headers;
  request.body = body;
  received->push_back(request);
  OriginResponse response = handler(request);
  if (response.delayMs > 0) {
    asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(response.delayMs));
    co_await timer.async_wait(asio::use_awaitable);
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  out += response.body;
  co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, LoopbackOrigin::Handler handler,
                                 std::shared_ptr<std::vector<OriginRequest>> received) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    asio::co_spawn(acceptor.get_executor(), serveOne(std::move(socket), handler, received), asio::detached);
  }
}

}  // namespace

LoopbackOrigin::LoopbackOrigin(asio::io_context& io, Handler handler)
    : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      received_(std::make_shared<std::vector<OriginRequest>>()) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io, acceptLoop(acceptor_, std::move(handler), received_), asio::detached);
}

LoopbackOrigin::~LoopbackOrigin() {
  std::error_code ec;
  acceptor_.close(ec);
}

std::string LoopbackOrigin::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

namespace {

asio::awaitable<lumiqo::JsHttpResponse> sendLoopback(lumiqo::JsHttpRequest request, lumiqo::Url url) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket socket(ex);
  co_await socket.async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(url.effectivePort())),
      asio::use_awaitable);
  std::string target = url.path.empty() ? "/" : url.path;
  if (url.query) target += "?" + *url.query;
  std::string out = request.method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : request.headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(request.body.size()) + "\r\nConnection: close\r\n\r\n";
  out.append(request.body.begin(), request.body.end());
  co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
  std::pair<Head, std::string> message = co_await readMessage(socket, true);
  const Head& head = message.first;
  lumiqo::JsHttpResponse response;
  std::size_t sp1 = head.startLine.find(' ');
  std::size_t sp2 = head.startLine.find(' ', sp1 + 1);
  response.status = std::stoi(head.startLine.substr(sp1 + 1, sp2 - sp1 - 1));
  response.reasonPhrase = sp2 == std::string::npos ? "" : head.startLine.substr(sp2 + 1);
  response.headers = head.headers;
  response.body = lumiqo::toBytes(message.second);
  co_return response;
}

}  // namespace

lumiqo::JsHttpTransport loopbackTransport() {
  return [](lumiqo::JsHttpRequest request) {
    auto url = lumiqo::Url::parse(request.url);
    if (!url || url->scheme != "http" || url->host != "127.0.0.1") {
      throw std::runtime_error("only loopback URLs are allowed in tests: " + request.url);
    }
    return sendLoopback(std::move(request), std::move(*url));
  };
}
