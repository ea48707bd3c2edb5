// Channels and their pipelines.
//
// A Channel owns one connection's byte transport, an ordered write queue and a pipeline: the
// receive buffer, the decoder, the encoder and the handler that gets each decoded message. The
// two channels of one proxied connection (towards the client and towards the server) share a
// ChannelContext with the connection's state.
//
// Each channel has one read loop (see Network): read, route or decode, hand the data on, read
// again; the work of one connection therefore happens in order. Writes are queued and written in
// order by one writer; a reader pauses while its peer's queue is long (back-pressure).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "network/client_reach.h"
#include "network/http/codec.h"
#include "network/http/host_port.h"
#include "network/http/http_message.h"
#include "network/transport/transport.h"
#include "base/async.h"
#include "base/async_signal.h"
#include "base/byte_buf.h"

namespace lumiqo {

class Channel;
class ChannelContext;
class CombinedEventListener;
class HostFilter;
class LoopServices;
class Http2Connection;
struct ProxyInfo;

// A reader waits while its peer has more than this queued for writing.
inline constexpr std::size_t kWriteHighWater = 1024u * 1024u;

class ChannelHandler {
 public:
  virtual ~ChannelHandler() = default;
  // One decoded message (or, for raw handlers, one chunk of bytes in result.bytes).
  virtual asio::awaitable<void> channelRead(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                            DecoderResult result) = 0;
  // The channel's peer ended its stream.
  virtual asio::awaitable<void> channelInactive(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel);
  // A failure while reading or handling data of the channel. The default closes the channel.
  virtual asio::awaitable<void> exceptionCaught(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                                std::exception_ptr error);
  virtual bool isRelay() const { return false; }
  // True while the handler is at work on what it was handed (a request on its way, an answer
  // streaming): the connection is not idle then.
  virtual bool busy() const { return false; }
  // A relay that hands a chunk on without waiting takes it here, before the read buffer it
  // lies in is used again; false: it needs channelRead.
  virtual bool relayNow(Channel&, ByteView) { return false; }
};

class ChannelPipeline {
 public:
  void handle(std::shared_ptr<Codec> decoder, std::shared_ptr<Codec> encoder, std::shared_ptr<ChannelHandler> handler);
  Codec* decoder() const { return decoder_.get(); }
  Codec* encoder() const { return encoder_.get(); }
  const std::shared_ptr<Codec>& decoderShared() const { return decoder_; }
  const std::shared_ptr<Codec>& encoderShared() const { return encoder_; }
  const std::shared_ptr<ChannelHandler>& handler() const { return handler_; }
  ByteBuf& buffer() { return buffer_; }

  // Buffers a chunk, decodes every complete message in it and hands each to the handler, in order.
  asio::awaitable<void> channelRead(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                    ByteView data);
  // The peer ended its stream: completes a message that runs to the end of the stream, then tells the handler.
  asio::awaitable<void> channelInactive(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel);
  asio::awaitable<void> exceptionCaught(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                        std::exception_ptr error);

  // Turns both channels into raw relays to each other and passes on everything buffered on
  // either side (a tunnel whose target is relayed untouched; nothing else is ever relayed raw).
  static asio::awaitable<void> relay(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                     std::shared_ptr<Channel> peer);

 private:
  std::shared_ptr<Codec> decoder_;
  std::shared_ptr<Codec> encoder_;
  std::shared_ptr<ChannelHandler> handler_;
  ByteBuf buffer_;
};

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  Channel(asio::any_io_executor executor, std::unique_ptr<Transport> transport);
  ~Channel();

