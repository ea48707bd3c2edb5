// HttpResponseProxyHandler: the origin's answers on their way back to the client.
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
  server->pipeline().handle(
      raw, raw, std::make_shared<WebSocketChannelHandler>(client, response, deflate.serverNoContextTakeover));
  std::shared_ptr<HttpMessage> requestMessage = request;
  client->pipeline().handle(
      raw, raw, std::make_shared<WebSocketChannelHandler>(server, requestMessage, deflate.clientNoContextTakeover));
  // Bytes the client sent right after its upgrade request are frames too.
  ByteBuf& pending = client->pipeline().buffer();
  if (pending.isReadable()) {
    DecoderResult chunk = raw->decode(pending);
    pending.clear();
    auto handler = client->pipeline().handler();
    co_await handler->channelRead(ctx, client, std::move(chunk));
  }
}

// The answer a client can read for a response whose script failed: the listeners see the
// negative status, the client gets 502 with the same reason phrase, headers and body.
HttpResponse forClient(const HttpResponse& failed) {
  HttpResponse out(HttpStatus{502, failed.status.reasonPhrase}, failed.protocolVersion);
  out.headers = failed.headers;
  out.body = failed.body;
  out.request = failed.request;
  out.streamId = failed.streamId;
  return out;
}

// Writes a response on the client leg with the engine's own Connection field. True when the
// client connection ends after it: the client or the origin asked for that.
bool writeToClient(Channel& client, HttpResponse& response, const HttpRequest* request, bool http2) {
  // An upstream proxy's answer to CONNECT opens a tunnel: it is passed on as it is.
  if (http2 || response.streamId || (request != nullptr && request->method == HttpMethod::connect)) {
    client.write(response);
    return false;
  }
  const bool last = (request != nullptr && closesAfter(*request)) || endsConnection(response);
  WireView wire(response);
  prepareHeadersForNextLeg(wire.headers(), last, false, false);
  client.write(response);
  return last;
}

}  // namespace

// A response on its way to the client in parts. It is reported once: when its body is complete,
// when the body limit has passed, one second after its head, or when the client goes away,
// whichever comes first, with the body that had come by then. An upstream that fails before that
// fails the exchange instead (reported as any failure is).
struct HttpResponseProxyHandler::Stream {
  explicit Stream(const asio::any_io_executor& executor) : timer(executor) {}

  void report(bool partial) {
    if (reported) return;
    reported = true;
    timer.cancel();
    response->partial = partial;
    if (!listener) return;
    if (!needsDecoding(*response)) {
      listener->onResponse(response);
      return;
    }
    // What came of a coded body is decoded for the report off the loop, as far as it goes; the
    // stream goes on meanwhile.
    std::shared_ptr<HttpResponse> shown = response->detachedCopy(false);
    std::shared_ptr<HttpRequest> asked = request ? request : response->request.lock();
    shown->request = asked;
    asio::co_spawn(timer.get_executor(), reportDecoded(listener, std::move(asked), std::move(shown)),
                   [](std::exception_ptr e) {
                     if (e) logWarn("a streamed answer could not be reported: {}", errorText(e));
                   });
  }

  // `asked` keeps the request (which the report names) until the report is made.
  static asio::awaitable<void> reportDecoded(std::shared_ptr<CombinedEventListener> listener,
                                             std::shared_ptr<HttpRequest> asked, std::shared_ptr<HttpResponse> shown) {
    co_await decodeOffLoop(*shown, true);
    (void)asked;
    listener->onResponse(shown);
  }

  std::shared_ptr<HttpRequest> request;
  std::shared_ptr<HttpResponse> response;
  std::shared_ptr<CombinedEventListener> listener;
  asio::steady_timer timer;
  bool reported = false;
  bool untilClose = false;        // the body ends with the upstream's close, so must the client's
  bool lastOnConnection = false;  // the client or the origin asked to close after this exchange
};

