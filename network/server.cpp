#include "network/server.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <unordered_set>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "network/bin/configuration.h"
#include "network/bin/host_filter.h"
#include "base/errors.h"
#include "network/proxy_helper.h"
#include "network/road.h"
#include "network/upstream.h"
#include "base/logger.h"
#include "network/services/process_info.h"
#include "network/http/h2/http2_codec.h"
#include "network/http/h2/http2_connection.h"
#include "network/handler.h"
#include "network/http/body_budget.h"
#include "network/http_client.h"
#include "network/transport/tls_transport.h"
#include "network/services/certificate_manager.h"
#include "network/util/tls.h"
#include "platform/blocking.h"
#include "platform/local_peer.h"

namespace lumiqo {

namespace {

// Refused clients are logged once per `key` (an address, a user), so that a device that keeps
// trying does not fill the log; at most a few thousand keys are remembered.
void logRefusedOnce(const std::string& key, const std::string& message) {
  static std::mutex mutex;
  static std::unordered_set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    if (logged.size() >= 4096 || !logged.insert(key).second) return;
  }
  logWarn("{}", message);
}

// The servers that can close idle connections when descriptors run short.
std::mutex serversMutex;
std::vector<std::weak_ptr<Server>> runningServers;

}  // namespace

Server::Server(asio::any_io_executor executor, std::shared_ptr<const EngineServices> services,
               std::vector<LoopSetup> loops)
    : Network(executor, nullptr),
      services_(std::move(services)),
      loops_(std::move(loops)),
      acceptor_(executor),
      acceptPause_(executor),
      sweepTimer_(executor) {}

asio::awaitable<void> Server::bind(int port) {
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
  std::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
#ifdef _WIN32
    // Another program's listener must make the bind fail, never be shared.
    BOOL exclusive = TRUE;
    ::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
#else
    // On Linux this only allows rebinding over connections in TIME_WAIT; a live listener still
    // makes the bind fail.
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    acceptor_.bind(endpoint, ec);
  }
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor_.close(ignored);
    throw SocketException(socketErrorText(ec, "port = " + std::to_string(port)), ec.message());
  }
  port_ = acceptor_.local_endpoint().port();
  running_ = true;
  {
    std::lock_guard lock(serversMutex);
    runningServers.push_back(std::static_pointer_cast<Server>(shared_from_this()));
  }
  asio::co_spawn(executor_, acceptLoop(), [](std::exception_ptr e) {
    if (e) logWarn("accept loop ended: {}", errorText(e));
  });
  asio::co_spawn(executor_, sweepLoop(), [](std::exception_ptr e) {
    if (e) logWarn("the connections' time-outs ended: {}", errorText(e));
  });
  co_return;
}

void makeRoomForDescriptors() {
  std::vector<std::shared_ptr<Server>> servers;
  {
    std::lock_guard lock(serversMutex);
    std::erase_if(runningServers, [&](const std::weak_ptr<Server>& weak) {
      auto server = weak.lock();
      if (!server) return true;
      servers.push_back(std::move(server));
      return false;
    });
  }
  for (const auto& server : servers) server->evictIdle(Server::kEvictedAtOnce);
}

