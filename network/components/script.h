// The script stage of the chain (priority 10): hands every request and response to the script
// store. A failing request script fails the exchange (the engine reports it); a failing response
// script turns the response into a visible error answer with status -1 "Script exec error" whose
// body is the error text, a line feed and the old body (without its content coding). The
// listeners see that -1 answer; the
// client cannot read a negative status, so the pipeline sends it with status 502 and the same
// reason phrase and body.
#pragma once

#include <functional>
#include <memory>

#include "network/components/interceptor.h"
#include "network/components/manager/script_manager.h"

namespace lumiqo {

class ScriptInterceptor : public Interceptor {
 public:
  static constexpr int kErrorStatus = -1;
  static constexpr const char* kErrorReason = "Script exec error";

  // Where the stage finds its store, asked at every message.
  using StoreProvider = std::function<asio::awaitable<std::shared_ptr<ScriptManager>>()>;

  // Uses the process's store (ScriptManager::instance()).
  ScriptInterceptor() = default;
  explicit ScriptInterceptor(StoreProvider provider) : provider_(std::move(provider)) {}
  explicit ScriptInterceptor(std::shared_ptr<ScriptManager> store) : store_(std::move(store)) {}

  int priority() const override { return 10; }
  asio::awaitable<std::shared_ptr<HttpRequest>> onRequest(std::shared_ptr<HttpRequest> request) override;
  asio::awaitable<std::shared_ptr<HttpResponse>> onResponse(std::shared_ptr<HttpRequest> request,
                                                            std::shared_ptr<HttpResponse> response) override;

  // Turns a response whose script failed into the error answer described above.
  static void markFailed(HttpResponse& response, const std::string& errorText);

 private:
  asio::awaitable<std::shared_ptr<ScriptManager>> store();
  StoreProvider provider_;
  std::shared_ptr<ScriptManager> store_;
};

}  // namespace lumiqo
