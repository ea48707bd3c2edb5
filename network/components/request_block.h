// The block stage: drops the requests and responses that a block rule names. It runs last, so a
// dropped message has passed every other stage first.
#pragma once

#include <functional>

#include "network/components/interceptor.h"
#include "network/components/manager/request_block_manager.h"

namespace lumiqo {

// An exchange a block rule stopped is reported as a failure report of this status (below 0, as
// every failure report): a blocked request gets a report of its own as its response, a blocked
// response becomes one in place of what the server answered. The reason says which.
inline constexpr int kBlockedStatus = -5;

class RequestBlockInterceptor : public Interceptor {
 public:
  using StoreProvider = std::function<RequestBlockManager&()>;
  explicit RequestBlockInterceptor(StoreProvider store) : store_(std::move(store)) {}

  int priority() const override { return 1000; }
  // nullptr when a blockRequest rule matches the request's domain path; the request's response
  // is then its report (kBlockedStatus).
  asio::awaitable<std::shared_ptr<HttpRequest>> onRequest(std::shared_ptr<HttpRequest> request) override;
  // nullptr when a blockResponse rule matches the request's domain path; the response is then a
  // report (kBlockedStatus) naming the status the server answered.
  asio::awaitable<std::shared_ptr<HttpResponse>> onResponse(std::shared_ptr<HttpRequest> request,
                                                            std::shared_ptr<HttpResponse> response) override;
  // Only while a blockResponse rule matches.
  asio::awaitable<bool> holdsResponse(const HttpRequest& request) override;
  // Never: a request is blocked by its URL.
  asio::awaitable<bool> holdsRequest(const HttpRequest&) override { co_return false; }
  // While no block rule is in force.
  bool standsAside() override;

 private:
  StoreProvider store_;
};

}  // namespace lumiqo
