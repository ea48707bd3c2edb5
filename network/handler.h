// The two handlers that carry every decoded HTTP message through the engine: one on each client
// channel (requests: built-in answers, upstream connection, CONNECT, request stages, listeners,
// redirects) and one on each server channel it opens (responses: stages, listeners, the write
// back to the client, the WebSocket switch).
#pragma once

#include <memory>
#include <vector>

#include "network/combined_listener.h"
#include "network/channel.h"
#include "network/components/interceptor.h"
#include "network/engine_services.h"

namespace lumiqo {

class Configuration;

using InterceptorChain = std::vector<std::shared_ptr<Interceptor>>;

// What the handlers need of the server that accepted the connection.
struct ProxyRuntime {
  std::shared_ptr<CombinedEventListener> listener;
  std::shared_ptr<const InterceptorChain> interceptors;
  // The engine as the connection's loop sees it.
  std::shared_ptr<LoopServices> loop;
};

class RequestRewriteInterceptor;

// How the request stages ended for one request.
struct RequestOutcome {
  enum class Kind { proceed, drop, redirect };
  Kind kind = Kind::proceed;
  // proceed, redirect: the request as the last stage returned it; drop: the request that entered
  // the chain (with whatever earlier stages changed in it).
  std::shared_ptr<HttpRequest> request;
  std::string redirectUrl;  // redirect: where the request goes instead
};

// How the response stages ended for one response.
struct ResponseOutcome {
  enum class Kind { proceed, drop };
  Kind kind = Kind::proceed;
  // proceed: the response as the last stage returned it; drop: the one that entered the chain.
  std::shared_ptr<HttpResponse> response;
};

// The connection's upstream when `request` goes where it leads (the same target, a tunnel, the
// upstream proxy), else nullptr: a new one is needed.
std::shared_ptr<Channel> keptUpstream(const ChannelContext& ctx, const HttpRequest& request);
// True when every stage of `chain` and `rewrite` (if any) stands aside (Interceptor::standsAside).
bool stagesStandAside(const InterceptorChain& chain, Interceptor* rewrite);
// Runs a request through the stages in order, then asks the rewrite stage for a redirect.
asio::awaitable<RequestOutcome> runRequestStages(const InterceptorChain& chain, RequestRewriteInterceptor* rewrite,
                                                 std::shared_ptr<HttpRequest> request);
// True when no stage holds the whole response to `request`: its body may stream to the client.
asio::awaitable<bool> responseMayStream(const InterceptorChain& chain, const HttpRequest& request);
// True when no stage holds the whole body of `request`: a body beyond the limit may stream.
asio::awaitable<bool> requestMayStream(const InterceptorChain& chain, const HttpRequest& request);
// Runs a response through the stages in order.
asio::awaitable<ResponseOutcome> runResponseStages(const InterceptorChain& chain, std::shared_ptr<HttpRequest> request,
                                                   std::shared_ptr<HttpResponse> response);

class HttpProxyChannelHandler final : public ChannelHandler {
 public:
  explicit HttpProxyChannelHandler(ProxyRuntime runtime) : runtime_(std::move(runtime)) {}

  asio::awaitable<void> channelRead(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                    DecoderResult result) override;
  asio::awaitable<void> channelInactive(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel) override;
  asio::awaitable<void> exceptionCaught(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                        std::exception_ptr error) override;
  // While a request is handled (stages, connecting, writing) or its body streams upstream.
  bool busy() const override { return handling_ > 0 || upload_ != nullptr; }

 private:
  // The client program, looked up once per connection (clients on this machine only).
  asio::awaitable<void> lookUpProcess(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                      std::shared_ptr<HttpRequest> request);
  // `upload`: the head part of a request whose body streams (it passed the limit), else nullptr.
  asio::awaitable<void> forward(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                std::shared_ptr<HttpRequest> request, DecoderResult* upload);
  // Writes the request upstream: whole, or its head and the body that came so far.
  void send(ChannelContext& ctx, Channel& server, const std::shared_ptr<HttpRequest>& request, DecoderResult* upload);
  // A later part of the streaming body.
  void continueUpload(ChannelContext& ctx, DecoderResult part);
  // `passStages`: the request passes the stages by (no stage is asked where to connect).
  asio::awaitable<std::shared_ptr<Channel>> getRemoteChannel(std::shared_ptr<ChannelContext> ctx,
                                                             std::shared_ptr<Channel> channel,
                                                             std::shared_ptr<HttpRequest> request, bool passStages);
  asio::awaitable<std::shared_ptr<Channel>> connectRemote(std::shared_ptr<ChannelContext> ctx,
                                                          std::shared_ptr<Channel> channel, HostAndPort target);
  asio::awaitable<void> redirect(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                 std::shared_ptr<HttpRequest> request, std::string redirectUrl, DecoderResult* upload);
  // Closes the client connection (and its upstream) and reports the failure.
  asio::awaitable<void> endWithFailure(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                       std::exception_ptr error);

  ProxyRuntime runtime_;
  // The request whose body is on its way upstream in parts, if any.
  std::shared_ptr<HttpRequest> upload_;
  int handling_ = 0;
};

class HttpResponseProxyHandler final : public ChannelHandler {
 public:
  HttpResponseProxyHandler(std::weak_ptr<Channel> clientChannel, ProxyRuntime runtime)
      : clientChannel_(std::move(clientChannel)), runtime_(std::move(runtime)) {}

