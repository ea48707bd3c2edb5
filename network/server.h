// The listening side of the proxy: accepts client connections and routes their bytes (raw relay,
// TLS interception, or HTTP decoding).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "network/combined_listener.h"
#include "network/engine_services.h"
#include "network/network.h"

namespace lumiqo {

class Configuration;

// A ClientHello is collected over several reads up to this size.
inline constexpr std::size_t kMaxClientHelloBytes = 64 * 1024;

// A server name from a ClientHello is taken only as a host name or an IPv4 address.
bool isAcceptableServerName(std::string_view name);

// A test-only switch (LUMIQO_TEST_OFFER_H2=1): offer HTTP/2 to real servers when the client's
// ClientHello offered it, so that the HTTP/2 codec carries the connection.
bool offerHttp2Upstream();

class Server final : public Network {
 public:
  // What the connections of one loop get: the loop's listener and the initializer of their channels.
  struct LoopSetup {
    std::shared_ptr<CombinedEventListener> listener;
    ChannelInitializer initializer;
  };

  // `loops` holds one setup per loop of `services`, in the same order.
  Server(asio::any_io_executor executor, std::shared_ptr<const EngineServices> services, std::vector<LoopSetup> loops);

  // Binds all IPv4 addresses at `port` (exclusively) and starts accepting. Fails with the bind error.
  asio::awaitable<void> bind(int port);
  // Closes the listening socket; accepted connections keep running.
  asio::awaitable<void> stop();
  bool running() const { return running_; }
  int port() const { return port_; }
  Configuration& configuration() const { return *services_->configuration; }
  const EngineServices& services() const { return *services_; }
  // Closes the listening socket at once, without the console line of stop().
  void closeListener();
  // Closes every connection this server accepted that is still open.
  void closeConnections();

  asio::awaitable<void> onEvent(ByteView data, std::shared_ptr<ChannelContext> ctx,
                                std::shared_ptr<Channel> channel) override;
  // TLS of a client connection whose first TLS bytes are `hello`.
  asio::awaitable<void> ssl(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel, ByteView hello);

 private:
  asio::awaitable<void> acceptLoop();
  // Once a second: the time-outs of the connections that are due (see checkConnection).
  asio::awaitable<void> sweepLoop();
  // Runs checkConnection for `ctx` on its loop.
  void check(std::shared_ptr<ChannelContext> ctx, bool evictIfIdle, std::int64_t now);
  // Closes up to `count` of the idle connections that read nothing for longest.
  void evictIdle(std::size_t count);
  static constexpr std::size_t kEvictedAtOnce = 64;
  friend void makeRoomForDescriptors();
  // Takes an accepted socket into a connection on loop `loopIndex` (runs on that loop).
  void serve(asio::ip::tcp::socket socket, std::size_t loopIndex);
  // A client on this machine is served when it belongs to this user (see serve()).
  asio::awaitable<void> admitLocalClient(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                         std::size_t loopIndex);
  asio::awaitable<void> intercept(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                  const HostAndPort& target, ByteView hello);
  // The steps of ssl() that can fail; `target` is the target they settled on.
  asio::awaitable<void> secure(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel, ByteView hello,
                               std::shared_ptr<std::optional<HostAndPort>> target);
  void watchClientHello(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel);

  std::shared_ptr<const EngineServices> services_;
  std::vector<LoopSetup> loops_;
  std::size_t nextLoop_ = 0;
  // The connections accepted so far (pruned as they go); registered from their loops.
  std::mutex connectionsMutex_;
  std::vector<std::weak_ptr<ChannelContext>> connections_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer acceptPause_;
  asio::steady_timer sweepTimer_;
  bool running_ = false;
  int port_ = 0;
};

}  // namespace lumiqo
