#include "network/channel.h"

#include <chrono>
#include <random>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/errors.h"
#include "network/bin/host_filter.h"
#include "network/http/http_codec.h"
#include "network/upstream.h"
#include "base/logger.h"
#include "base/strings.h"

namespace lumiqo {

using namespace std::chrono_literals;

// ---- ChannelHandler ----

asio::awaitable<void> ChannelHandler::channelInactive(std::shared_ptr<ChannelContext>, std::shared_ptr<Channel>) {
  co_return;
}

asio::awaitable<void> ChannelHandler::exceptionCaught(std::shared_ptr<ChannelContext>, std::shared_ptr<Channel> channel,
                                                      std::exception_ptr error) {
  logDebug("{} closed after error: {}", channel->toString(), errorText(error));
  co_await channel->close();
}

// ---- Channel ----

namespace {
std::uint64_t newChannelId() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> pick(0, 999998);
  return static_cast<std::uint64_t>(toEpochMillis(std::chrono::system_clock::now())) + pick(gen);
}
}  // namespace

Channel::Channel(asio::any_io_executor executor, std::unique_ptr<Transport> transport)
    : executor_(std::move(executor)), transport_(std::move(transport)), idText_(toBase36(newChannelId())) {
  std::error_code ec;
  auto& s = transport_->socket();
  if (!s.is_open()) throw SocketException("SocketException: socket is closed", "socket is closed");
  auto peer = s.remote_endpoint(ec);
  if (ec) throw SocketException(socketErrorText(ec, "remote address"), ec.message());
  remote_ = InetSocketAddress::of(peer);
  auto local = s.local_endpoint(ec);
  if (!ec) {
    auto where = InetSocketAddress::of(local);
    localPort_ = where.port;
    localAddress_ = where.address;
  }
}

Channel::~Channel() {
  if (transport_) transport_->close();
}

std::string Channel::toString() const { return "Channel(" + idText_ + " " + remote_.toString() + ")"; }

std::optional<std::size_t> Channel::sendAtOnce(ByteView bytes) {
  if (!open_ || bytes.empty()) return std::nullopt;
  // Nothing is on its way: the socket most often takes the bytes at once, and then no writer
  // is needed.
  if (writing_ || upgrading_ || !queue_.empty()) return 0;
  std::size_t taken = 0;
  try {
    taken = transport_->writeNow(bytes);
  } catch (const std::exception& e) {
    logDebug("{} write failed: {}", toString(), e.what());
    transport_->close();
    markClosed();
    return std::nullopt;
  }
  if (taken == bytes.size() && !transport_->outputPending()) return std::nullopt;
  return taken;
}

void Channel::queueRest(Bytes rest) {
  if (!rest.empty()) {
    queuedBytes_ += rest.size();
    queue_.push_back(std::move(rest));
  }
  if (!writing_ && !upgrading_) {
    writing_ = true;
    spawnLogged(executor_, writer(), "channel writer");
  }
}

void Channel::writeBytes(Bytes bytes) {
  auto taken = sendAtOnce(bytes);
  if (!taken) return;
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*taken));
  queueRest(std::move(bytes));
}

void Channel::writeBytes(ByteView bytes) {
  auto taken = sendAtOnce(bytes);
  if (!taken) return;
  queueRest(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(*taken), bytes.end()));
}

void Channel::write(HttpMessage& message) {
  Bytes bytes = pipeline_.encoder()->encode(message);
  writeBytes(std::move(bytes));
}

asio::awaitable<void> Channel::writer() {
  auto self = shared_from_this();
  // Queued pieces go out together, so that one system call carries several of them.
  std::vector<Bytes> batch;
  while (open_ && (!queue_.empty() || transport_->outputPending()) && !upgrading_) {
    if (queue_.empty()) {
      // What an immediate write left inside the transport.
      try {
        co_await transport_->flushPending();
      } catch (const std::exception& e) {
        logDebug("{} write failed: {}", toString(), e.what());
        transport_->close();
        markClosed();
        break;
      }
      drained_.notify();
      continue;
    }
    batch.clear();
    std::size_t taken = 0;
    std::size_t count = 0;
    while (count < queue_.size() && count < 64 && taken < 1024 * 1024) {
      taken += queue_[count].size();
      batch.push_back(std::move(queue_[count]));
      ++count;
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    // An idle channel keeps no queue storage.
    if (queue_.empty()) std::vector<Bytes>().swap(queue_);
    std::vector<ByteView> pieces(batch.begin(), batch.end());
    try {
      co_await transport_->writeMany(std::move(pieces));
    } catch (const std::exception& e) {
      // A failed write means the socket is gone: nothing more can be sent on it.
      logDebug("{} write failed: {}", toString(), e.what());
      transport_->close();
      markClosed();
      break;
    }
    queuedBytes_ -= taken;
    drained_.notify();
  }
  writing_ = false;
  drained_.notify();
}

asio::awaitable<void> Channel::flush() {
  auto self = shared_from_this();
  while (open_ && (writing_ || !queue_.empty())) co_await drained_.wait(1s);
}

asio::awaitable<void> Channel::waitWritable(std::size_t limit) {
  auto self = shared_from_this();
  while (open_ && queuedBytes_ > limit) co_await drained_.wait(1s);
}

asio::awaitable<void> Channel::close() {
  auto self = shared_from_this();
  if (!open_) co_return;
  // A write in progress gets up to 1.5 s to finish.
  auto deadline = std::chrono::steady_clock::now() + 1500ms;
  while (open_ && (writing_ || !queue_.empty())) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= 0s) break;
    co_await drained_.wait(std::chrono::duration_cast<std::chrono::steady_clock::duration>(left));
  }
  closeNow();
}