asio::awaitable<void> Server::acceptLoop() {
  auto self = std::static_pointer_cast<Server>(shared_from_this());
  std::chrono::milliseconds pause{0};
  std::chrono::steady_clock::time_point lastWarning{};
  while (running_) {
    std::error_code ec;
    // Each accepted socket belongs to the loop that will carry its connection.
    const asio::any_io_executor& loop = services_->loops[nextLoop_ % services_->loops.size()]->executor();
    auto socket = co_await acceptor_.async_accept(loop, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!running_ || ec == asio::error::operation_aborted) break;
      // Out of descriptors: the open connections go on being served while accepting pauses,
      // longer each time up to about a second; the log hears of it at most once a second.
      pause = retryPause(ec, pause);
      if (resourceShortage(ec)) makeRoomForDescriptors();
      auto now = std::chrono::steady_clock::now();
      if (now - lastWarning >= std::chrono::seconds(1)) {
        lastWarning = now;
        logWarn("accept failed: {}; accepting again in {} ms", ec.message(), pause.count());
      }
      if (pause.count() > 0) {
        acceptPause_.expires_after(pause);
        co_await acceptPause_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    pause = std::chrono::milliseconds(0);
    // The connection lives on its loop for its whole life; loops take turns.
    const std::size_t index = nextLoop_++ % loops_.size();
    asio::post(socket.get_executor(),
               [self, index, socket = std::move(socket)]() mutable { self->serve(std::move(socket), index); });
  }
}

asio::awaitable<void> Server::sweepLoop() {
  auto self = std::static_pointer_cast<Server>(shared_from_this());
  while (running_) {
    sweepTimer_.expires_after(std::chrono::seconds(1));
    std::error_code ec;
    co_await sweepTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!running_) break;
    // The checks run on each connection's own loop; only those due are looked at.
    const std::int64_t now = ChannelContext::clockMillis();
    std::vector<std::shared_ptr<ChannelContext>> due;
    {
      std::lock_guard<std::mutex> lock(connectionsMutex_);
      std::erase_if(connections_, [&](const std::weak_ptr<ChannelContext>& weak) {
        auto ctx = weak.lock();
        if (!ctx) return true;
        if (now >= ctx->nextCheck.load(std::memory_order_relaxed)) due.push_back(std::move(ctx));
        return false;
      });
    }
    for (auto& ctx : due) check(std::move(ctx), false, now);
    settleFreedMemory();
  }
}

void Server::check(std::shared_ptr<ChannelContext> ctx, bool evictIfIdle, std::int64_t now) {
  auto client = ctx->clientChannel;
  if (!client) return;
  // Not again before this check has run and set the next time.
  ctx->nextCheck.store(now + 1000, std::memory_order_relaxed);
  asio::co_spawn(client->executor(), checkConnection(std::move(ctx), evictIfIdle), [](std::exception_ptr e) {
    if (e) logWarn("a connection's time-outs failed: {}", errorText(e));
  });
}

void Server::evictIdle(std::size_t count) {
  // Out of descriptors: connections that never sent a request, then those that read nothing for
  // longest, are asked first whether they are idle; those that are close, so that new clients
  // are served.
  const std::int64_t now = ChannelContext::clockMillis();
  struct Candidate {
    bool served;
    std::int64_t lastRead;
    std::shared_ptr<ChannelContext> ctx;
  };
  std::vector<Candidate> oldest;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (const auto& weak : connections_) {
      if (auto ctx = weak.lock()) {
        oldest.push_back({ctx->requestSeen.load(std::memory_order_relaxed),
                          ctx->lastRead.load(std::memory_order_relaxed), std::move(ctx)});
      }
    }
  }
  // While connections that never sent a request are open, only they make room: a client that
  // was served is likely to send its next request on the connection it has.
  const auto neverServed = static_cast<std::size_t>(
      std::count_if(oldest.begin(), oldest.end(), [](const Candidate& c) { return !c.served; }));
  const std::size_t n = std::min(count, neverServed > 0 ? neverServed : oldest.size());
  std::partial_sort(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(n), oldest.end(),
                    [](const Candidate& a, const Candidate& b) {
                      return std::tie(a.served, a.lastRead) < std::tie(b.served, b.lastRead);
                    });
  for (std::size_t i = 0; i < n; ++i) check(std::move(oldest[i].ctx), true, now);
}

