#include "network/handler.h"

#include <asio/this_coro.hpp>

#include "network/bin/configuration.h"
#include "network/components/host_filter.h"
#include "network/components/request_rewrite.h"
#include "base/errors.h"
#include "network/http/http_codec.h"
#include "network/http/websocket_decoder.h"
#include "network/http_client.h"
#include "network/network.h"
#include "network/proxy_helper.h"
#include "base/base64.h"
#include "base/ip.h"
#include "platform/network_interfaces.h"
#include "base/logger.h"
#include "network/util/process_info.h"
#include "base/strings.h"

namespace lumiqo {

namespace {

std::optional<std::string> hostOf(const std::optional<HostAndPort>& target) {
  if (!target) return std::nullopt;
  return target->host;
}

std::string basicCredentials(const ProxyInfo& proxy) {
  std::string plain = proxy.username.value_or("") + ":" + proxy.password.value_or("");
  return "Basic " + base64Encode(asBytes(plain));
}

std::shared_ptr<HttpResponse> connectionEstablished(const std::shared_ptr<HttpRequest>& request) {
  auto answer = std::make_shared<HttpResponse>(HttpStatus{200, "Connection established"}, request->protocolVersion);
  answer->request = request;  // an answer to CONNECT: no length, no body
  return answer;
}

HttpResponseCodec* responseDecoderOf(Channel& server) {
  return dynamic_cast<HttpResponseCodec*>(server.pipeline().decoder());
}

}  // namespace

bool isOwnAddress(const std::string& hostText) {
  std::string host = toLowerAscii(unbracketHost(hostText));
  if (host == "localhost" || host == "::1" || host.starts_with("127.")) return true;
  for (const auto& ip : localIps()) {
    if (ip == host) return true;
  }
  return false;
}

void writeRequest(ChannelContext& ctx, Channel& server, const std::shared_ptr<HttpRequest>& request) {
  if (ctx.http2 && request->streamId) {
    // HTTP/2 pairs answers with requests by stream, not by order.
    server.write(*request);
    return;
  }
  if (auto* decoder = responseDecoderOf(server)) decoder->expectResponse(request->method);
  ctx.outstanding.push_back(request);
  // The engine's own credentials for an upstream proxy go into the bytes only, never into the
  // captured request.
  bool addAuth = ctx.proxyInfo && ctx.proxyInfo->isAuthenticated() && !request->headers.contains("Proxy-Authorization") &&
                 !server.isTls();
  if (addAuth) request->headers.add("Proxy-Authorization", basicCredentials(*ctx.proxyInfo));
  try {
    server.write(*request);
  } catch (...) {
    if (addAuth) request->headers.remove("Proxy-Authorization");
    throw;
  }
  if (addAuth) request->headers.remove("Proxy-Authorization");
}

// ---- HttpProxyChannelHandler ----

asio::awaitable<void> HttpProxyChannelHandler::channelRead(std::shared_ptr<ChannelContext> ctx,
                                                           std::shared_ptr<Channel> channel, DecoderResult result) {
  auto request = std::dynamic_pointer_cast<HttpRequest>(result.message);
  if (!request) co_return;

  // The connection's state learns of the request.
  ctx->currentRequest = request;
  if (ctx->tunnel && ctx->host) {
    request->hostAndPort = *ctx->host;
  } else {
    request->hostAndPort = getHostAndPort(*request, channel->isTls());
  }
  if (auto host = request->headers.host(); host && host->find(':') == std::string::npos && request->hostAndPort) {
    request->hostAndPort->host = unbracketHost(*host);
    if (ctx->tunnel && ctx->host) ctx->host->host = request->hostAndPort->host;
  }
  if (request->method != HttpMethod::connect && !request->processInfo) {
    // The program behind a client socket does not change: it is looked up once per connection.
    // Only clients on this machine have a program the system can name.
    if (!ctx->processLookedUp && isOwnAddress(channel->remoteSocketAddress().address)) {
      if (auto domain = request->remoteDomain()) {
        ctx->processLookedUp = true;
        try {
          const auto& peer = channel->remoteSocketAddress();
          auto found = co_await ProcessInfoUtils::getProcessByConnection(peer.address, peer.port, channel->localAddress(),
                                                                         channel->localPort(), *domain);
          if (found) ctx->processInfo = found;
        } catch (const std::exception& e) {
          logDebug("process lookup failed: {}", e.what());
        }
      }
    }
    request->processInfo = ctx->processInfo;
  }

  const std::string localPort = std::to_string(channel->localPort());
  if (request->uri() == "http://" + std::string(kCertificateHost) + "/ssl" ||
      request->requestUrl() == "http://127.0.0.1:" + localPort + "/ssl") {
    co_await ProxyHelper::crtDownload(channel, request, *runtime_.services->certificates);
    co_return;
  }
  if (request->hostAndPort && request->hostAndPort->port == channel->localPort() &&
      isOwnAddress(request->hostAndPort->host)) {
    co_await ProxyHelper::localRequest(request, channel, *runtime_.services);
    co_return;
  }

  std::exception_ptr failure;
  try {
    co_await forward(ctx, channel, request);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) co_await exceptionCaught(ctx, channel, failure);
}

asio::awaitable<void> HttpProxyChannelHandler::forward(std::shared_ptr<ChannelContext> ctx,
                                                       std::shared_ptr<Channel> channel,
                                                       std::shared_ptr<HttpRequest> request) {
  if (channel->error) {
    // The CONNECT before could not connect: report the failure with this request, then close.
    ProxyHelper::exceptionHandler(*ctx, *channel, runtime_.listener.get(), request, channel->error);
    co_await channel->close();
    co_return;
  }

  std::shared_ptr<Channel> server;
  std::exception_ptr connectFailure;
  try {
    server = co_await getRemoteChannel(ctx, channel, request);
  } catch (...) {
    connectFailure = std::current_exception();
  }
  if (connectFailure) {
    if (request->method != HttpMethod::connect) std::rethrow_exception(connectFailure);
    // The client is still told the tunnel stands; the failure surfaces with its next request.
    channel->error = connectFailure;
    ctx->tunnel = true;
    auto answer = connectionEstablished(request);
    channel->write(*answer);
    co_await channel->flush();
    co_return;
  }
  if (request->method == HttpMethod::connect) co_return;

  if (runtime_.configuration->hostFilter.filter(hostOf(request->hostAndPort))) {
    writeRequest(*ctx, *server, request);
    co_return;
  }

  std::shared_ptr<HttpRequest> current = request;
  for (const auto& stage : *runtime_.interceptors) {
    current = co_await stage->onRequest(current);
    if (!current) {
      if (runtime_.listener) runtime_.listener->onRequest(request);
      channel->closeNow();
      server->closeNow();
      co_return;
    }
  }
  if (runtime_.listener) runtime_.listener->onRequest(current);

  std::optional<std::string> redirectUrl = co_await runtime_.services->rewrite->getRedirectRule(current->domainPath());
  if (redirectUrl && !redirectUrl->empty()) {
    co_await redirect(ctx, channel, current, *redirectUrl);
  } else {
    writeRequest(*ctx, *server, current);
  }
}

asio::awaitable<std::shared_ptr<Channel>> HttpProxyChannelHandler::getRemoteChannel(std::shared_ptr<ChannelContext> ctx,
                                                                                     std::shared_ptr<Channel> channel,
                                                                                     std::shared_ptr<HttpRequest> request) {
  HostAndPort target = request->hostAndPort ? *request->hostAndPort : getHostAndPort(*request, channel->isTls());

  if (ctx->serverChannel && ctx->serverChannel->isOpen()) {
    bool sameTarget = ctx->tunnel || ctx->remote || ctx->proxyInfo || !ctx->host || *ctx->host == target;
    if (sameTarget) {
      if (request->method == HttpMethod::connect) co_return ctx->serverChannel;  // no second answer
      co_return ctx->serverChannel;
    }
    // Another target on a plain connection: answers must stay in request order, so the old
    // upstream finishes what it was asked before it is replaced.
    auto old = ctx->serverChannel;
    while (!ctx->outstanding.empty() && old->isOpen()) co_await ctx->outstandingChanged.wait(std::chrono::seconds(30));
    co_await old->close();
    ctx->serverChannel.reset();
  } else if (ctx->serverChannel) {
    // The upstream closed (keep-alive ended): open a new one.
    ctx->serverChannel.reset();
    ctx->outstanding.clear();
  }

  ctx->host = target;
  if (request->method == HttpMethod::connect) ctx->tunnel = true;

  if (ctx->remote || ctx->proxyInfo) {
    HostAndPort proxyTarget = ctx->remote ? *ctx->remote
                                          : HostAndPort::fromHost(ctx->proxyInfo->host, ctx->proxyInfo->port.value_or(0));
    auto server = co_await connectRemote(ctx, channel, proxyTarget);
    if (request->method == HttpMethod::connect) {
      // The upstream proxy answers the CONNECT; its answer reaches the client through the
      // server channel's handler.
      writeRequest(*ctx, *server, request);
    } else if (channel->isTls()) {
      co_await HttpClients::connectRequest(target, server, ctx->proxyInfo.get());
      co_await HttpClients::secureSocket(*ctx, server, target.host);
    }
    co_return server;
  }

  HostAndPort connectTo = target;
  for (const auto& stage : *runtime_.interceptors) connectTo = co_await stage->preConnect(connectTo);
  auto server = co_await connectRemote(ctx, channel, connectTo);
  if (channel->isTls()) co_await HttpClients::secureSocket(*ctx, server, target.host);
  if (request->method == HttpMethod::connect) {
    auto answer = connectionEstablished(request);
    channel->write(*answer);
    co_await channel->flush();
  }
  co_return server;
}

asio::awaitable<std::shared_ptr<Channel>> HttpProxyChannelHandler::connectRemote(std::shared_ptr<ChannelContext> ctx,
                                                                                 std::shared_ptr<Channel> channel,
                                                                                 HostAndPort target) {
  auto handler = std::make_shared<HttpResponseProxyHandler>(channel, runtime_);
  co_return co_await ctx->connectServerChannel(std::move(target), std::move(handler));
}

asio::awaitable<void> HttpProxyChannelHandler::redirect(std::shared_ptr<ChannelContext> ctx,
                                                        std::shared_ptr<Channel> channel,
                                                        std::shared_ptr<HttpRequest> request, std::string redirectUrl) {
  auto handler = std::make_shared<HttpResponseProxyHandler>(channel, runtime_);
  TextMap queries = request->queries();
  std::string urlText = UriBuild::build(redirectUrl, queries.empty() ? nullptr : &queries);
  auto url = Url::parse(urlText);
  if (!url) throw ParseException("Invalid redirect URL: " + urlText);
  if (url->scheme == "https") {
    request->setUri((url->path.empty() ? "/" : url->path) + (url->query ? "?" + *url->query : ""));
  } else {
    request->setUri(urlText);
  }
  std::string host = url->hostForUrl();
  if (url->port && Url::defaultPort(url->scheme) != url->port) host += ":" + std::to_string(*url->port);
  request->headers.setHost(host);

  // The connection it replaces is closed; later requests go to the redirected one.
  if (auto old = ctx->serverChannel) {
    ctx->serverChannel.reset();
    ctx->outstanding.clear();
    old->closeNow();
  }
  auto server = co_await HttpClients::connect(urlText, handler, ctx);
  ctx->host = HostAndPort::of(urlText);
  writeRequest(*ctx, *server, request);
}

asio::awaitable<void> HttpProxyChannelHandler::channelInactive(std::shared_ptr<ChannelContext> ctx,
                                                               std::shared_ptr<Channel> channel) {
  // A client that half-closed after its last request still gets the answers it waits for.
  auto server = ctx->serverChannel;
  while (server && server->isOpen() && !ctx->outstanding.empty() && channel->isOpen()) {
    if (!co_await ctx->outstandingChanged.wait(std::chrono::seconds(30))) break;
  }
  co_await channel->flush();
  if (server) co_await server->close();
}

asio::awaitable<void> HttpProxyChannelHandler::exceptionCaught(std::shared_ptr<ChannelContext> ctx,
                                                               std::shared_ptr<Channel> channel,
                                                               std::exception_ptr error) {
  channel->closeNow();
  if (auto server = ctx->serverChannel) server->closeNow();
  ProxyHelper::exceptionHandler(*ctx, *channel, runtime_.listener.get(), ctx->currentRequest, error);
  co_return;
}

// ---- HttpResponseProxyHandler ----

namespace {

bool isUpgradeToWebSocket(const HttpResponse& response) {
  auto upgrade = response.headers.get("Upgrade");
  return response.status.code == 101 && upgrade && equalsIgnoreCase(trimView(*upgrade), "websocket");
}

asio::awaitable<void> switchToWebSocket(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> server,
                                        std::shared_ptr<Channel> client, std::shared_ptr<HttpRequest> request,
                                        std::shared_ptr<HttpResponse> response, CombinedEventListener* listener) {
  if (request) request->response = response;
  if (ctx->host) {
    ctx->host = ctx->host->copyWith(std::nullopt, std::string(server->isTls() ? "wss://" : "ws://"));
    if (request) request->hostAndPort = ctx->host;
  }
  client->write(*response);
  if (listener) listener->onResponse(response);

  auto deflate = PerMessageDeflate::parse(response->headers.get("Sec-WebSocket-Extensions").value_or(""));
  auto raw = std::make_shared<RawCodec>();
  server->pipeline().handle(raw, raw, std::make_shared<WebSocketChannelHandler>(client, response, deflate.serverNoContextTakeover));
  std::shared_ptr<HttpMessage> requestMessage = request;
  client->pipeline().handle(raw, raw,
                            std::make_shared<WebSocketChannelHandler>(server, requestMessage, deflate.clientNoContextTakeover));
  // Bytes the client sent right after its upgrade request are frames too.
  ByteBuf& pending = client->pipeline().buffer();
  if (pending.isReadable()) {
    DecoderResult chunk = raw->decode(pending);
    pending.clear();
    auto handler = client->pipeline().handler();
    co_await handler->channelRead(ctx, client, std::move(chunk));
  }
}

}  // namespace

asio::awaitable<void> HttpResponseProxyHandler::channelRead(std::shared_ptr<ChannelContext> ctx,
                                                            std::shared_ptr<Channel> channel, DecoderResult result) {
  auto response = std::dynamic_pointer_cast<HttpResponse>(result.message);
  if (!response) co_return;
  auto client = clientChannel_.lock();
  if (!client || !client->isOpen()) {
    co_await channel->close();
    co_return;
  }

  // Interim answers go to the client as they are and stay unpaired.
  bool interim = response->status.code >= 100 && response->status.code < 200 && response->status.code != 101;
  std::shared_ptr<HttpRequest> request;
  if (ctx->http2 && response->streamId) {
    request = response->request.lock();  // the HTTP/2 codec pairs by stream
  } else {
    request = ctx->outstanding.empty() ? ctx->currentRequest : ctx->outstanding.front();
    if (interim) {
      client->write(*response);
      co_return;
    }
    if (!ctx->outstanding.empty()) {
      ctx->outstanding.pop_front();
      ctx->outstandingChanged.notify();
    }
  }
  if (request) {
    response->requestId = request->requestId;
    if (response->request.expired()) response->request = request;
  }

  if (isUpgradeToWebSocket(*response)) {
    co_await switchToWebSocket(ctx, channel, client, request, response, runtime_.listener.get());
    co_return;
  }
  if (request) request->response = response;

  std::shared_ptr<HttpResponse> current = response;
  bool intercepted = !runtime_.configuration->hostFilter.filter(hostOf(request ? request->hostAndPort : std::nullopt)) &&
                     (!request || request->method != HttpMethod::connect);
  if (intercepted) {
    for (const auto& stage : *runtime_.interceptors) {
      current = co_await stage->onResponse(request, current);
      if (!current) {
        if (runtime_.listener) runtime_.listener->onResponse(response);
        // A dropped response ends the exchange: the client is not left waiting.
        channel->closeNow();
        client->closeNow();
        co_return;
      }
    }
    if (runtime_.listener) runtime_.listener->onResponse(current);
  }
  if (current->status.code < 0) {
    // A failing response script is shown to the listeners with its negative status; the client,
    // which cannot read one, gets the same answer as 502 with that reason phrase.
    HttpResponse forClient(HttpStatus{502, current->status.reasonPhrase}, current->protocolVersion);
    forClient.headers = current->headers;
    forClient.body = current->body;
    forClient.request = current->request;
    forClient.streamId = current->streamId;
    client->write(forClient);
    co_return;
  }
  client->write(*current);
}

asio::awaitable<void> HttpResponseProxyHandler::channelInactive(std::shared_ptr<ChannelContext> ctx,
                                                                std::shared_ptr<Channel> channel) {
  channel->closeNow();
  ctx->outstandingChanged.notify();
  if (ctx->http2) {
    // The streams of an HTTP/2 connection cannot move to a new upstream connection.
    if (auto client = clientChannel_.lock()) co_await client->close();
    co_return;
  }
  if (!ctx->outstanding.empty()) {
    // The upstream went away with requests unanswered: the client must not wait forever.
    logDebug("{} closed with {} request(s) unanswered", channel->toString(), ctx->outstanding.size());
    if (auto client = clientChannel_.lock()) co_await client->close();
  }
}

asio::awaitable<void> HttpResponseProxyHandler::exceptionCaught(std::shared_ptr<ChannelContext> ctx,
                                                                std::shared_ptr<Channel> channel,
                                                                std::exception_ptr error) {
  channel->closeNow();
  ctx->outstandingChanged.notify();
  auto client = clientChannel_.lock();
  if (!client) co_return;
  // A response that cannot be read (or a failing response stage) fails that exchange.
  std::shared_ptr<HttpRequest> request = ctx->outstanding.empty() ? ctx->currentRequest : ctx->outstanding.front();
  client->closeNow();
  ProxyHelper::exceptionHandler(*ctx, *client, runtime_.listener.get(), request, error);
}

}  // namespace lumiqo
