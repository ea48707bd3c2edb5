// The engine's own outgoing connections: upstream connections of exchanges, redirects, tunnels
// through upstream proxies and single requests (replays).
#pragma once

#include <memory>

#include <asio/awaitable.hpp>

#include "network/bin/configuration.h"
#include "network/channel.h"
#include "network/http/host_port.h"
#include "network/http/body_reader.h"

namespace lumiqo {

// Turns the next decoded response of a channel into the result of a waiting operation. A
// response whose body comes in parts (its request marked `responseStreams`) is complete with its
// last part, or with the first part past the decoder's limit (the body is then cut there).
class HttpResponseHandler final : public ChannelHandler {
 public:
  asio::awaitable<void> channelRead(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                    DecoderResult result) override;
  asio::awaitable<void> channelInactive(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel) override;
  asio::awaitable<void> exceptionCaught(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                        std::exception_ptr error) override;
  // The first response; fails when the connection closed or failed first, or when `timeout`
  // passed without its head or, for a body in parts, without its next part.
  asio::awaitable<std::shared_ptr<HttpResponse>> getResponse(std::chrono::milliseconds timeout);
  // True when the response's body holds only the first part of what came.
  bool bodyCut() const { return cut_; }

 private:
  std::shared_ptr<HttpResponse> response_;
  std::shared_ptr<HttpResponse> partial_;  // a response whose body is still coming in parts
  bool cut_ = false;
  std::uint64_t parts_ = 0;
  std::exception_ptr failure_;
  bool closed_ = false;
  AsyncSignal arrived_;
};

namespace HttpClients {
// A plain TCP channel to the target (3 s connect time-out) with the response decoder, the request
// encoder and `handler`; it becomes the context's server channel and is being read.
asio::awaitable<std::shared_ptr<Channel>> startConnect(HostAndPort target, std::shared_ptr<ChannelHandler> handler,
                                                       std::shared_ptr<ChannelContext> ctx);
// A channel for a URL: TLS with the URL's host as server name for https and wss, plain otherwise.
asio::awaitable<std::shared_ptr<Channel>> connect(std::string url, std::shared_ptr<ChannelHandler> handler,
                                                  std::shared_ptr<ChannelContext> ctx);

// Opens a tunnel to `target` on a channel to an upstream proxy (CONNECT, 5 s for the answer).
asio::awaitable<void> connectRequest(HostAndPort target, std::shared_ptr<Channel> channel, const ProxyInfo* proxy);

// Upgrades a connected channel to TLS with `serverName`, checking the server's certificate
// against the system's roots (and the application's own root with `trustOwnRoot`).
asio::awaitable<void> secureSocket(ChannelContext& ctx, std::shared_ptr<Channel> channel, std::string serverName,
                                   bool trustOwnRoot = false, std::vector<std::string> alpn = {});

// How a single request finds its way out when no proxy is given.
enum class Route {
  systemProxy,  // through the desktop's system proxy when one is on, else directly
  direct,       // never through the system proxy or the local proxy (script fetches)
};

// A channel to `target`: directly, or through a tunnel of `proxy`; TLS when the target needs it.
asio::awaitable<std::shared_ptr<Channel>> proxyConnect(HostAndPort target, std::shared_ptr<ChannelHandler> handler,
                                                       std::shared_ptr<ChannelContext> ctx,
                                                       std::optional<ProxyInfo> proxy,
                                                       Route route = Route::systemProxy);

// Sends one request on a fresh connection and gives its first response; the connection is
// closed afterwards. Fails on a connection failure, when the connection closes first, or when no
// response arrived within `timeout`.
asio::awaitable<std::shared_ptr<HttpResponse>> proxyRequest(
    std::shared_ptr<HttpRequest> request, std::optional<ProxyInfo> proxy,
    std::chrono::milliseconds timeout = std::chrono::seconds(15), Route route = Route::systemProxy);

// How `fetch` sends a request and reads its answer.
struct FetchOptions {
  // For the response's head, and then between two parts of its body.
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  Route route = Route::systemProxy;
  // The header block goes as it is: a missing Host is added and the body's framing set, but no
  // hop-by-hop field is dropped and no Connection of the engine's own is written (the connection
  // is closed after the answer all the same).
  bool headersAsGiven = false;
  // The body is read in parts and kept up to this many bytes; a longer one ends there (the
  // connection is closed at once) and is reported cut.
  std::size_t bodyLimit = kMaxBodyLength;
};
struct Fetched {
  std::shared_ptr<HttpResponse> response;
  // The response's body is only the first `bodyLimit` bytes of a longer one.
  bool bodyCut = false;
};
// proxyRequest with the options above: a response of any length, cut at the limit instead of
// failing.
asio::awaitable<Fetched> fetch(std::shared_ptr<HttpRequest> request, std::optional<ProxyInfo> proxy,
                               FetchOptions options);
}  // namespace HttpClients

}  // namespace lumiqo
