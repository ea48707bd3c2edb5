// The engine's entry object: binds a listening Server on the configured port with a fresh
// interceptor chain at every start, switches the system proxy, and fans reports out to its
// listeners.
#pragma once

#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "network/combined_listener.h"
#include "network/engine_services.h"
#include "network/handler.h"
#include "network/server.h"

namespace lumiqo {

class Configuration;

class ProxyServer {
 public:
  // Made by the Engine (Engine::makeServer) for its configuration; `services.configuration` must be set.
  explicit ProxyServer(EngineServices services);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // The listening side of the last successful start (kept after a stop).
  std::shared_ptr<Server> server;
  // Screens append themselves; listeners added after a start see older connections too.
  std::shared_ptr<ListenerList> listeners = std::make_shared<ListenerList>();
  Configuration& configuration;
  // The port to bind instead of the configuration's (the embedded browser's proxy switch names
  // one port for the whole process); none: the configuration's port.
  std::optional<int> bindPort;

  // Prints "server start;", binds the port and builds the chain. Fails with the bind error and
  // leaves `server` as it was.
  asio::awaitable<std::shared_ptr<Server>> start();
  // Switches the system proxy back (when configured; waited for, a failure is logged) and closes
  // the listening socket. Never fails.
  asio::awaitable<std::shared_ptr<Server>> stop();
  asio::awaitable<void> setSystemProxyEnable(bool enable);
  // Switches the system proxy off, or over to the enabled upstream proxy, whatever
  // enableSystemProxy says; completes when the platform call has ended and fails with its failure.
  asio::awaitable<void> restoreSystemProxy();
  bool running() const { return server && server->running(); }

  // Stops accepting and closes every connection of every start (the engine is stopping).
  void closeConnections();

  const EngineServices& services() const { return *services_; }

 private:
  std::shared_ptr<const EngineServices> services_;
  asio::any_io_executor executor_;
  // Every Server this object started; their connections are closed when the engine stops.
  std::vector<std::weak_ptr<Server>> started_;
};

// The stages every start runs on one loop over that loop's view of the stores, sorted by
// ascending priority.
InterceptorChain buildInterceptorChain(LoopServices& loop);

}  // namespace lumiqo
