#include "network/bin/proxy_server.h"

#include <algorithm>

#include "network/bin/configuration.h"
#include "network/http/http_codec.h"
#include "base/logger.h"
#include "network/components/hosts.h"
#include "network/components/request_block.h"
#include "network/components/request_rewrite.h"
#include "network/components/script.h"
#include "network/components/script_support.h"
#include "network/util/certificate_manager.h"
#include "network/util/system_proxy.h"

namespace lumiqo {

namespace {
ProxyServer*& currentSlot() {
  static ProxyServer* slot = nullptr;
  return slot;
}
}  // namespace

ProxyServer* ProxyServer::current() { return currentSlot(); }

ProxyServer::ProxyServer(asio::any_io_executor executor, Configuration& configuration_)
    : configuration(configuration_), executor_(std::move(executor)) {
  configureScripting(configuration);
}

ProxyServer::~ProxyServer() {
  if (currentSlot() == this) currentSlot() = nullptr;
}

asio::awaitable<std::shared_ptr<Server>> ProxyServer::start() {
  consoleLine("server start;");
  auto listener = std::make_shared<CombinedEventListener>(listeners);
  auto chain = std::make_shared<const InterceptorChain>(buildInterceptorChain());
  ProxyRuntime runtime{std::make_shared<CombinedEventListener>(listeners), chain, &configuration};
  auto fresh = std::make_shared<Server>(executor_, configuration, listener, [runtime](Channel& channel) {
    channel.pipeline().handle(std::make_shared<HttpRequestCodec>(), std::make_shared<HttpResponseCodec>(),
                              std::make_shared<HttpProxyChannelHandler>(runtime));
  });
  co_await fresh->bind(configuration.port);
  server = fresh;
  currentSlot() = this;
  if (configuration.enableSystemProxy) {
    spawnLogged(executor_, setSystemProxyEnable(true), "system proxy switch");
  }
  CertificateManager::shared().initCAConfigDetached(executor_);
  co_return fresh;
}

asio::awaitable<std::shared_ptr<Server>> ProxyServer::stop() {
  if (!server || !server->running()) co_return server;
  if (configuration.enableSystemProxy) co_await setSystemProxyEnable(false);
  co_await server->stop();
  co_return server;
}

asio::awaitable<void> ProxyServer::setSystemProxyEnable(bool enable) {
  const Configuration& c = configuration;
  if (!enable && c.externalProxy && c.externalProxy->enabled) {
    // Stopping hands the system proxy over to the upstream proxy instead of switching it off.
    co_await SystemProxy::handOverTo(*c.externalProxy, c.enableSsl, c.proxyPassDomains);
    co_return;
  }
  co_await SystemProxy::setSystemProxyEnable(c.port, enable, c.enableSsl, c.proxyPassDomains);
}

InterceptorChain buildInterceptorChain() {
  InterceptorChain chain{std::make_shared<Hosts>(), RequestRewriteInterceptor::instance(),
                         std::make_shared<ScriptInterceptor>(), std::make_shared<RequestBlockInterceptor>()};
  std::stable_sort(chain.begin(), chain.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
  return chain;
}

}  // namespace lumiqo
