#include "network/script_support.h"

#include "network/bin/configuration.h"
#include "network/components/request_rewrite.h"
#include "network/engine_services.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/http_client.h"
#include "base/logger.h"

namespace lumiqo {

namespace {

asio::awaitable<JsHttpResponse> fetchForScript(const Configuration* configuration, JsHttpRequest call) {
  auto request = std::make_shared<HttpRequest>(methodValueOf(call.method), call.url);
  for (auto& [name, value] : call.headers) request->headers.add(name, value);
  if (!call.body.empty()) {
    request->headers.setContentLength(static_cast<std::int64_t>(call.body.size()));
    request->body = std::move(call.body);
  }
  std::optional<ProxyInfo> proxy;
  if (configuration->externalProxy && configuration->externalProxy->enabled) proxy = configuration->externalProxy;
  auto response =
      co_await HttpClients::proxyRequest(request, proxy, std::chrono::seconds(30), HttpClients::Route::direct);
  JsHttpResponse out;
  out.status = response->status.code;
  out.reasonPhrase = response->status.reasonPhrase;
  response->headers.forEach([&](const std::string& name, const HeaderValues& values) {
    for (const auto& v : values) out.headers.emplace_back(name, v);
  });
  if (response->body) out.body = std::move(*response->body);
  co_return out;
}

}  // namespace

std::size_t scriptMemoryBytes(const Configuration& configuration) {
  return static_cast<std::size_t>(configuration.scriptMemoryLimit) * 1024 * 1024;
}

JsHttpTransport scriptHttpTransport(const Configuration& configuration) {
  const Configuration* config = &configuration;
  return [config](JsHttpRequest call) { return fetchForScript(config, std::move(call)); };
}

namespace {
asio::awaitable<JsHttpResponse> fetchWithCopy(std::shared_ptr<const Configuration> configuration, JsHttpRequest call) {
  co_return co_await fetchForScript(configuration.get(), std::move(call));
}
}  // namespace

JsHttpTransport scriptHttpTransport(std::function<std::shared_ptr<const Configuration>()> configuration) {
  return [configuration = std::move(configuration)](JsHttpRequest call) {
    return fetchWithCopy(configuration(), std::move(call));
  };
}

asio::awaitable<Json> configAnswer(LoopServices& services) {
  Json out = Json::object();
  out["requestRewrites"] = services.rewrites().toFullJson();
  auto configuration = services.configuration();
  out["whitelist"] = configuration->hostFilter.whitelist.toJson();
  out["blacklist"] = configuration->hostFilter.blacklist.toJson();
  Json scripts = Json::array();
  auto store = co_await services.scripts();
  for (const auto& item : store->list) {
    Json entry = Json::object();
    entry["name"] = item->name ? Json(*item->name) : Json(nullptr);
    entry["enabled"] = item->enabled;
    entry["url"] = item->url;
    std::string text;
    try {
      text = store->getScript(item);
    } catch (const std::exception& e) {
      logWarn("script text cannot be read for the config answer: {}", e.what());
    }
    entry["script"] = text;
    scripts.push_back(std::move(entry));
  }
  out["scripts"] = std::move(scripts);
  co_return out;
}

}  // namespace lumiqo