asio::awaitable<void> Channel::beginUpgrade() {
  auto self = shared_from_this();
  co_await flush();
  upgrading_ = true;
  if (transport_) transport_->cancelRead();
}

void Channel::endUpgrade() {
  upgrading_ = false;
  upgraded_.notify();
  if (!queue_.empty() && !writing_ && open_) {
    writing_ = true;
    spawnLogged(executor_, writer(), "channel writer");
  }
}

asio::awaitable<void> Channel::waitUpgrade() {
  auto self = shared_from_this();
  while (upgrading_ && open_) co_await upgraded_.wait(std::chrono::seconds(1));
}

void Channel::closeNow() {
  if (!open_) return;
  if (transport_) transport_->close();
  markClosed();
}

void Channel::markClosed() {
  open_ = false;
  queue_.clear();
  queuedBytes_ = 0;
  drained_.notify();
  closed_.notify();
  upgraded_.notify();
  if (auto hook = std::move(closedHook_)) {
    closedHook_ = nullptr;
    hook();
  }
}

void Channel::writeAndClose(HttpMessage& message) {
  write(message);
  spawnLogged(executor_, close(), "close");
}

// ---- ChannelContext ----

std::shared_ptr<Channel> ChannelContext::peerOf(const Channel& channel) const {
  if (clientChannel.get() == &channel) return serverChannel;
  if (serverChannel.get() == &channel) return clientChannel;
  return nullptr;
}

namespace {
HttpResponseCodec* responseDecoderOf(const std::shared_ptr<Channel>& server) {
  return server ? dynamic_cast<HttpResponseCodec*>(server->pipeline().decoder()) : nullptr;
}
}  // namespace

std::size_t ChannelContext::pendingRequests() const {
  auto* decoder = responseDecoderOf(serverChannel);
  return decoder ? decoder->pendingRequests() : 0;
}

std::shared_ptr<HttpRequest> ChannelContext::oldestPending() const {
  auto* decoder = responseDecoderOf(serverChannel);
  return decoder ? decoder->oldestPending() : nullptr;
}

std::shared_ptr<HttpRequest> ChannelContext::requestUnderWay() const {
  auto oldest = oldestPending();
  return oldest ? oldest : currentRequest;
}

bool ChannelContext::isExempt(const HostFilter& filter, const std::optional<HostAndPort>& target) {
  if (!target) return false;
  if (exemptHost_ != target->host) {
    exemptHost_ = target->host;
    exempt_ = filter.filter(target->host);
  }
  return exempt_;
}

// ---- RawCodec ----

DecoderResult RawCodec::decode(ByteBuf& buffer) {
  DecoderResult r;
  if (!buffer.isReadable()) return r;
  ByteView all = buffer.readAvailableBytes();
  r.isDone = true;
  r.bytes.assign(all.begin(), all.end());
  r.wireSize = all.size();
  return r;
}

Bytes RawCodec::encode(HttpMessage&) { return {}; }

// ---- RelayHandler ----

asio::awaitable<void> RelayHandler::channelRead(std::shared_ptr<ChannelContext>, std::shared_ptr<Channel> channel,
                                                DecoderResult result) {
  auto peer = peer_.lock();
  if (!peer || !peer->isOpen()) {
    // Nobody takes these bytes any more: stop reading them.
    channel->closeNow();
    co_return;
  }
  peer->writeBytes(std::move(result.bytes));
}

bool RelayHandler::relayNow(Channel&, ByteView bytes) {
  auto peer = peer_.lock();
  if (!peer || !peer->isOpen()) return false;  // channelRead stops the reading
  peer->writeBytes(bytes);
  return true;
}

asio::awaitable<void> RelayHandler::channelInactive(std::shared_ptr<ChannelContext>, std::shared_ptr<Channel> channel) {
  if (auto peer = peer_.lock()) co_await peer->close();
  co_await channel->close();
}

asio::awaitable<void> RelayHandler::exceptionCaught(std::shared_ptr<ChannelContext>, std::shared_ptr<Channel> channel,
                                                    std::exception_ptr error) {
  logDebug("{} relay failed: {}", channel->toString(), errorText(error));
  channel->closeNow();
  if (auto peer = peer_.lock()) co_await peer->close();
}

// ---- ChannelPipeline ----