  asio::awaitable<void> channelRead(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                    DecoderResult result) override;
  asio::awaitable<void> channelInactive(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel) override;
  asio::awaitable<void> exceptionCaught(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                        std::exception_ptr error) override;

  // Ends the response that is streaming to the client, if one is: it is reported (once) with
  // what came. True when there was one.
  bool endStream();
  // True while a response is being handled or its body is on its way to the client.
  bool busy() const override { return handling_ || stream_ != nullptr; }
  struct Stream;

 private:
  // The upstream failed within a streamed body: true when the stream was reported already, so
  // nothing more is said of it; false when no stream was under way or it was not reported yet,
  // so that the failure is its one report.
  bool streamReportedBeforeFailure();
  // A response whose body goes to the client as it arrives, the rest in parts: the bytes of its
  // head and of the body's first part, for the client.
  Bytes startStream(Channel& server, std::shared_ptr<HttpRequest> request, std::shared_ptr<HttpResponse> response,
                    const Bytes& firstBytes);
  asio::awaitable<void> continueStream(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                       DecoderResult result);
  // The streamed body is complete: its report, unless it was reported already.
  asio::awaitable<void> finishStream(ChannelContext& ctx, std::shared_ptr<Channel> client, bool bodyCut);
  // The same without the close: true when the client connection is to close now.
  bool endFinishedStream(ChannelContext& ctx, bool bodyCut);
  asio::awaitable<void> handleResponse(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                       std::shared_ptr<Channel> client, std::shared_ptr<HttpResponse> response,
                                       DecoderResult result);
  // The exchange of `request` failed on the upstream side: the upstream is let go, the client
  // is answered 502 with a Proxy-Status (unless the answer's head is out already: then it only
  // gets its end) and the failure is reported once.
  asio::awaitable<void> failExchange(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                     std::shared_ptr<HttpRequest> request, std::exception_ptr error);

  std::weak_ptr<Channel> clientChannel_;
  ProxyRuntime runtime_;
  std::shared_ptr<Stream> stream_;
  bool handling_ = false;
};

// The frames a WebSocket message keeps: at most kMaxKeptFrames, with at most kMaxKeptFrameBytes
// of payload; beyond either, the oldest quarter goes at once and is counted in framesDropped.
// `keptBytes` is the payload the message keeps, kept up to date here.
inline constexpr std::size_t kMaxKeptFrames = 10000;
inline constexpr std::size_t kMaxKeptFrameBytes = 16u << 20;
void keepFrame(HttpMessage& message, WebSocketFrame frame, std::size_t& keptBytes);

// Relays the bytes of an upgraded WebSocket connection and records its frames on `message`
// (within the budget of keepFrame; each frame is reported as it passes).
class WebSocketChannelHandler final : public ChannelHandler {
 public:
  WebSocketChannelHandler(std::weak_ptr<Channel> peer, std::shared_ptr<HttpMessage> message, bool noContextTakeover);
  ~WebSocketChannelHandler() override;
  asio::awaitable<void> channelRead(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                    DecoderResult result) override;
  asio::awaitable<void> channelInactive(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel) override;
  bool isRelay() const override { return true; }

 private:
  struct Recorder;
  std::weak_ptr<Channel> peer_;
  std::shared_ptr<HttpMessage> message_;
  std::unique_ptr<Recorder> recorder_;
  std::size_t keptBytes_ = 0;
};

// Writes a request on a server channel; its response decoder queues it, to pair the answer with it.
void writeRequest(ChannelContext& ctx, Channel& server, const std::shared_ptr<HttpRequest>& request);
// The same for a request whose body streams: its head as it came (framing fields included) and
// `body`, the body's wire bytes that came with it.
void writeRequestHead(ChannelContext& ctx, Channel& server, const std::shared_ptr<HttpRequest>& request, ByteView body);
class WireView;
// The request as the next hop gets it: the origin form for an origin (directly or in a tunnel),
// the absolute form and the engine's own credentials for an upstream HTTP proxy; hop-by-hop
// fields replaced by the engine's own Connection; one Host.
void writeForNextHop(const ChannelContext& ctx, const Channel& server, const HttpRequest& request, WireView& wire);

// The time-outs of a client connection, run on its loop by the server's sweep: a request head not
// complete within requestHeadTimeout is answered 408 and the connection closed; an origin that
// has not begun its answer originResponseTimeout after the last byte either side read fails the
// exchange (504); a connection with nothing under way and nothing read for idleClientTimeout is
// closed (a relay or WebSocket counts as under way while bytes move). With `evictIfIdle` an
// idle HTTP connection is closed now (descriptors ran short). Sets the context's nextCheck.
// The TLS connection to the origin of an intercepted HTTP/1.1 client that has read nothing either
// way for idleUpstreamTimeout is closed as well; the client's next request opens it again.
asio::awaitable<void> checkConnection(std::shared_ptr<ChannelContext> ctx, bool evictIfIdle);

// True when the host text names this machine (see isThisMachineLiteral).
bool isOwnAddress(const std::string& host);

}  // namespace lumiqo