namespace {

// A body that is still coming is reported one second after its head if it has not ended by
// then. Only such a body arms the stream's timer; a plain completion handler, no coroutine.
void reportWhenDue(const std::shared_ptr<HttpResponseProxyHandler::Stream>& stream) {
  stream->timer.expires_after(std::chrono::seconds(1));
  stream->timer.async_wait([stream](const std::error_code& ec) {
    if (!ec) stream->report(true);
  });
}

}  // namespace

bool HttpResponseProxyHandler::endStream() {
  if (!stream_) return false;
  std::shared_ptr<Stream> stream = std::move(stream_);
  stream->report(true);
  return true;
}

bool HttpResponseProxyHandler::streamReportedBeforeFailure() {
  if (!stream_) return false;
  std::shared_ptr<Stream> stream = std::move(stream_);
  if (stream->reported) return true;
  stream->reported = true;
  stream->timer.cancel();
  return false;
}

Bytes HttpResponseProxyHandler::startStream(Channel& server, std::shared_ptr<HttpRequest> request,
                                            std::shared_ptr<HttpResponse> response, const Bytes& firstBytes) {
  auto stream = std::make_shared<Stream>(server.executor());
  stream->request = std::move(request);
  stream->response = response;
  stream->listener = runtime_.listener;
  try {
    stream->untilClose = BodyFraming::of(response->headers, true).kind == BodyFraming::Kind::untilClose;
  } catch (const std::exception&) {
    stream->untilClose = true;  // the decoder read it; this cannot fail
  }
  stream_ = stream;
  // The head goes on the client leg as a held response's does: the engine's own Connection field,
  // no hop-by-hop field of the origin's.
  stream->lastOnConnection = (stream->request && closesAfter(*stream->request)) || endsConnection(*response);
  static const HttpResponseCodec headCodec;
  Bytes head;
  {
    WireView wire(*response);
    prepareHeadersForNextLeg(wire.headers(), stream->lastOnConnection || stream->untilClose, false, false);
    // The body goes on in its transfer coding: a length beside it is dropped, as it never
    // describes the body then.
    if (wire.headers().contains("Transfer-Encoding")) wire.headers().remove("Content-Length");
    head = encodeHeadAsIs(headCodec, *response, firstBytes.size());
  }
  head.insert(head.end(), firstBytes.begin(), firstBytes.end());
  return head;
}

asio::awaitable<void> HttpResponseProxyHandler::continueStream(std::shared_ptr<ChannelContext> ctx,
                                                               std::shared_ptr<Channel> channel, DecoderResult result) {
  std::shared_ptr<Stream> stream = stream_;
  const bool last = result.stream == StreamPart::end;
  auto client = clientChannel_.lock();
  if (!client || !client->isOpen()) {
    // Nobody takes the rest: the exchange is reported with what came and the upstream let go.
    stream_.reset();
    if (stream) stream->report(!last || result.bodyCut);
    channel->closeNow();
    co_return;
  }
  // A complete body is reported before the client has its end, as a held response is.
  if (last && stream) stream->report(result.bodyCut);
  client->writeBytes(std::move(result.bytes));
  if (!stream) co_return;
  if (!last) {
    if (result.bodyCut) stream->report(true);
    co_return;
  }
  co_await finishStream(*ctx, std::move(client), result.bodyCut);
}

bool HttpResponseProxyHandler::endFinishedStream(ChannelContext& ctx, bool bodyCut) {
  std::shared_ptr<Stream> stream = std::move(stream_);
  ctx.answered.notify();
  if (!stream) return false;
  stream->report(bodyCut);
  if (!ctx.http2 && stream->request == ctx.currentRequest && ctx.pendingRequests() == 0) ctx.currentRequest.reset();
  return stream->untilClose || stream->lastOnConnection;
}

asio::awaitable<void> HttpResponseProxyHandler::finishStream(ChannelContext& ctx, std::shared_ptr<Channel> client,
                                                             bool bodyCut) {
  if (endFinishedStream(ctx, bodyCut)) co_await client->close();
}