  const std::string& id() const { return idText_; }
  std::string toString() const;
  ChannelPipeline& pipeline() { return pipeline_; }
  Transport& transport() { return *transport_; }
  // Replaces the transport (a TLS upgrade); the old one is handed to the caller's new one.
  std::unique_ptr<Transport> takeTransport() { return std::move(transport_); }
  void setTransport(std::unique_ptr<Transport> transport) { transport_ = std::move(transport); }
  bool isTls() const { return transport_ && transport_->isTls(); }
  std::optional<std::string> selectedProtocol() const {
    return transport_ ? transport_->selectedProtocol() : std::nullopt;
  }
  const InetSocketAddress& remoteSocketAddress() const { return remote_; }
  int localPort() const { return localPort_; }
  const std::string& localAddress() const { return localAddress_; }
  const asio::any_io_executor& executor() const { return executor_; }

  bool isOpen() const { return open_; }
  // The failure of the connect that a CONNECT asked for.
  std::exception_ptr error;
  // True once the engine terminated this client connection's TLS: data goes straight to the pipeline.
  bool tlsTerminated = false;
  // True for a server channel that goes to an upstream HTTP proxy (not through a tunnel of it).
  bool toUpstreamProxy = false;

  // Queues bytes for writing, in order. Never fails; does nothing once the channel is closed.
  void writeBytes(Bytes bytes);
  // The same for bytes the caller keeps: what the socket does not take at once is copied.
  void writeBytes(ByteView bytes);
  // Encodes with the pipeline's encoder and queues the bytes. Encoding errors reach the caller.
  void write(HttpMessage& message);
  // Waits until everything queued so far has been written (or the channel closed).
  asio::awaitable<void> flush();
  std::size_t queuedBytes() const { return queuedBytes_; }
  // Waits while more than `limit` bytes are queued.
  asio::awaitable<void> waitWritable(std::size_t limit = kWriteHighWater);

  // Waits up to 1.5 s for queued writes, then closes the transport in both directions.
  asio::awaitable<void> close();
  // Closes without waiting for anything.
  void closeNow();
  // Queues the message and closes once it is written.
  void writeAndClose(HttpMessage& message);

  // Wakes when the channel closes.
  AsyncSignal& closedSignal() { return closed_; }
  // Called once when the channel closes, however it closes (a client channel closes its upstream
  // connection with it).
  void onClosed(std::function<void()> hook) { closedHook_ = std::move(hook); }

  // Replaces the transport in place (a TLS upgrade): waits for queued writes, calls off the read
  // loop's pending read and parks the loop until endUpgrade(); meanwhile nothing is written.
  asio::awaitable<void> beginUpgrade();
  void endUpgrade();
  bool upgrading() const { return upgrading_; }
  // Parks the caller (the read loop) while an upgrade is under way.
  asio::awaitable<void> waitUpgrade();

 private:
  asio::awaitable<void> writer();
  // Hands the bytes to the socket at once when nothing is on its way. How many it took, or
  // nothing when there is nothing left to queue: all sent, nothing to send, or the channel is
  // closed (a failed write closes it).
  std::optional<std::size_t> sendAtOnce(ByteView bytes);
  // Queues what the socket did not take and makes sure a writer runs for it.
  void queueRest(Bytes rest);

  asio::any_io_executor executor_;
  std::unique_ptr<Transport> transport_;
  ChannelPipeline pipeline_;
  std::string idText_;
  InetSocketAddress remote_;
  int localPort_ = 0;
  std::string localAddress_;
  bool open_ = true;
  bool upgrading_ = false;
  AsyncSignal upgraded_;

  std::function<void()> closedHook_;
  void markClosed();

  std::vector<Bytes> queue_;  // oldest first
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  AsyncSignal drained_;  // notified whenever the queue shrinks
  AsyncSignal closed_;
};

// The shared state of one proxied connection.
class ChannelContext : public std::enable_shared_from_this<ChannelContext> {
 public:
  std::shared_ptr<Channel> clientChannel;
  std::shared_ptr<Channel> serverChannel;
  std::shared_ptr<CombinedEventListener> listener;
  // The engine as the connection's loop sees it (nullptr for the engine's own single requests).
  std::shared_ptr<LoopServices> loop;

