// The script stage of the chain (priority 10): hands every request and response to the script
// store. A script that fails (it throws, does not compile, or is stopped by a limit) leaves its
// message as it came in, so the exchange goes on unchanged; the failure goes to the log and, as
// an "error" line, to every script console (ScriptManager::reportFailure).
#pragma once

#include <functional>
#include <memory>

#include "network/components/interceptor.h"
#include "network/components/manager/script_manager.h"

namespace lumiqo {

class ScriptInterceptor : public Interceptor {
 public:
  // Where the stage finds its store, asked at every message.
  using StoreProvider = std::function<asio::awaitable<std::shared_ptr<ScriptManager>>()>;

  explicit ScriptInterceptor(StoreProvider provider) : provider_(std::move(provider)) {}
  // With `mayRun`, a plain question whether any script could run now (standsAside()).
  ScriptInterceptor(StoreProvider provider, std::function<bool()> mayRun)
      : provider_(std::move(provider)), mayRun_(std::move(mayRun)) {}
  explicit ScriptInterceptor(std::shared_ptr<ScriptManager> store) : store_(std::move(store)) {}

  int priority() const override { return 10; }
  asio::awaitable<std::shared_ptr<HttpRequest>> onRequest(std::shared_ptr<HttpRequest> request) override;
  asio::awaitable<std::shared_ptr<HttpResponse>> onResponse(std::shared_ptr<HttpRequest> request,
                                                            std::shared_ptr<HttpResponse> response) override;
  // Only while a script matches the request.
  asio::awaitable<bool> holdsResponse(const HttpRequest& request) override;
  // Only while a script matches the request (it may read and change the body).
  asio::awaitable<bool> holdsRequest(const HttpRequest& request) override;
  // While the store is off or has no script switched on; false when that cannot be told
  // without reaching the store.
  bool standsAside() override;

 private:
  asio::awaitable<std::shared_ptr<ScriptManager>> store();
  StoreProvider provider_;
  std::shared_ptr<ScriptManager> store_;
  std::function<bool()> mayRun_;
};

}  // namespace lumiqo
