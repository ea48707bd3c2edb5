#include "network/components/script.h"

#include "base/logger.h"

namespace lumiqo {

asio::awaitable<std::shared_ptr<ScriptManager>> ScriptInterceptor::store() {
  if (store_) co_return store_;
  co_return co_await provider_();
}

asio::awaitable<std::shared_ptr<HttpRequest>> ScriptInterceptor::onRequest(std::shared_ptr<HttpRequest> request) {
  std::shared_ptr<ScriptManager> scripts = store_;
  if (!scripts) scripts = co_await store();
  if (!scripts->mayRun()) co_return request;  // the common case, without a run to set up
  std::string failure;
  try {
    std::shared_ptr<HttpRequest> result = co_await scripts->runScript(request);
    co_return result ? request : nullptr;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  scripts->reportFailure(*request, failure);
  co_return request;
}

asio::awaitable<std::shared_ptr<HttpResponse>> ScriptInterceptor::onResponse(std::shared_ptr<HttpRequest> request,
                                                                             std::shared_ptr<HttpResponse> response) {
  std::shared_ptr<ScriptManager> scripts = store_;
  if (!scripts) scripts = co_await store();
  if (!scripts->mayRun()) co_return response;
  std::string failure;
  try {
    co_return co_await scripts->runResponseScript(response);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  auto asked = response->request.lock();
  if (!asked) asked = request;
  if (asked) scripts->reportFailure(*asked, failure);
  co_return response;
}

asio::awaitable<bool> ScriptInterceptor::holdsRequest(const HttpRequest& request) {
  co_return co_await holdsResponse(request);
}

asio::awaitable<bool> ScriptInterceptor::holdsResponse(const HttpRequest& request) {
  std::shared_ptr<ScriptManager> scripts = store_;
  if (!scripts) scripts = co_await store();
  co_return scripts->mayRun() && scripts->match(request) != nullptr;
}

bool ScriptInterceptor::standsAside() {
  try {
    if (store_) return !store_->mayRun();
    if (mayRun_) return !mayRun_();
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace lumiqo