void Server::serve(asio::ip::tcp::socket socket, std::size_t loopIndex) {
  std::error_code ec;
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  std::shared_ptr<Channel> channel;
  try {
    channel = std::make_shared<Channel>(socket.get_executor(), std::make_unique<TcpTransport>(std::move(socket)));
  } catch (const std::exception& e) {
    logDebug("connection dropped before it could be served: {}", e.what());
    return;
  }
  auto ctx = std::make_shared<ChannelContext>();
  ctx->clientChannel = channel;
  ctx->lastRead.store(ChannelContext::clockMillis(), std::memory_order_relaxed);
  ctx->listener = loops_[loopIndex].listener;
  ctx->loop = services_->loops[loopIndex % services_->loops.size()];
  // The upstream proxy setting is read once per connection.
  auto config = ctx->loop->configuration();
  const std::string peer = channel->remoteSocketAddress().address;
  ctx->reach = clientReach(peer, {});
  // Only a client that is not on loopback costs a look at the interfaces.
  if (ctx->reach != ClientReach::thisMachine) ctx->reach = clientReach(peer, thisMachineAddresses());
  if (ctx->reach == ClientReach::internet && !config->allowPublicClients) {
    logRefusedOnce("public:" + peer,
                   "connection from the public address " + peer + " refused (allowPublicClients is off)");
    channel->closeNow();
    return;
  }
  if (config->externalProxy && config->externalProxy->enabled) {
    ctx->proxyInfo = std::make_shared<ProxyInfo>(*config->externalProxy);
    if (!config->externalProxy->capturePacket) {
      ctx->remote = HostAndPort::fromHost(config->externalProxy->host, config->externalProxy->port.value_or(0));
    }
  }
  // A client that goes away takes its upstream connection with it.
  channel->onClosed([weak = std::weak_ptr<ChannelContext>(ctx)] {
    if (auto c = weak.lock()) {
      if (auto server = c->serverChannel) server->closeNow();
    }
  });
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    if (connections_.size() >= 64 && (connections_.size() & (connections_.size() - 1)) == 0) {
      std::erase_if(connections_, [](const std::weak_ptr<ChannelContext>& c) { return c.expired(); });
    }
    connections_.push_back(ctx);
  }
  if (ctx->reach != ClientReach::thisMachine) {
    listen(channel, ctx, loops_[loopIndex].initializer);
    return;
  }
  asio::co_spawn(channel->executor(), admitLocalClient(ctx, channel, loopIndex), [](std::exception_ptr e) {
    if (e) logWarn("a client could not be admitted: {}", errorText(e));
  });
}