  std::optional<HostAndPort> host;              // the connection's target ("HOST")
  std::optional<HostAndPort> remote;            // upstream proxy relayed without capture ("REMOTE")
  std::shared_ptr<ProxyInfo> proxyInfo;         // enabled upstream proxy ("PROXY_INFO")
  std::optional<std::string> domain;            // host name of a TLS interception ("DOMAIN")
  std::shared_ptr<HttpRequest> currentRequest;  // the latest request decoded ("REQUEST")
  std::shared_ptr<ProcessInfo> processInfo;     // the client program ("PROCESS_INFO")
  bool processLookedUp = false;                 // the lookup ran for this connection
  bool tunnelFailureReported = false;           // the client channel's `error` was reported
  // Where the client connects from: a client from outside this machine may not reach its loopback
  // or link-local addresses (the connections made for it refuse them).
  ClientReach reach = ClientReach::thisMachine;
  // Read by the server's sweep from its own thread (see clockMillis): the last read on either
  // channel, the start of a client's request head that is not complete yet (0: none), and when
  // the sweep is to look at the connection again.
  std::atomic<std::int64_t> lastRead{0};
  std::atomic<std::int64_t> headSince{0};
  std::atomic<std::int64_t> nextCheck{0};
  // A request came on the connection (one that never sends one is closed after the head time-out,
  // and is the first to go when descriptors run short).
  std::atomic<bool> requestSeen{false};
  // Milliseconds of the steady clock.
  static std::int64_t clockMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // A request asked to end the connection after its answer (HttpRequest::lastOnConnection):
  // whatever the client sends after it is not read as requests.
  bool noMoreRequests = false;
  // True once the connection's target is fixed by a CONNECT or a TLS interception: every
  // request goes to it. Plain proxy connections route each request by its own target.
  bool tunnel = false;
  // The start of a ClientHello that continues in the next read.
  Bytes pendingHello;
  // Both legs speak HTTP/2 (the real server negotiated "h2"): the streams of the connection.
  std::shared_ptr<Http2Connection> http2;
  // Wakes whenever an upstream answer was paired with its request or the upstream closed.
  AsyncSignal answered;

  // The other channel of the pair, or nullptr.
  std::shared_ptr<Channel> peerOf(const Channel& channel) const;
  bool isClient(const Channel& channel) const { return clientChannel.get() == &channel; }

  // Requests written to the server channel and not answered yet, and the oldest of them.
  std::size_t pendingRequests() const;
  std::shared_ptr<HttpRequest> oldestPending() const;
  // The request a failure on this connection is reported with: the oldest one not answered,
  // else the latest one decoded.
  std::shared_ptr<HttpRequest> requestUnderWay() const;

  // Whether the host filter exempts `target`; decided once per target of the connection.
  bool isExempt(const HostFilter& filter, const std::optional<HostAndPort>& target);

 private:
  std::optional<std::string> exemptHost_;
  bool exempt_ = false;

 public:
  // Connects to `target` with the engine's client (3 s time-out), installs the response decoder,
  // the request encoder and `handler` on the new channel, starts reading it and makes it the
  // server channel.
  asio::awaitable<std::shared_ptr<Channel>> connectServerChannel(HostAndPort target,
                                                                 std::shared_ptr<ChannelHandler> handler);
};

// Passes every readable byte on as it is.
class RawCodec final : public Codec {
 public:
  DecoderResult decode(ByteBuf& buffer) override;
  Bytes encode(HttpMessage& message) override;
};

// Writes every chunk to the peer; the end of this channel's stream closes the peer.
class RelayHandler final : public ChannelHandler {
 public:
  explicit RelayHandler(std::weak_ptr<Channel> peer) : peer_(std::move(peer)) {}
  asio::awaitable<void> channelRead(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                    DecoderResult result) override;
  asio::awaitable<void> channelInactive(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel) override;
  asio::awaitable<void> exceptionCaught(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                        std::exception_ptr error) override;
  bool isRelay() const override { return true; }
  bool relayNow(Channel& channel, ByteView bytes) override;

 private:
  std::weak_ptr<Channel> peer_;
};

}  // namespace lumiqo
