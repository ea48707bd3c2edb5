#include "network/handler.h"

#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/base64.h"
#include "base/errors.h"
#include "base/logger.h"
#include "base/strings.h"
#include "network/bin/configuration.h"
#include "network/bin/host_filter.h"
#include "network/components/request_rewrite.h"
#include "network/http/body_decoding.h"
#include "network/http/http_codec.h"
#include "network/http/next_leg.h"
#include "network/http/websocket_decoder.h"
#include "network/http_client.h"
#include "network/network.h"
#include "network/proxy_helper.h"
#include "network/road.h"
#include "network/upstream.h"
#include "network/services/process_info.h"
#include "network/handler_support.h"

namespace lumiqo {

using namespace handler_support;

asio::awaitable<void> checkConnection(std::shared_ptr<ChannelContext> ctx, bool evictIfIdle) {
  std::shared_ptr<Channel> client = ctx->clientChannel;
  if (!client || !client->isOpen() || !ctx->loop) co_return;
  auto config = ctx->loop->configuration();
  const std::int64_t headLimit = std::int64_t{config->requestHeadTimeout} * 1000;
  const std::int64_t idleLimit = std::int64_t{config->idleClientTimeout} * 1000;
  const std::int64_t originLimit = std::int64_t{config->originResponseTimeout} * 1000;
  const std::int64_t now = ChannelContext::clockMillis();
  const std::int64_t lastRead = ctx->lastRead.load(std::memory_order_relaxed);
  const std::int64_t headSince = ctx->headSince.load(std::memory_order_relaxed);
  ChannelPipeline& clientPipeline = client->pipeline();
  Codec* requests = clientPipeline.decoder();
  std::shared_ptr<Channel> server = ctx->serverChannel;
  if (server && !server->isOpen()) server.reset();
  auto* answers = server ? responseDecoderOf(*server) : nullptr;

  if (headSince != 0 && requests != nullptr && requests->inHead() && now - headSince >= headLimit) {
    logDebug("{} request head not complete within {} s", client->toString(), config->requestHeadTimeout);
    co_await clientPipeline.exceptionCaught(ctx, client,
                                            timeoutError("Request head not complete", config->requestHeadTimeout));
    co_return;
  }
  if (answers != nullptr && !answers->inMessage() && answers->pendingRequests() > 0 && now - lastRead >= originLimit) {
    logDebug("{} no answer from the origin within {} s", server->toString(), config->originResponseTimeout);
    co_await server->pipeline().exceptionCaught(
        ctx, server, timeoutError("No answer from the origin", config->originResponseTimeout));
    co_return;
  }
  const auto& clientHandler = clientPipeline.handler();
  const bool underWay = (requests != nullptr && requests->inMessage()) || (clientHandler && clientHandler->busy()) ||
                        (server && upstreamBusy(*server));
  // Only an HTTP connection says by its state that it is idle; a relay, a WebSocket or HTTP/2
  // connection is idle when nothing moves.
  const bool httpKeepAlive =
      !ctx->http2 && std::dynamic_pointer_cast<HttpProxyChannelHandler>(clientHandler) != nullptr;
  // A connection that never sent a request gets the head's time, not a keep-alive's.
  const std::int64_t idleAfter =
      !ctx->requestSeen.load(std::memory_order_relaxed) && httpKeepAlive ? std::min(headLimit, idleLimit) : idleLimit;
  const bool quiet = now - lastRead >= idleAfter || (evictIfIdle && (httpKeepAlive || now - lastRead >= 5000));
  if (!underWay && quiet) {
    logDebug("{} closed: {}", client->toString(), evictIfIdle ? "idle while descriptors ran short" : "idle");
    client->closeNow();
    if (server) server->closeNow();
    co_return;
  }
  // The TLS connection to the origin of a client that has said nothing for a while is let go:
  // the client's next request makes it again, resuming its session.
  const std::int64_t releaseAfter = std::int64_t{config->idleUpstreamTimeout} * 1000;
  const bool holdsUpstream = server && server->isTls() && httpKeepAlive && ctx->tunnel;
  if (holdsUpstream && !underWay && now - lastRead >= releaseAfter) {
    logDebug("{} released: its client is idle", server->toString());
    if (ctx->serverChannel == server) ctx->serverChannel.reset();
    server->closeNow();
    server.reset();
  }
  std::int64_t next = lastRead + std::min(idleAfter, originLimit);
  if (server && server->isTls() && httpKeepAlive && ctx->tunnel) next = std::min(next, lastRead + releaseAfter);
  if (headSince != 0) next = std::min(next, headSince + headLimit);
  ctx->nextCheck.store(std::max(next, now + 1000), std::memory_order_relaxed);
}

bool isOwnAddress(const std::string& host) {
  // Loopback and local names need no look at the interfaces, which costs a netlink round trip.
  return isThisMachineLiteral(host, {}) || isThisMachineLiteral(host, thisMachineAddresses());
}

void writeRequest(ChannelContext& ctx, Channel& server, const std::shared_ptr<HttpRequest>& request) {
  // HTTP/2 pairs answers with requests by stream; HTTP/1.1 by order, in the response decoder.
  const bool http2 = ctx.http2 && request->streamId;
  if (http2) {
    server.write(*request);
    return;
  }
  if (auto* decoder = responseDecoderOf(server)) decoder->expectResponse(request);
  // The captured request keeps what the client wrote; the next hop gets its own view of it.
  WireView wire(*request);
  writeForNextHop(ctx, server, *request, wire);
  server.write(*request);
}

void writeRequestHead(ChannelContext& ctx, Channel& server, const std::shared_ptr<HttpRequest>& request,
                      ByteView body) {
  if (auto* decoder = responseDecoderOf(server)) decoder->expectResponse(request);
  static const HttpRequestCodec headCodec;
  Bytes head;
  {
    WireView wire(*request);
    writeForNextHop(ctx, server, *request, wire);
    // The body goes on in its transfer coding: a length beside it does not describe it.
    if (wire.headers().contains("Transfer-Encoding")) wire.headers().remove("Content-Length");
    head = encodeHeadAsIs(headCodec, *request, body.size());
  }
  head.insert(head.end(), body.begin(), body.end());
  server.writeBytes(std::move(head));
}

void writeForNextHop(const ChannelContext& ctx, const Channel& server, const HttpRequest& request, WireView& wire) {
  const bool connect = request.method == HttpMethod::connect;
  // An upstream HTTP proxy gets plain requests in absolute form; an origin, directly or inside
  // a tunnel, gets the origin form.
  const bool toProxy = connect || (server.toUpstreamProxy && !ctx.tunnel && !server.isTls());
  // Proxy credentials a client sends outside a tunnel are meant for this proxy.
  prepareHeadersForNextLeg(wire.headers(), closesAfter(request), isWebSocketUpgradeRequest(request),
                           !ctx.tunnel || connect);
  if (toProxy) {
    if (!connect) wire.setTarget(absoluteForm(request));
    // The engine's own credentials for an upstream proxy go into the bytes only, never into the
    // captured request.
    if (ctx.proxyInfo && ctx.proxyInfo->isAuthenticated()) {
      wire.headers().set("Proxy-Authorization", ctx.proxyInfo->basicCredentials());
    }
    return;
  }
  auto host = wire.headers().host();
  if (!host || trimView(*host).empty()) {
    // An absolute-form request may come without Host; the origin form needs one.
    auto authority = authorityOf(request.uri());
    if (!authority && request.hostAndPort) {
      authority = bracketHost(request.hostAndPort->host);
      if (!request.hostAndPort->isDefaultPort()) *authority += ":" + std::to_string(request.hostAndPort->port);
    }
    if (authority) wire.headers().setHost(*authority);
  } else {
    wire.headers().setHost(*host);  // exactly one Host
  }
  wire.setTarget(originForm(request));
}

std::shared_ptr<Channel> keptUpstream(const ChannelContext& ctx, const HttpRequest& request) {
  if (!ctx.serverChannel || !ctx.serverChannel->isOpen() || !request.hostAndPort) return nullptr;
  // Plain requests to an upstream HTTP proxy all go over one connection in absolute form; a
  // tunnel through it (an https URL) leads to one origin only.
  const HostAndPort& target = *request.hostAndPort;
  const Channel& current = *ctx.serverChannel;
  const bool viaProxy = ctx.proxyInfo && current.toUpstreamProxy && !current.isTls() && !target.isSsl();
  const bool sameTarget = ctx.tunnel || ctx.remote || viaProxy || !ctx.host || *ctx.host == target;
  return sameTarget ? ctx.serverChannel : nullptr;
}

bool stagesStandAside(const InterceptorChain& chain, Interceptor* rewrite) {
  for (const auto& stage : chain) {
    if (!stage->standsAside()) return false;
  }
  return rewrite == nullptr || rewrite->standsAside();
}

asio::awaitable<RequestOutcome> runRequestStages(const InterceptorChain& chain, RequestRewriteInterceptor* rewrite,
                                                 std::shared_ptr<HttpRequest> request) {
  std::shared_ptr<HttpRequest> current = request;
  for (const auto& stage : chain) {
    current = co_await stage->onRequest(current);
    if (!current) co_return RequestOutcome{RequestOutcome::Kind::drop, request, {}};
  }
  if (rewrite != nullptr) {
    std::optional<std::string> target = co_await rewrite->getRedirectRule(current->domainPath());
    if (target && !target->empty()) co_return RequestOutcome{RequestOutcome::Kind::redirect, current, *target};
  }
  co_return RequestOutcome{RequestOutcome::Kind::proceed, current, {}};
}

asio::awaitable<bool> responseMayStream(const InterceptorChain& chain, const HttpRequest& request) {
  for (const auto& stage : chain) {
    if (co_await stage->holdsResponse(request)) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> requestMayStream(const InterceptorChain& chain, const HttpRequest& request) {
  for (const auto& stage : chain) {
    if (co_await stage->holdsRequest(request)) co_return false;
  }
  co_return true;
}

asio::awaitable<ResponseOutcome> runResponseStages(const InterceptorChain& chain, std::shared_ptr<HttpRequest> request,
                                                   std::shared_ptr<HttpResponse> response) {
  std::shared_ptr<HttpResponse> current = response;
  for (const auto& stage : chain) {
    current = co_await stage->onResponse(request, current);
    if (!current) co_return ResponseOutcome{ResponseOutcome::Kind::drop, response};
  }
  co_return ResponseOutcome{ResponseOutcome::Kind::proceed, current};
}

// ---- HttpProxyChannelHandler ----

asio::awaitable<void> HttpProxyChannelHandler::channelRead(std::shared_ptr<ChannelContext> ctx,
                                                           std::shared_ptr<Channel> channel, DecoderResult result) {
  if (!result.withHead && (result.stream == StreamPart::body || result.stream == StreamPart::end)) {
    continueUpload(*ctx, std::move(result));
    co_return;
  }
  auto request = std::dynamic_pointer_cast<HttpRequest>(result.message);
  if (!request) co_return;
  Handling handling(handling_);
  ctx->requestSeen.store(true, std::memory_order_relaxed);
  // A body beyond the limit: the report keeps what came within it.
  DecoderResult* upload = result.withHead ? &result : nullptr;
  if (upload) request->partial = true;
  if (ctx->noMoreRequests) {
    logDebug("{} request after one that ends the connection, not read: {}", channel->toString(), request->uri());
    co_return;
  }
  if (request->lastOnConnection) ctx->noMoreRequests = true;

  // The connection's state learns of the request.
  ctx->currentRequest = request;
  request->hostAndPort = requestTarget(*request, ctx->tunnel ? ctx->host : std::nullopt, channel->isTls());
  if (ctx->tunnel && ctx->host) ctx->host->host = request->hostAndPort->host;
  if (request->method != HttpMethod::connect && !request->processInfo) {
    // Looked up once per connection; later requests take what was found.
    if (ctx->processLookedUp)
      request->processInfo = ctx->processInfo;
    else
      co_await lookUpProcess(ctx, channel, request);
  }

  // The built-in answers come first: none of them passes a stage or reaches a listener.
  RequestFacts facts;
  facts.uri = request->uri();
  facts.requestUrl = request->requestUrl();
  facts.proxyPort = channel->localPort();
  facts.target = request->hostAndPort;
  facts.isConnect = request->method == HttpMethod::connect;
  if (facts.target && facts.target->port == facts.proxyPort) {
    facts.targetIsThisMachine = co_await isThisMachine(facts.target->host);
  }
  switch (decideRequest(facts)) {
    case RequestRoad::certificate: co_await ProxyHelper::crtDownload(channel, request, *runtime_.loop); co_return;
    case RequestRoad::local:
      if (request->path() == "/config" && ctx->reach != ClientReach::thisMachine &&
          !runtime_.loop->configuration()->lanConfigAccess) {
        // The settings hold secrets (rule header values, script texts): only this machine's
        // programs read them unless the user lets the local network do so too.
        logDebug("{} /config refused to a client from outside this machine", channel->toString());
        HttpResponse answer(HttpStatus::valueOf(403), "HTTP/1.1");
        answer.headers.add("Content-Type", "text/plain; charset=utf-8");
        answer.body = toBytes("The proxy's settings are open to this machine only\n");
        answer.request = request;
        answer.streamId = request->streamId;
        channel->writeAndClose(answer);
        co_return;
      }
      co_await ProxyHelper::localRequest(request, channel, *runtime_.loop);
      co_return;
    case RequestRoad::passThrough:
    case RequestRoad::intercept: break;
  }

  std::exception_ptr failure;
  try {
    co_await forward(ctx, channel, request, upload);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The client can still be told why its request got no answer (a failing script is the
    // script runner's to settle): 413 for a body the engine refuses, else 502 and the reason.
    if (!ctx->http2 && channel->isOpen() && !isScriptError(failure)) {
      std::optional<HttpResponse> refused;
      if (isBodyLimit(failure)) refused = refusalOf(failure);
      HttpResponse answer = refused ? std::move(*refused) : ProxyHelper::failureAnswer(request, failure);
      answer.request = request;
      channel->write(answer);
      co_await channel->flush();
    }
    co_await endWithFailure(ctx, channel, failure);
  }
}

asio::awaitable<void> HttpProxyChannelHandler::lookUpProcess(std::shared_ptr<ChannelContext> ctx,
                                                             std::shared_ptr<Channel> channel,
                                                             std::shared_ptr<HttpRequest> request) {
  // The program behind a client socket does not change: it is looked up once per connection.
  // Only clients on this machine have a program the system can name.
  if (!ctx->processLookedUp && isOwnAddress(channel->remoteSocketAddress().address)) {
    if (auto domain = request->remoteDomain()) {
      ctx->processLookedUp = true;
      const auto& peer = channel->remoteSocketAddress();
      auto found = co_await attempt(ProcessInfoUtils::getProcessByConnection(
          peer.address, peer.port, channel->localAddress(), channel->localPort(), *domain));
      if (found.failure)
        logDebug("process lookup failed: {}", errorText(found.failure));
      else if (*found.value)
        ctx->processInfo = *found.value;
    }
  }
  request->processInfo = ctx->processInfo;
}

void HttpProxyChannelHandler::send(ChannelContext& ctx, Channel& server, const std::shared_ptr<HttpRequest>& request,
                                   DecoderResult* upload) {
  if (upload == nullptr) {
    writeRequest(ctx, server, request);
    return;
  }
  writeRequestHead(ctx, server, request, upload->bytes);
  upload->bytes.clear();
  if (upload->stream != StreamPart::end) upload_ = request;
}

void HttpProxyChannelHandler::continueUpload(ChannelContext& ctx, DecoderResult part) {
  const bool last = part.stream == StreamPart::end;
  std::shared_ptr<Channel> server = ctx.serverChannel;
  // With nobody to take them (the request was refused, dropped or failed), the bytes are dropped.
  if (upload_ && server && server->isOpen()) server->writeBytes(std::move(part.bytes));
  if (last) upload_.reset();
}

asio::awaitable<void> HttpProxyChannelHandler::forward(std::shared_ptr<ChannelContext> ctx,
                                                       std::shared_ptr<Channel> channel,
                                                       std::shared_ptr<HttpRequest> request, DecoderResult* upload) {
  if (channel->error) {
    // The tunnel's target could not be reached (or not over TLS): report the failure with this
    // request, answer it with the reason, then close.
    if (!ctx->tunnelFailureReported) {
      ctx->tunnelFailureReported = true;
      ProxyHelper::exceptionHandler(*ctx, *channel, runtime_.listener.get(), request, channel->error);
    }
    if (!ctx->http2) {
      HttpResponse answer = ProxyHelper::failureAnswer(request, channel->error);
      channel->write(answer);
    }
    co_await channel->close();
    co_return;
  }

  // Decided once per request from the stores as published now: when no stage can do anything to
  // it, the request and its answer pass the stages by. A rule switched on meanwhile applies from
  // the next request.
  const bool passStages = request->method != HttpMethod::connect &&
                          stagesStandAside(*runtime_.interceptors, runtime_.loop->rewriteStage().get());
  Attempt<std::shared_ptr<Channel>> connected;
  if (auto kept = keptUpstream(*ctx, *request)) {
    connected.value = std::move(kept);
  } else {
    try {
      connected.value = co_await getRemoteChannel(ctx, channel, request, passStages);
    } catch (...) {
      connected.failure = std::current_exception();
    }
  }
  if (connected.failure) {
    if (request->method != HttpMethod::connect) std::rethrow_exception(connected.failure);
    if (isForbidden(connected.failure)) {
      // A tunnel the client may not have gets no "established": it is told why, and reported.
      ProxyHelper::exceptionHandler(*ctx, *channel, runtime_.listener.get(), request, connected.failure);
      if (!ctx->http2) {
        HttpResponse answer = ProxyHelper::failureAnswer(request, connected.failure);
        channel->write(answer);
      }
      co_await channel->close();
      co_return;
    }
    // The client is still told the tunnel stands; the failure surfaces with its next request.
    channel->error = connected.failure;
    ctx->tunnel = true;
    auto answer = connectionEstablished(request);
    channel->write(*answer);
    co_await channel->flush();
    co_return;
  }
  if (request->method == HttpMethod::connect) co_return;
  std::shared_ptr<Channel> server = *connected.value;

  if (ctx->isExempt(runtime_.loop->configuration()->hostFilter, request->hostAndPort)) {
    send(*ctx, *server, request, upload);
    co_return;
  }
  // The stages and the report read the body decoded (off the loop); the origin gets it as it came.
  if (passStages) {
    if (needsDecoding(*request)) co_await decodeOffLoop(*request, upload != nullptr);
    if (runtime_.listener) runtime_.listener->onRequest(request);
    if (!ctx->http2 && request->protocolVersion != "HTTP/1.0") request->responseStreams = true;
    send(*ctx, *server, request, upload);
    co_return;
  }
  // A body beyond the limit streams on unless a stage must see all of it.
  if (upload != nullptr && !co_await requestMayStream(*runtime_.interceptors, *request)) {
    throw ParserException("Body length exceeds 4096000");
  }
  co_await decodeOffLoop(*request, upload != nullptr);

  RequestOutcome outcome =
      co_await runRequestStages(*runtime_.interceptors, runtime_.loop->rewriteStage().get(), request);
  if (runtime_.listener) runtime_.listener->onRequest(outcome.request);
  // An HTTP/1.0 client cannot read every framing an origin may stream (chunks): its answers are
  // held and written whole, with a length.
  if (outcome.kind != RequestOutcome::Kind::drop && !ctx->http2 && outcome.request->protocolVersion != "HTTP/1.0") {
    outcome.request->responseStreams = co_await responseMayStream(*runtime_.interceptors, *outcome.request);
  }
  switch (outcome.kind) {
    case RequestOutcome::Kind::drop:
      // A stage that stopped the request may have given it a report of why (a block rule).
      if (runtime_.listener && outcome.request->response) runtime_.listener->onResponse(outcome.request->response);
      channel->closeNow();
      server->closeNow();
      break;
    case RequestOutcome::Kind::redirect:
      co_await redirect(ctx, channel, outcome.request, outcome.redirectUrl, upload);
      break;
    case RequestOutcome::Kind::proceed: send(*ctx, *server, outcome.request, upload); break;
  }
}

asio::awaitable<std::shared_ptr<Channel>> HttpProxyChannelHandler::getRemoteChannel(
    std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel, std::shared_ptr<HttpRequest> request,
    bool passStages) {
  HostAndPort target = *request->hostAndPort;

  if (ctx->serverChannel && ctx->serverChannel->isOpen()) {
    if (auto kept = keptUpstream(*ctx, *request)) co_return kept;  // a CONNECT on it gets no second answer
    // Another target on a plain connection: answers must stay in request order, so the old
    // upstream finishes what it was asked (the whole answer, its body included) before it is
    // replaced.
    auto old = ctx->serverChannel;
    while (old->isOpen() && upstreamBusy(*old)) co_await ctx->answered.wait(std::chrono::seconds(30));
    co_await old->close();
    ctx->serverChannel.reset();
  } else if (ctx->serverChannel) {
    // The upstream closed (keep-alive ended): open a new one.
    ctx->serverChannel.reset();
  }

  ctx->host = target;
  if (request->method == HttpMethod::connect) ctx->tunnel = true;

  if (ctx->remote || ctx->proxyInfo) {
    // The upstream proxy connects where it is asked: the target is checked here for a client
    // from outside this machine (direct connections check the addresses they connect to).
    if (ctx->reach != ClientReach::thisMachine && co_await namesClosedAddress(target.host)) {
      throw forbiddenTarget(target.host);
    }
    HostAndPort proxyTarget =
        ctx->remote ? *ctx->remote : HostAndPort::fromHost(ctx->proxyInfo->host, ctx->proxyInfo->port.value_or(0));
    auto server = co_await connectRemote(ctx, channel, proxyTarget);
    server->toUpstreamProxy = true;
    if (request->method == HttpMethod::connect) {
      // The upstream proxy answers the CONNECT; its answer reaches the client through the
      // server channel's handler.
      writeRequest(*ctx, *server, request);
    } else if (channel->isTls() || (target.isSsl() && !ctx->tunnel)) {
      // An https URL asked for on a plain connection goes to its origin over TLS as well.
      co_await HttpClients::connectRequest(target, server, ctx->proxyInfo.get());
      co_await HttpClients::secureSocket(*ctx, server, target.host);
    }
    co_return server;
  }

  HostAndPort connectTo = target;
  if (!passStages) {
    for (const auto& stage : *runtime_.interceptors) connectTo = co_await stage->preConnect(connectTo);
  }
  auto server = co_await connectRemote(ctx, channel, connectTo);
  if (channel->isTls() || (target.isSsl() && !ctx->tunnel)) {
    co_await HttpClients::secureSocket(*ctx, server, target.host);
  }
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
  auto server = co_await ctx->connectServerChannel(std::move(target), std::move(handler));
  proxyDecoding(*server);
  co_return server;
}

asio::awaitable<void> HttpProxyChannelHandler::redirect(std::shared_ptr<ChannelContext> ctx,
                                                        std::shared_ptr<Channel> channel,
                                                        std::shared_ptr<HttpRequest> request, std::string redirectUrl,
                                                        DecoderResult* upload) {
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
    old->closeNow();
  }
  auto server = co_await HttpClients::connect(urlText, handler, ctx);
  proxyDecoding(*server);
  ctx->host = HostAndPort::of(urlText);
  send(*ctx, *server, request, upload);
}

asio::awaitable<void> HttpProxyChannelHandler::channelInactive(std::shared_ptr<ChannelContext> ctx,
                                                               std::shared_ptr<Channel> channel) {
  // The client's end ends its exchanges: what is already queued for it goes out, and the upstream
  // connection is closed, so nothing goes on downloading for nobody.
  co_await channel->flush();
  if (auto server = ctx->serverChannel) {
    endStreamOf(*server);
    server->closeNow();
  }
  if (channel->error && !ctx->tunnelFailureReported) {
    // The tunnel failed and the client left before asking anything: the failure is still reported.
    ctx->tunnelFailureReported = true;
    ProxyHelper::exceptionHandler(*ctx, *channel, runtime_.listener.get(), ctx->currentRequest, channel->error);
  }
}

asio::awaitable<void> HttpProxyChannelHandler::exceptionCaught(std::shared_ptr<ChannelContext> ctx,
                                                               std::shared_ptr<Channel> channel,
                                                               std::exception_ptr error) {
  // A request that cannot be read is answered before the connection closes, unless an earlier
  // exchange of the connection is still owed its answer (it would come after this one).
  if (channel->isOpen() && !ctx->http2 && ctx->pendingRequests() == 0 &&
      !(ctx->serverChannel && upstreamBusy(*ctx->serverChannel))) {
    if (auto answer = refusalOf(error)) {
      channel->write(*answer);
      co_await channel->close();
    }
  }
  co_await endWithFailure(ctx, channel, error);
}

asio::awaitable<void> HttpProxyChannelHandler::endWithFailure(std::shared_ptr<ChannelContext> ctx,
                                                              std::shared_ptr<Channel> channel,
                                                              std::exception_ptr error) {
  channel->closeNow();
  bool streamed = false;
  if (auto server = ctx->serverChannel) {
    streamed = endStreamOf(*server);
    server->closeNow();
  }
  // A response that was streaming is reported with what came, not as a failure besides.
  if (!streamed) ProxyHelper::exceptionHandler(*ctx, *channel, runtime_.listener.get(), ctx->currentRequest, error);
  co_return;
}

}  // namespace lumiqo