asio::awaitable<void> Server::admitLocalClient(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                               std::size_t loopIndex) {
  // A program of another account on this machine may not use this user's proxy: it would read
  // "/config" (rule header values, script texts), run through this user's rules and show in this
  // user's capture. It is refused before any of its bytes is read.
  const auto peer = channel->remoteSocketAddress();
  const std::string local = channel->localAddress();
  const int localPort = channel->localPort();
  auto lookup = [address = peer.address, port = peer.port, local, localPort] {
    return platform::userOfTcpConnection(address, port, local, localPort);
  };
  auto user = co_await platform::runBlocking(std::move(lookup));
  static const std::string self = platform::currentUser();
  if (user && *user != self) {
    logRefusedOnce("user:" + *user, "connections of another local user (" + (user->empty() ? "unknown" : *user) +
                                        ") refused: this proxy serves user " + self + " only");
    const std::string text = "This proxy serves the programs of its own user only\n";
    channel->writeBytes(
        toBytes("HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text));
    co_await channel->close();
    co_return;
  }
  if (channel->isOpen()) listen(channel, ctx, loops_[loopIndex].initializer);
}

void Server::closeConnections() {
  std::vector<std::weak_ptr<ChannelContext>> connections;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    connections.swap(connections_);
  }
  // Each connection is closed on its own loop.
  for (const auto& weak : connections) {
    auto ctx = weak.lock();
    if (!ctx || !ctx->clientChannel) continue;
    asio::post(ctx->clientChannel->executor(), [ctx] {
      if (auto c = ctx->clientChannel) c->closeNow();
      if (auto s = ctx->serverChannel) s->closeNow();
    });
  }
}

void Server::closeListener() {
  running_ = false;
  std::error_code ec;
  acceptor_.close(ec);
  acceptPause_.cancel();
  sweepTimer_.cancel();
}

asio::awaitable<void> Server::stop() {
  if (running_) {
    closeListener();
    consoleLine("stop");
  }
  co_return;
}

asio::awaitable<void> Server::onEvent(ByteView data, std::shared_ptr<ChannelContext> ctx,
                                      std::shared_ptr<Channel> channel) {
  auto& pipeline = channel->pipeline();
  if (channel->tlsTerminated || pipeline.handler()->isRelay()) {
    // The road is taken: the installed pipeline carries the bytes.
    co_await pipeline.channelRead(ctx, channel, data);
    co_return;
  }
  // A ClientHello split over several reads is collected until it can be recognised. The road's
  // steps wait with the chunk, which is the read loop's buffer, so they get a copy of their own.
  const bool first = ctx->pendingHello.empty();
  Bytes collected = std::move(ctx->pendingHello);
  ctx->pendingHello.clear();
  collected.insert(collected.end(), data.begin(), data.end());
  data = collected;

  auto config = ctx->loop->configuration();
  RoadFacts facts;
  // Only a tunnel (CONNECT) binds the connection to one target. On a plain proxy connection each
  // request names its own, and what the last one named must never decide where later bytes go.
  facts.target = ctx->tunnel ? ctx->host : std::nullopt;
  facts.exempt = ctx->isExempt(config->hostFilter, facts.target);
  // Without a root authority the client gets the real server's certificate, not a failing one.
  facts.enableSsl = config->enableSsl && ctx->loop->authorityUsable();
  facts.upstreamRelay = ctx->remote.has_value();
  facts.hello = TLS::isTLSClientHello(data);
  if (facts.hello == TlsAnswer::yes && TLS::getDomain(data).answer == TlsAnswer::needMore) {
    facts.hello = TlsAnswer::needMore;  // the ClientHello continues in the next read
  }

  switch (decideRoad(facts)) {
    case Road::relay: {
      auto relayed = co_await attempt(relayUntouched(ctx, channel, *ctx->host, data));
      if (relayed.failure) {
        // The relay could not reach its target: the client is told and let go.
        channel->closeNow();
        ProxyHelper::exceptionHandler(*ctx, *channel, ctx->listener.get(), ctx->currentRequest, relayed.failure);
      }
      co_return;
    }
    case Road::collect: {
      if (data.size() > kMaxClientHelloBytes) {
        auto error = std::make_exception_ptr(TlsHandshakeException(
            "TLS ClientHello larger than " + std::to_string(kMaxClientHelloBytes) + " bytes", "ClientHello too large"));
        co_await pipeline.exceptionCaught(ctx, channel, error);
        co_return;
      }
      ctx->pendingHello.assign(data.begin(), data.end());
      if (first) watchClientHello(ctx, channel);
      co_return;
    }
    case Road::interceptTls: co_await ssl(ctx, channel, data); co_return;
    case Road::upstreamRelay:
    case Road::decode:
      // The pipeline decodes, or relays to the upstream proxy without capture.
      co_await pipeline.channelRead(ctx, channel, data);
      co_return;
  }
}

namespace {

// A client that starts a ClientHello and never finishes it is let go after the handshake time.
asio::awaitable<void> helloWatch(std::weak_ptr<ChannelContext> weakCtx, std::weak_ptr<Channel> weakChannel) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kTlsHandshakeTimeout);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  auto c = weakCtx.lock();
  auto ch = weakChannel.lock();
  if (!c || !ch || !ch->isOpen() || c->pendingHello.empty()) co_return;
  c->pendingHello.clear();
  auto error =
      std::make_exception_ptr(TlsHandshakeException("TLS ClientHello incomplete after 30 s", "ClientHello incomplete"));
  auto& p = ch->pipeline();
  co_await p.exceptionCaught(c, ch, error);
}

}  // namespace

void Server::watchClientHello(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel) {
  spawnLogged(channel->executor(), helloWatch(ctx, channel), "ClientHello watch");
}