void ChannelPipeline::handle(std::shared_ptr<Codec> decoder, std::shared_ptr<Codec> encoder,
                             std::shared_ptr<ChannelHandler> handler) {
  decoder_ = std::move(decoder);
  encoder_ = std::move(encoder);
  handler_ = std::move(handler);
}

asio::awaitable<void> ChannelPipeline::relay(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                             std::shared_ptr<Channel> peer) {
  auto raw = std::make_shared<RawCodec>();
  channel->pipeline().handle(raw, raw, std::make_shared<RelayHandler>(peer));
  peer->pipeline().handle(raw, raw, std::make_shared<RelayHandler>(channel));
  // Everything buffered on either side goes across as it is, the message under way included.
  for (auto& [from, to] : {std::pair{channel, peer}, std::pair{peer, channel}}) {
    ByteBuf& buf = from->pipeline().buffer();
    if (buf.writerIndex() > 0) {
      ByteView all = buf.bytes();
      to->writeBytes(Bytes(all.begin(), all.end()));
      buf.clear();
    }
  }
  (void)ctx;
  co_return;
}

asio::awaitable<void> ChannelPipeline::channelRead(std::shared_ptr<ChannelContext> ctx,
                                                   std::shared_ptr<Channel> channel, ByteView data) {
  try {
    buffer_.add(data);
    if (ctx->remote && !handler_->isRelay()) {
      co_await lumiqo::remoteForward(ctx);
      co_return;
    }
    while (channel->isOpen()) {
      // The handler may replace itself (relay, WebSocket) while it runs: keep it alive.
      std::shared_ptr<ChannelHandler> handler = handler_;
      if (handler->isRelay()) {
        if (!buffer_.isReadable()) break;
        DecoderResult raw = decoder_->decode(buffer_);
        buffer_.clear();
        co_await handler->channelRead(ctx, channel, std::move(raw));
        break;
      }
      auto peer = ctx->peerOf(*channel);
      if (!buffer_.isReadable()) break;
      if (!ctx->http2 && !ctx->isClient(*channel) && channel->selectedProtocol() != "h2") {
        // An origin that sends bytes when nothing was asked (a second answer, bytes after a
        // complete one) would answer the client's next request with them: they are dropped and
        // the upstream connection let go. (An HTTP/2 upstream speaks first: its settings may
        // come before the connection's HTTP/2 codecs are in place.)
        auto* responses = dynamic_cast<HttpResponseCodec*>(decoder_.get());
        if (responses != nullptr && !responses->awaitingAnswer()) {
          logWarn("[{}] {} bytes from the origin that answer no request: dropped, connection closed",
                  channel->toString(), buffer_.readableBytes());
          buffer_.clear();
          channel->closeNow();
          break;
        }
      }
      DecoderResult result = decoder_->decode(buffer_);
      if (ctx->isClient(*channel)) {
        // A request head under way is timed from its first byte (see HttpProxyChannelHandler).
        if (!decoder_->inHead()) {
          ctx->headSince.store(0, std::memory_order_relaxed);
        } else if (ctx->headSince.load(std::memory_order_relaxed) == 0) {
          ctx->headSince.store(ChannelContext::clockMillis(), std::memory_order_relaxed);
        }
      }
      if (!result.forward.empty()) {
        if (!peer)
          logWarn("[{}] forward remoteChannel is null", channel->toString());
        else
          peer->writeBytes(std::move(result.forward));
      }
      if (!result.reply.empty()) channel->writeBytes(std::move(result.reply));
      if (!result.isDone) break;
      buffer_.clearRead();
      if (result.message) {
        result.message->packageSize = static_cast<std::int64_t>(result.wireSize);
        result.message->remoteHost = channel->remoteSocketAddress().host();
      }
      co_await handler->channelRead(ctx, channel, std::move(result));
    }
  } catch (...) {
    buffer_.clear();
    throw;
  }
}

asio::awaitable<void> ChannelPipeline::channelInactive(std::shared_ptr<ChannelContext> ctx,
                                                       std::shared_ptr<Channel> channel) {
  if (decoder_ && handler_ && !handler_->isRelay()) {
    DecoderResult last = decoder_->decodeEnd(buffer_);
    if (last.isDone) {
      buffer_.clearRead();
      if (last.message) {
        last.message->packageSize = static_cast<std::int64_t>(last.wireSize);
        last.message->remoteHost = channel->remoteSocketAddress().host();
      }
      std::shared_ptr<ChannelHandler> handler = handler_;
      co_await handler->channelRead(ctx, channel, std::move(last));
    }
  }
  std::shared_ptr<ChannelHandler> handler = handler_;
  if (handler) co_await handler->channelInactive(ctx, channel);
}

asio::awaitable<void> ChannelPipeline::exceptionCaught(std::shared_ptr<ChannelContext> ctx,
                                                       std::shared_ptr<Channel> channel, std::exception_ptr error) {
  buffer_.clear();
  std::shared_ptr<ChannelHandler> handler = handler_;
  if (handler)
    co_await handler->exceptionCaught(ctx, channel, error);
  else
    channel->closeNow();
}

}  // namespace lumiqo
