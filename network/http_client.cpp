#include "network/http_client.h"

#include <asio/this_coro.hpp>

#include "network/bin/configuration.h"
#include "base/errors.h"
#include "network/http/http_codec.h"
#include "network/http/next_leg.h"
#include "network/network.h"
#include "network/transport/tls_transport.h"
#include "base/base64.h"
#include "base/logger.h"
#include "base/strings.h"
#include "network/services/system_proxy.h"

namespace lumiqo {

// ---- HttpResponseHandler ----

asio::awaitable<void> HttpResponseHandler::channelRead(std::shared_ptr<ChannelContext>, std::shared_ptr<Channel>,
                                                       DecoderResult result) {
  auto response = std::dynamic_pointer_cast<HttpResponse>(result.message);
  if (!response || response_) co_return;
  ++parts_;
  if (result.stream == StreamPart::none || result.stream == StreamPart::end || result.bodyCut) {
    // Complete: a whole message, the last part of one, or the part past the limit.
    response_ = std::move(response);
    cut_ = result.bodyCut;
    partial_.reset();
  } else {
    partial_ = std::move(response);
  }
  arrived_.notify();
}

asio::awaitable<void> HttpResponseHandler::channelInactive(std::shared_ptr<ChannelContext>, std::shared_ptr<Channel>) {
  closed_ = true;
  arrived_.notify();
  co_return;
}

asio::awaitable<void> HttpResponseHandler::exceptionCaught(std::shared_ptr<ChannelContext>,
                                                           std::shared_ptr<Channel> channel, std::exception_ptr error) {
  failure_ = error;
  channel->closeNow();
  arrived_.notify();
  co_return;
}

asio::awaitable<std::shared_ptr<HttpResponse>> HttpResponseHandler::getResponse(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint64_t parts = parts_;
  while (!response_ && !failure_ && !closed_) {
    if (parts_ != parts) {
      // A part of the body came: the time runs anew for the next one.
      parts = parts_;
      deadline = std::chrono::steady_clock::now() + timeout;
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    co_await arrived_.wait(std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
  }
  if (response_) co_return response_;
  if (failure_) std::rethrow_exception(failure_);
  if (closed_)
    throw SocketException("SocketException: Connection closed before a response arrived",
                          "Connection closed before a response arrived");
  throw SocketException("TimeoutException: no response within " + std::to_string(timeout.count()) + " ms",
                        "no response within " + std::to_string(timeout.count()) + " ms");
}

// ---- HttpClients ----

asio::awaitable<std::shared_ptr<Channel>> HttpClients::startConnect(HostAndPort target,
                                                                    std::shared_ptr<ChannelHandler> handler,
                                                                    std::shared_ptr<ChannelContext> ctx) {
  auto ex = co_await asio::this_coro::executor;
  auto client = std::make_shared<Client>(ex, [handler](Channel& channel) {
    channel.pipeline().handle(std::make_shared<HttpResponseCodec>(), std::make_shared<HttpRequestCodec>(), handler);
  });
  co_return co_await client->connect(std::move(target), std::move(ctx));
}

asio::awaitable<std::shared_ptr<Channel>> HttpClients::connect(std::string url, std::shared_ptr<ChannelHandler> handler,
                                                               std::shared_ptr<ChannelContext> ctx) {
  HostAndPort target = HostAndPort::of(url);
  auto channel = co_await startConnect(target, std::move(handler), ctx);
  if (url.starts_with("https://") || url.starts_with("wss://")) co_await secureSocket(*ctx, channel, target.host);
  co_return channel;
}

asio::awaitable<void> HttpClients::secureSocket(ChannelContext&, std::shared_ptr<Channel> channel,
                                                std::string serverName, bool trustOwnRoot,
                                                std::vector<std::string> alpn) {
  co_await channel->beginUpgrade();
  SslPtr ssl;
  std::exception_ptr failure;
  try {
    SslCtxPtr context = tls::clientContext(trustOwnRoot);
    ssl = co_await tls::handshakeClient(channel->transport(), context.get(), serverName, alpn);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    channel->closeNow();
    channel->endUpgrade();
    std::rethrow_exception(failure);
  }
  channel->setTransport(std::make_unique<TlsTransport>(channel->takeTransport(), std::move(ssl)));
  channel->endUpgrade();
}

asio::awaitable<std::shared_ptr<Channel>> HttpClients::proxyConnect(HostAndPort target,
                                                                    std::shared_ptr<ChannelHandler> handler,
                                                                    std::shared_ptr<ChannelContext> ctx,
                                                                    std::optional<ProxyInfo> proxy, Route route) {
  if (!proxy && route == Route::systemProxy) proxy = co_await SystemProxy::getSystemProxy();
  std::shared_ptr<Channel> channel;
  if (proxy) {
    if (!proxy->port)
      throw SocketException("SocketException: proxy " + proxy->host + " has no port", "proxy has no port");
    channel = co_await startConnect(HostAndPort::fromHost(proxy->host, *proxy->port), handler, ctx);
    co_await connectRequest(target, channel, &*proxy);
  } else {
    channel = co_await startConnect(target, handler, ctx);
  }
  if (target.isSsl()) {
    // Through the local proxy the certificate comes from the application's own authority.
    bool viaLocalProxy = proxy && proxy->host == "127.0.0.1";
    co_await secureSocket(*ctx, channel, target.host, viaLocalProxy);
  }
  co_return channel;
}

namespace {

// The local proxy answers a request it could not take to its origin with 502 and a Proxy-Status
// field of its own; such an answer is the failure itself (refused, timed out, TLS), not a response
// of the origin's, so it is thrown with the proxy's reason.
void throwProxyFailure(const HttpResponse& response) {
  if (response.status.code != 502) return;
  auto field = response.headers.get("Proxy-Status");
  if (!field || field->rfind("Lumiqo;", 0) != 0) return;
  const std::string& value = *field;
  std::string details;
  if (auto at = value.find("details=\""); at != std::string::npos) {
    for (std::size_t i = at + 9; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      details.push_back(value[i]);
    }
  }
  if (details.empty()) details = "the proxy could not reach the origin";
  if (value.find("error=tls_") != std::string::npos) throw TlsHandshakeException(details);
  throw SocketException(details);
}

}  // namespace

asio::awaitable<std::shared_ptr<HttpResponse>> HttpClients::proxyRequest(std::shared_ptr<HttpRequest> request,
                                                                         std::optional<ProxyInfo> proxy,
                                                                         std::chrono::milliseconds timeout,
                                                                         Route route) {
  FetchOptions options;
  options.timeout = timeout;
  options.route = route;
  options.bodyLimit = 0;
  co_return (co_await fetch(std::move(request), std::move(proxy), options)).response;
}

asio::awaitable<HttpClients::Fetched> HttpClients::fetch(std::shared_ptr<HttpRequest> request,
                                                         std::optional<ProxyInfo> proxy, FetchOptions options) {
  const std::chrono::milliseconds timeout = options.timeout;
  const Route route = options.route;
  // A limit of 0 (proxyRequest's): the body is read whole, up to the decoder's own limit.
  const bool inParts = options.bodyLimit > 0;
  auto host = request->headers.host();
  if (!host || trimView(*host).empty()) {
    if (auto url = Url::parse(request->requestUrl())) {
      std::string value = url->hostForUrl();
      if (url->port && Url::defaultPort(url->scheme) != url->port) value += ":" + std::to_string(*url->port);
      request->headers.setHost(value);
    }
  }
  request->protocolVersion = "HTTP/1.1";
  auto ctx = std::make_shared<ChannelContext>();
  auto handler = std::make_shared<HttpResponseHandler>();
  if (!request->hostAndPort) request->hostAndPort = HostAndPort::of(request->requestUrl());
  HostAndPort target = *request->hostAndPort;

  const bool viaLocalProxy = proxy && proxy->host == "127.0.0.1";
  auto channel = co_await proxyConnect(target, handler, ctx, std::move(proxy), route);
  std::shared_ptr<HttpResponse> response;
  std::exception_ptr failure;
  try {
    if (auto* decoder = dynamic_cast<HttpResponseCodec*>(channel->pipeline().decoder())) {
      if (inParts) {
        request->responseStreams = true;
        decoder->setStreamedBodyLimit(options.bodyLimit);
      }
      decoder->expectResponse(request);
    }
    // The request reaches its origin, directly or through a tunnel: it goes in origin form, and
    // its connection ends with the answer.
    WireView wire(*request);
    if (!options.headersAsGiven)
      prepareHeadersForNextLeg(wire.headers(), true, isWebSocketUpgradeRequest(*request), true);
    wire.setTarget(originForm(*request));
    channel->write(*request);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (failure) std::rethrow_exception(failure);
    response = co_await handler->getResponse(timeout);
  } catch (...) {
    failure = std::current_exception();
  }
  channel->closeNow();
  if (failure) std::rethrow_exception(failure);
  if (viaLocalProxy) throwProxyFailure(*response);
  response->request = request;
  co_return HttpClients::Fetched{response, handler->bodyCut()};
}

}  // namespace lumiqo
