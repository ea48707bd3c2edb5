#include "network/proxy_server.h"

#include <algorithm>

#include "base/logger.h"
#include "network/bin/configuration.h"
#include "network/components/hosts.h"
#include "network/components/request_block.h"
#include "network/components/request_rewrite.h"
#include "network/components/script.h"
#include "network/http/http_codec.h"
#include "network/services/certificate_manager.h"
#include "network/services/system_proxy.h"

namespace lumiqo {

ProxyServer::ProxyServer(EngineServices services)
    : configuration(*services.configuration),
      services_(std::make_shared<const EngineServices>(std::move(services))),
      executor_(services_->loop) {}

ProxyServer::~ProxyServer() {
  // A server dropped while it still listens stops accepting; its connections run on.
  for (const auto& weak : started_) {
    if (auto s = weak.lock()) s->closeListener();
  }
  if (services_->destroyed) services_->destroyed(this);
}

asio::awaitable<std::shared_ptr<Server>> ProxyServer::start() {
  consoleLine("server start;");
  // Every loop gets the chain of this start over its own view of the stores.
  std::vector<Server::LoopSetup> setups;
  for (const auto& loop : services_->loops) {
    auto chain = std::make_shared<const InterceptorChain>(buildInterceptorChain(*loop));
    ProxyRuntime runtime{std::make_shared<CombinedEventListener>(listeners), chain, loop};
    setups.push_back({runtime.listener, [runtime](Channel& channel) {
                        // A request body beyond the limit streams to its origin (or is refused);
                        // bodies are decoded off the loop, and only for who reads them.
                        auto requests = std::make_shared<HttpRequestCodec>();
                        requests->spillAtLimit(true);
                        requests->deferDecoding(true);
                        channel.pipeline().handle(std::move(requests), std::make_shared<HttpResponseCodec>(),
                                                  std::make_shared<HttpProxyChannelHandler>(runtime));
                      }});
  }
  auto fresh = std::make_shared<Server>(executor_, services_, std::move(setups));
  co_await fresh->bind(bindPort.value_or(configuration.port));
  server = fresh;
  std::erase_if(started_, [](const std::weak_ptr<Server>& s) { return s.expired(); });
  started_.push_back(fresh);
  if (services_->becameCurrent) services_->becameCurrent(this);
  if (configuration.enableSystemProxy) {
    spawnLogged(executor_, setSystemProxyEnable(true), "system proxy switch");
  }
  if (services_->certificates) services_->certificates->initCAConfigDetached(executor_);
  co_return fresh;
}

asio::awaitable<std::shared_ptr<Server>> ProxyServer::stop() {
  if (!server || !server->running()) co_return server;
  if (configuration.enableSystemProxy) {
    try {
      co_await restoreSystemProxy();
    } catch (const std::exception& e) {
      logWarn("the system proxy could not be switched back: {}", e.what());
    }
  }
  co_await server->stop();
  co_return server;
}

void ProxyServer::closeConnections() {
  for (const auto& weak : started_) {
    if (auto s = weak.lock()) s->closeConnections();
  }
}

asio::awaitable<void> ProxyServer::setSystemProxyEnable(bool enable) {
  const Configuration& c = configuration;
  if (!enable && c.externalProxy && c.externalProxy->enabled) {
    // Stopping hands the system proxy over to the upstream proxy instead of switching it off.
    co_await SystemProxy::handOverTo(*c.externalProxy, c.enableSsl, c.proxyPassDomains);
    co_return;
  }
  // The port the server got: with port 0 in the settings the system picked it.
  const int port = server && server->running() ? server->port() : bindPort.value_or(c.port);
  co_await SystemProxy::setSystemProxyEnable(port, enable, c.enableSsl, c.proxyPassDomains);
}

asio::awaitable<void> ProxyServer::restoreSystemProxy() {
  const Configuration& c = configuration;
  std::optional<ProxyInfo> upstream;
  if (c.externalProxy && c.externalProxy->enabled) upstream = *c.externalProxy;
  co_await SystemProxy::restore(std::move(upstream), c.enableSsl, c.proxyPassDomains);
}

InterceptorChain buildInterceptorChain(LoopServices& loop) {
  LoopServices* view = &loop;
  InterceptorChain chain{
      std::make_shared<Hosts>([view]() -> HostsManager& { return view->hosts(); }), loop.rewriteStage(),
      std::make_shared<ScriptInterceptor>([view] { return view->scripts(); }, [view] { return view->scriptsMayRun(); }),
      std::make_shared<RequestBlockInterceptor>([view]() -> RequestBlockManager& { return view->blocks(); })};
  std::stable_sort(chain.begin(), chain.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
  return chain;
}

}  // namespace lumiqo
