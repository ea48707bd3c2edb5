// The listening side of the proxy: accepts client connections and routes their bytes (raw relay,
// TLS interception, or HTTP decoding).
#pragma once

#include <memory>

#include <asio/ip/tcp.hpp>

#include "network/bin/combined_listener.h"
#include "network/network.h"

namespace lumiqo {

class Configuration;

// A ClientHello is collected over several reads up to this size.
inline constexpr std::size_t kMaxClientHelloBytes = 64 * 1024;

class Server final : public Network {
 public:
  Server(asio::any_io_executor executor, Configuration& configuration,
         std::shared_ptr<CombinedEventListener> listener, ChannelInitializer initializer);

  // Binds all IPv4 addresses at `port` (exclusively) and starts accepting. Fails with the bind error.
  asio::awaitable<void> bind(int port);
  // Closes the listening socket; accepted connections keep running.
  asio::awaitable<void> stop();
  bool running() const { return running_; }
  int port() const { return port_; }
  Configuration& configuration() const { return *configuration_; }

  asio::awaitable<void> onEvent(ByteView data, std::shared_ptr<ChannelContext> ctx,
                                std::shared_ptr<Channel> channel) override;
  // TLS of a client connection whose first TLS bytes are `hello`.
  asio::awaitable<void> ssl(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel, ByteView hello);

  // Set by the TLS layer: terminates the client's TLS for `target` (or throws). Without it the
  // TLS bytes are relayed untouched.
  using Interception = std::function<asio::awaitable<void>(Server&, std::shared_ptr<ChannelContext>,
                                                           std::shared_ptr<Channel>, HostAndPort, ByteView)>;
  static Interception& interception();

 private:
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> relayUntouched(std::shared_ptr<ChannelContext> ctx, std::shared_ptr<Channel> channel,
                                       HostAndPort target, ByteView data);

  Configuration* configuration_;
  std::shared_ptr<CombinedEventListener> listener_;
  asio::ip::tcp::acceptor acceptor_;
  bool running_ = false;
  int port_ = 0;
};

}  // namespace lumiqo