asio::awaitable<void> HttpResponseProxyHandler::channelRead(std::shared_ptr<ChannelContext> ctx,
                                                            std::shared_ptr<Channel> channel, DecoderResult result) {
  if (!result.withHead && (result.stream == StreamPart::body || result.stream == StreamPart::end)) {
    co_await continueStream(std::move(ctx), std::move(channel), std::move(result));
    co_return;
  }
  auto response = std::dynamic_pointer_cast<HttpResponse>(result.message);
  if (!response) co_return;
  auto client = clientChannel_.lock();
  if (!client || !client->isOpen()) {
    co_await channel->close();
    co_return;
  }
  // While it is handled, a request for another target waits for this upstream (in order).
  handling_ = true;
  std::exception_ptr failure;
  try {
    co_await handleResponse(ctx, channel, client, response, std::move(result));
  } catch (...) {
    failure = std::current_exception();
  }
  handling_ = false;
  ctx->answered.notify();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> HttpResponseProxyHandler::handleResponse(std::shared_ptr<ChannelContext> ctx,
                                                               std::shared_ptr<Channel> channel,
                                                               std::shared_ptr<Channel> client,
                                                               std::shared_ptr<HttpResponse> response,
                                                               DecoderResult result) {
  // The decoder paired the response with its request (by order, or by stream for HTTP/2).
  std::shared_ptr<HttpRequest> request = response->request.lock();
  if (!request) {
    request = ctx->currentRequest;
    if (request) {
      response->request = request;
      response->requestId = request->requestId;
    }
  }
  const int code = response->status.code;
  if (code >= 100 && code < 200 && code != 101) {
    // Interim answers go to the client as they are and are not reported.
    client->write(*response);
    co_return;
  }
  ctx->answered.notify();

  if (code == 101) {
    // Only an upgrade the client asked for switches the connection, and then to that target for
    // good; any other 101 would make every later byte of the connection go to this upstream.
    if (request && isWebSocketUpgradeRequest(*request) && isUpgradeToWebSocket(*response)) {
      co_await switchToWebSocket(ctx, channel, client, request, response, runtime_.listener.get());
      co_return;
    }
    auto error = std::make_exception_ptr(
        ParseException("Switching Protocols (101) from the origin, which was not asked to upgrade to it"));
    co_await failExchange(ctx, channel, request, error);
    co_return;
  }
  if (request) request->response = response;
  if (result.withHead) {
    // No stage needs this body: it goes on as it comes.
    Bytes first = startStream(*channel, request, response, result.bytes);
    const bool whole = result.stream == StreamPart::end;
    if (whole || result.bodyCut)
      stream_->report(!whole || result.bodyCut);
    else
      reportWhenDue(stream_);
    client->writeBytes(std::move(first));
    // A keep-alive answer ends here without a coroutine of its own.
    if (whole && endFinishedStream(*ctx, result.bodyCut)) co_await client->close();
    co_return;
  }

  const bool intercepted =
      !ctx->isExempt(runtime_.loop->configuration()->hostFilter, request ? request->hostAndPort : std::nullopt) &&
      (!request || request->method != HttpMethod::connect);
  std::shared_ptr<HttpResponse> current = response;
  if (intercepted) {
    // The stages and the report read the body decoded (off the loop); unless a stage replaces
    // it, the client gets it as it came.
    if (needsDecoding(*response)) co_await decodeOffLoop(*response);
    ResponseOutcome outcome{ResponseOutcome::Kind::proceed, response};
    if (!stagesStandAside(*runtime_.interceptors, runtime_.loop->rewriteStage().get())) {
      outcome = co_await runResponseStages(*runtime_.interceptors, request, response);
    }
    if (runtime_.listener) runtime_.listener->onResponse(outcome.response);
    if (outcome.kind == ResponseOutcome::Kind::drop) {
      // A dropped response ends the exchange: the client is not left waiting.
      channel->closeNow();
      client->closeNow();
      co_return;
    }
    current = outcome.response;
  }
  bool last = false;
  if (current->status.code < 0) {
    HttpResponse readable = forClient(*current);
    last = writeToClient(*client, readable, request.get(), ctx->http2 != nullptr);
  } else {
    last = writeToClient(*client, *current, request.get(), ctx->http2 != nullptr);
  }
  if (last) {
    // The connection ends with this exchange: the client reads to its end at once, and the
    // upstream connection, which serves this client only, goes with it.
    co_await client->flush();
    client->closeNow();
    channel->closeNow();
    co_return;
  }
  // The exchange is over: an idle connection keeps no finished exchange (listeners keep theirs),
  // and a later failure is not taken for this request's.
  if (!ctx->http2 && request == ctx->currentRequest && ctx->pendingRequests() == 0) ctx->currentRequest.reset();
}

asio::awaitable<void> HttpResponseProxyHandler::channelInactive(std::shared_ptr<ChannelContext> ctx,
                                                                std::shared_ptr<Channel> channel) {
  ctx->answered.notify();
  if (stream_ && stream_->reported) {
    // The upstream ended within a streamed body already reported: the client gets what came
    // and its end.
    streamReportedBeforeFailure();
    channel->closeNow();
    if (auto client = clientChannel_.lock()) co_await client->close();
    co_return;
  }
  if (ctx->http2) {
    // The streams of an HTTP/2 connection cannot move to a new upstream connection.
    channel->closeNow();
    if (auto client = clientChannel_.lock()) co_await client->close();
    co_return;
  }
  auto* decoder = responseDecoderOf(*channel);
  if (stream_ || (decoder && decoder->awaitingAnswer())) {
    // The upstream went away in the middle of an exchange (before an answer, or within one):
    // that exchange failed, as when the connection is reset.
    logDebug("{} closed before its answer was complete", channel->toString());
    auto error = std::make_exception_ptr(
        SocketException("SocketException: Connection closed by the server before the response was complete",
                        "Connection closed before the response was complete"));
    co_await exceptionCaught(ctx, channel, error);
    co_return;
  }
  channel->closeNow();
}

asio::awaitable<void> HttpResponseProxyHandler::exceptionCaught(std::shared_ptr<ChannelContext> ctx,
                                                                std::shared_ptr<Channel> channel,
                                                                std::exception_ptr error) {
  // A response that cannot be read (or a failing response stage) fails that exchange.
  auto* decoder = responseDecoderOf(*channel);
  std::shared_ptr<HttpRequest> request = decoder ? decoder->requestUnderWay() : nullptr;
  if (!request) request = ctx->currentRequest;
  co_await failExchange(std::move(ctx), std::move(channel), std::move(request), error);
}

asio::awaitable<void> HttpResponseProxyHandler::failExchange(std::shared_ptr<ChannelContext> ctx,
                                                             std::shared_ptr<Channel> channel,
                                                             std::shared_ptr<HttpRequest> request,
                                                             std::exception_ptr error) {
  channel->closeNow();
  ctx->answered.notify();
  auto client = clientChannel_.lock();
  const bool headSent = stream_ != nullptr;
  if (streamReportedBeforeFailure()) {
    // A streamed response reported already: the client gets what came and its end.
    if (client) co_await client->close();
    co_return;
  }
  if (!client) co_return;
  if (!headSent && request && client->isOpen() && !ctx->http2) {
    // Nothing of an answer went out yet: the client learns why there is none.
    HttpResponse answer = ProxyHelper::failureAnswer(request, error);
    client->write(answer);
    ProxyHelper::exceptionHandler(*ctx, *client, runtime_.listener.get(), request, error);
    co_await client->close();
    co_return;
  }
  client->closeNow();
  ProxyHelper::exceptionHandler(*ctx, *client, runtime_.listener.get(), request, error);
}

}  // namespace lumiqo