asio::awaitable<void> Server::intercept(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                        const HostAndPort& target, ByteView hello) {
  // The real server first: its TLS session is complete before the client's handshake starts.
  // Only a tunnel's upstream connection leads to this target; one a plain request opened leads to
  // that request's origin and is let go.
  auto server = ctx->tunnel ? ctx->serverChannel : nullptr;
  if (!ctx->tunnel && ctx->serverChannel) {
    ctx->serverChannel->closeNow();
    ctx->serverChannel.reset();
  }
  if (server && server->isOpen() && !server->isTls()) {
    // The engine offers no application protocol upstream, so both legs speak HTTP/1.1; a switch
    // for tests offers "h2" when the client's ClientHello offered it.
    std::vector<std::string> offer;
    if (offerHttp2Upstream()) {
      auto offered = TLS::getApplicationProtocols(hello);
      if (std::find(offered.begin(), offered.end(), "h2") != offered.end()) offer = {"h2", "http/1.1"};
    }
    auto secured = co_await attempt(HttpClients::secureSocket(*ctx, server, target.host, false, offer));
    if (secured.failure) {
      // The real server cannot be reached over TLS (an untrusted certificate, say). The client's
      // handshake still goes on, so that its request can be answered with the reason.
      logDebug("TLS with {} failed: {}", target.domain(), errorText(secured.failure));
      channel->error = secured.failure;
      server->closeNow();
      ctx->serverChannel.reset();
      server.reset();
    }
  }
  SslCtxPtr context = co_await ctx->loop->certificateContext(target.host);
  std::optional<std::string> alpn = server ? server->selectedProtocol() : std::nullopt;
  SslPtr ssl = co_await tls::handshakeServer(channel->transport(), context.get(), hello, alpn);
  channel->setTransport(std::make_unique<TlsTransport>(channel->takeTransport(), std::move(ssl)));
  channel->tlsTerminated = true;
  if (server && alpn == "h2" && channel->selectedProtocol() == "h2") {
    // Both legs negotiated HTTP/2: one stream table, and each codec reads one side and writes the other.
    ctx->http2 = std::make_shared<Http2Connection>();
    auto requests = std::make_shared<Http2RequestDecoder>(ctx->http2);
    auto responses = std::make_shared<Http2ResponseDecoder>(ctx->http2);
    channel->pipeline().handle(requests, responses, channel->pipeline().handler());
    server->pipeline().handle(responses, requests, server->pipeline().handler());
  }
}

bool offerHttp2Upstream() {
  static const bool offer = [] {
    const char* v = std::getenv("LUMIQO_TEST_OFFER_H2");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return offer;
}

bool isAcceptableServerName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

asio::awaitable<void> Server::ssl(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                  ByteView hello) {
  // The tunnel's target, else the ClientHello's server name (a plain connection's last request
  // names no target for what follows it).
  auto target = std::make_shared<std::optional<HostAndPort>>(ctx->tunnel ? ctx->host : std::nullopt);
  auto done = co_await attempt(secure(ctx, channel, hello, target));
  if (!done.failure) co_return;
  logDebug("TLS interception failed: {}", errorText(done.failure));
  if (!ctx->processInfo) {
    const auto& peer = channel->remoteSocketAddress();
    std::string domain = *target ? (*target)->domain() : "unknown";
    // Both ends name the connection: its port alone may also be another program's local end.
    auto found = co_await attempt(ProcessInfoUtils::getProcessByConnection(
        peer.address, peer.port, channel->localAddress(), channel->localPort(), domain));
    if (!found.failure) ctx->processInfo = *found.value;
  }
  if (!ctx->host && *target) ctx->host = *target;
  // When the real server failed first, that is the failure the client's went on from.
  std::exception_ptr failure = channel->error ? channel->error : done.failure;
  if (channel->error) ctx->tunnelFailureReported = true;
  co_await channel->pipeline().exceptionCaught(ctx, channel, failure);
}

asio::awaitable<void> Server::secure(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                     ByteView hello, std::shared_ptr<std::optional<HostAndPort>> target) {
  if (!*target) {
    auto name = TLS::getDomain(hello).name;
    if (!name) throw TlsHandshakeException("TLS ClientHello without a server name", "no server name");
    if (!isAcceptableServerName(*name)) {
      throw TlsHandshakeException("TLS ClientHello with an invalid server name", "invalid server name");
    }
    *target = HostAndPort::fromHost(*name, 443, std::string("https://"));
  }
  HostAndPort& to = **target;
  to.scheme = "https://";
  if (ctx->host && ctx->tunnel) ctx->host->scheme = "https://";
  ctx->domain = to.host;
  auto config = ctx->loop->configuration();
  RoadFacts facts;
  facts.target = to;
  facts.exempt = ctx->isExempt(config->hostFilter, to);
  // Without a root authority the client gets the real server's certificate, not a failing one.
  facts.enableSsl = config->enableSsl && ctx->loop->authorityUsable();
  facts.hello = TlsAnswer::yes;
  if (decideRoad(facts) == Road::relay) {
    co_await relayUntouched(ctx, channel, to, hello);
    co_return;
  }
  co_await intercept(ctx, channel, to, hello);
}

}  // namespace lumiqo
