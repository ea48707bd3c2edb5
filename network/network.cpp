#include "network/network.h"

#include <array>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "base/errors.h"
#include "base/logger.h"
#include "base/timeout.h"
#include "network/bin/proxy_info.h"
#include "network/client_reach.h"
#include "network/util/uri.h"

namespace lumiqo {

namespace {

// One read loop per channel: read, hand the chunk on, read again. Reads wait while the peer
// still has a lot to write (back-pressure).
asio::awaitable<void> readLoop(std::shared_ptr<Network> net, std::shared_ptr<ChannelContext> ctx,
                               std::shared_ptr<Channel> channel) {
  // One buffer for all channels of this thread: a read fills it and the chunk is copied out
  // before anything else can run, so idle connections hold no buffer.
  thread_local std::array<std::uint8_t, 64 * 1024> buffer;
  // A read that fills the buffer leaves more waiting, and the next one does not wait: a fast
  // download would keep its loop to itself. After a few such reads in a row the loop runs the
  // other connections' work first.
  constexpr int kFullReadsPerTurn = 2;
  int fullReads = 0;
  while (channel->isOpen()) {
    if (fullReads >= kFullReadsPerTurn) {
      fullReads = 0;
      co_await asio::post(channel->executor(), asio::use_awaitable);
      if (!channel->isOpen()) break;
    }
    if (auto peer = ctx->peerOf(*channel)) co_await peer->waitWritable();
    if (!channel->isOpen()) break;
    if (channel->upgrading()) co_await channel->waitUpgrade();
    if (!channel->isOpen()) break;
    std::size_t n = 0;
    std::exception_ptr failure;
    bool interrupted = false;
    try {
      n = co_await channel->transport().read(buffer);
    } catch (const ReadInterrupted&) {
      interrupted = true;
    } catch (...) {
      failure = std::current_exception();
    }
    if (interrupted) continue;  // the transport is being upgraded; read again once it is done
    if (n > 0) ctx->lastRead.store(ChannelContext::clockMillis(), std::memory_order_relaxed);
    fullReads = n == buffer.size() ? fullReads + 1 : 0;
    if (failure) {
      if (channel->isOpen()) co_await channel->pipeline().exceptionCaught(ctx, channel, failure);
      break;
    }
    if (n == 0) {
      if (channel->isOpen()) {
        std::exception_ptr endFailure;
        try {
          co_await channel->pipeline().channelInactive(ctx, channel);
        } catch (...) {
          endFailure = std::current_exception();
        }
        if (endFailure) co_await channel->pipeline().exceptionCaught(ctx, channel, endFailure);
      }
      co_await channel->close();
      break;
    }
    try {
      // A raw relay with nothing buffered hands the chunk straight on: from the read buffer when
      // it can write at once, else as a chunk of its own.
      auto& pipeline = channel->pipeline();
      std::shared_ptr<ChannelHandler> handler = pipeline.handler();
      const bool rawRelay = handler && handler->isRelay() && !pipeline.buffer().isReadable() && !ctx->remote;
      const ByteView chunk(buffer.data(), n);
      if (rawRelay && handler->relayNow(*channel, chunk)) continue;
      if (rawRelay) {
        DecoderResult raw;
        raw.isDone = true;
        raw.wireSize = chunk.size();
        raw.bytes.assign(chunk.begin(), chunk.end());
        co_await handler->channelRead(ctx, channel, std::move(raw));
      } else {
        // The pipeline takes the bytes into its own buffer before it first waits.
        co_await net->onEvent(chunk, ctx, channel);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_await channel->pipeline().exceptionCaught(ctx, channel, failure);
  }
}

}  // namespace

std::shared_ptr<Channel> Network::listen(std::shared_ptr<Channel> channel, std::shared_ptr<ChannelContext> ctx) {
  return listen(std::move(channel), std::move(ctx), initializer_);
}

std::shared_ptr<Channel> Network::listen(std::shared_ptr<Channel> channel, std::shared_ptr<ChannelContext> ctx,
                                         const ChannelInitializer& initializer) {
  if (initializer) initializer(*channel);
  asio::co_spawn(channel->executor(), readLoop(shared_from_this(), std::move(ctx), channel), [](std::exception_ptr e) {
    if (e) logWarn("read loop ended with an error: {}", errorText(e));
  });
  return channel;
}

std::string connectHost(const std::string& host) {
  std::string h = unbracketHost(host);
  std::string lower = h;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.starts_with("::ffff:") && lower.find('.') != std::string::npos) return h.substr(7);
  return h;
}

bool resourceShortage(const std::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

std::chrono::milliseconds retryPause(const std::error_code& ec, std::chrono::milliseconds previous) {
  using std::chrono::milliseconds;
  const bool shortage = resourceShortage(ec);
  // A peer that gave up while queued is no reason to wait; anything else is retried after a
  // moment, so that a failing accept never spins.
  if (ec == asio::error::connection_aborted) return milliseconds(0);
  if (!shortage) return milliseconds(10);
  return std::min(milliseconds(1000), previous.count() == 0 ? milliseconds(10) : previous * 2);
}

namespace {

// Tries the addresses in turn. The socket is opened here rather than by async_connect, which
// would report a socket it could not open as "Operation aborted".
asio::awaitable<std::error_code> connectFirst(asio::ip::tcp::socket& socket,
                                              const std::vector<asio::ip::tcp::endpoint>& endpoints) {
  std::error_code ec = asio::error::not_found;
  for (const auto& endpoint : endpoints) {
    std::error_code ignored;
    socket.close(ignored);
    socket.open(endpoint.protocol(), ec);
    if (ec) co_return ec;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec || ec == asio::error::operation_aborted) co_return ec;
  }
  co_return ec;
}

}  // namespace

asio::awaitable<asio::ip::tcp::socket> openTcp(std::string hostText, int port,
                                               std::chrono::steady_clock::duration timeout, bool forOutsideClient) {
  auto ex = co_await asio::this_coro::executor;
  std::string host = connectHost(hostText);
  std::string where = "address = " + host + ", port = " + std::to_string(port);
  asio::ip::tcp::socket socket(ex);
  bool forbidden = false;
  std::error_code shortage;

  auto attempt = [&]() -> asio::awaitable<std::error_code> {
    std::error_code ec;
    asio::ip::tcp::resolver resolver(ex);
    auto results =
        co_await resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    // The addresses the name has now are the ones checked and the ones connected to.
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& entry : results) {
      if (!forOutsideClient || !closedToOutsideClients(entry.endpoint().address()))
        endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) {
      forbidden = true;
      co_return asio::error::access_denied;
    }
    // Out of descriptors: idle connections make room, and the connection is tried again until
    // the time-out, after a pause that grows as for accepting.
    asio::steady_timer pause(ex);
    std::chrono::milliseconds wait{0};
    while (true) {
      ec = co_await connectFirst(socket, endpoints);
      if (!resourceShortage(ec)) co_return ec;
      shortage = ec;
      makeRoomForDescriptors();
      wait = retryPause(ec, wait);
      pause.expires_after(wait);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ec;
    }
  };
  auto outcome = co_await withTimeout(attempt(), timeout);
  if (!outcome) {
    std::error_code ec = shortage ? shortage : asio::error::timed_out;
    throw SocketException(socketErrorText(ec, where), ec.message());
  }
  if (forbidden) {
    throw forbiddenTarget(host);
  }
  std::error_code ec = *outcome;
  if (ec) throw SocketException(socketErrorText(ec, where), ec.message());
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  co_return socket;
}

asio::awaitable<std::shared_ptr<Channel>> Client::connect(HostAndPort target, std::shared_ptr<ChannelContext> ctx) {
  // The upstream proxy the user set is reached whoever the client is; the targets it asks for
  // are checked before they are handed to it (see HttpProxyChannelHandler::getRemoteChannel).
  auto sameEndpoint = [&](const std::string& host, int port) { return host == target.host && port == target.port; };
  const bool toConfiguredProxy =
      (ctx->remote && sameEndpoint(ctx->remote->host, ctx->remote->port)) ||
      (ctx->proxyInfo && sameEndpoint(ctx->proxyInfo->host, ctx->proxyInfo->port.value_or(0)));
  const bool outside = ctx->reach != ClientReach::thisMachine && !toConfiguredProxy;
  auto socket = co_await openTcp(target.host, target.port, kConnectTimeout, outside);
  auto channel = std::make_shared<Channel>(executor_, std::make_unique<TcpTransport>(std::move(socket)));
  ctx->serverChannel = channel;
  co_return listen(channel, std::move(ctx));
}

asio::awaitable<void> Client::onEvent(ByteView data, std::shared_ptr<ChannelContext> ctx,
                                      std::shared_ptr<Channel> channel) {
  auto& pipeline = channel->pipeline();
  co_await pipeline.channelRead(ctx, channel, data);
}

}  // namespace lumiqo
