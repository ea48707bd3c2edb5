// The engine's sockets: the listening Server that accepts client connections and routes their
// bytes, and the Client that opens connections to real servers and upstream proxies.
#pragma once

#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "network/channel.h"
#include "network/http/host_port.h"

namespace lumiqo {

inline constexpr std::chrono::seconds kConnectTimeout{3};

class Network : public std::enable_shared_from_this<Network> {
 public:
  // Installs a new channel's decoder, encoder and handler.
  using ChannelInitializer = std::function<void(Channel&)>;

  Network(asio::any_io_executor executor, ChannelInitializer initializer)
      : executor_(std::move(executor)), initializer_(std::move(initializer)) {}
  virtual ~Network() = default;

  // Equips the channel and starts its read loop on the channel's own executor.
  std::shared_ptr<Channel> listen(std::shared_ptr<Channel> channel, std::shared_ptr<ChannelContext> ctx);
  // The same with another initializer than this side's own.
  std::shared_ptr<Channel> listen(std::shared_ptr<Channel> channel, std::shared_ptr<ChannelContext> ctx,
                                  const ChannelInitializer& initializer);
  // What this side does with one received chunk. `data` is the read loop's buffer, valid only
  // until this first waits: what needs it longer keeps a copy.
  virtual asio::awaitable<void> onEvent(ByteView data, std::shared_ptr<ChannelContext> ctx,
                                        std::shared_ptr<Channel> channel) = 0;
  const asio::any_io_executor& executor() const { return executor_; }

 protected:
  asio::any_io_executor executor_;
  ChannelInitializer initializer_;
};

class Client final : public Network {
 public:
  using Network::Network;
  // Opens a TCP connection to the target (3 s time-out, no-delay), makes it the context's server
  // channel and starts reading it. Fails with SocketException.
  asio::awaitable<std::shared_ptr<Channel>> connect(HostAndPort target, std::shared_ptr<ChannelContext> ctx);
  asio::awaitable<void> onEvent(ByteView data, std::shared_ptr<ChannelContext> ctx,
                                std::shared_ptr<Channel> channel) override;
};

// Opens a TCP socket to host:port within `timeout`. Fails with SocketException carrying the
// socket layer's message ("Connection refused", "Connection timed out", ...). For a client from
// outside this machine (`forOutsideClient`), the addresses closed to it are never connected to:
// when the host has no other, ForbiddenTargetException.
asio::awaitable<asio::ip::tcp::socket> openTcp(std::string host, int port,
                                               std::chrono::steady_clock::duration timeout = kConnectTimeout,
                                               bool forOutsideClient = false);

// True when `ec` says the process or the system ran out of descriptors, buffers or memory.
bool resourceShortage(const std::error_code& ec);
// How long accepting or connecting pauses after a failure `ec`, given the pause before (0 after a
// success): growing from 10 ms to 1 s while descriptors or memory are short.
std::chrono::milliseconds retryPause(const std::error_code& ec, std::chrono::milliseconds previous);

// Descriptors are the whole process's: a connection that cannot get one asks every running
// server to close connections that are idle (Server::evictIdle), then tries again.
void makeRoomForDescriptors();

// The host to connect to for a target host text: brackets dropped; an IPv4-mapped literal
// ("[::ffff:10.0.0.1]") gives its IPv4 address.
std::string connectHost(const std::string& host);

}  // namespace lumiqo
