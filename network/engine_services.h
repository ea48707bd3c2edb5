// What an engine's servers and connections use of its shared state: the configuration, the rule
// and script stores, the root authority and the current-server slot. The Engine fills one for
// every server it makes; a connection reaches that state only through the services of the
// server that accepted it, never through process-wide statics.
#pragma once

#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace lumiqo {

class CertificateManager;
class Configuration;
class HostsManager;
class ProxyServer;
class RequestBlockManager;
class RequestRewriteInterceptor;
class ScriptManager;

struct EngineServices {
  asio::any_io_executor loop;
  Configuration* configuration = nullptr;
  CertificateManager* certificates = nullptr;
  std::function<HostsManager&()> hosts;
  std::function<RequestBlockManager&()> blocks;
  // The shared rewrite stage (over the engine's rewrite store).
  std::shared_ptr<RequestRewriteInterceptor> rewrite;
  std::function<asio::awaitable<std::shared_ptr<ScriptManager>>()> scripts;
  // Records the server that has just bound its port as the current one (nothing when unset).
  std::function<void(ProxyServer*)> becameCurrent;
  // Forgets a server that is being destroyed, when it is the current one.
  std::function<void(ProxyServer*)> destroyed;
};

}  // namespace lumiqo
