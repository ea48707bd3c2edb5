// The rewrite stage: for each request and response, the first enabled rule of the rewrite store
// that applies carries out its enabled actions in order, on the message in place. It also answers
// whether a request is to be redirected, and where to.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "network/components/interceptor.h"
#include "network/components/manager/request_rewrite_manager.h"

namespace lumiqo {

class RequestRewriteInterceptor : public Interceptor {
 public:
  using StoreProvider = std::function<RequestRewriteManager&()>;
  // The store is asked for anew at every call, so a store whose first load failed is tried again.
  explicit RequestRewriteInterceptor(StoreProvider store = &RequestRewriteManager::instance)
      : store_(std::move(store)) {}

  // The shared stage of the process's engine.
  static std::shared_ptr<RequestRewriteInterceptor> instance();

  // The store the stage works on.
  RequestRewriteManager& store() const { return store_(); }

  int priority() const override { return 0; }
  // Never drops the request; errors reach the engine.
  asio::awaitable<std::shared_ptr<HttpRequest>> onRequest(std::shared_ptr<HttpRequest> request) override;
  // Never drops the response; an error becomes the response's body.
  asio::awaitable<std::shared_ptr<HttpResponse>> onResponse(std::shared_ptr<HttpRequest> request,
                                                             std::shared_ptr<HttpResponse> response) override;
  // Only while a response rule matches the request's URL.
  asio::awaitable<bool> holdsResponse(const HttpRequest& request) override;
  // Only while the request rule that matches has an enabled action on the body.
  asio::awaitable<bool> holdsRequest(const HttpRequest& request) override;
  // While no rule is switched on (redirects included).
  bool standsAside() override;

  // The redirect target for a request's domain path (scheme, host, port unless default, path),
  // or nothing. A "*" of the target takes what the rule's "*" stood for.
  asio::awaitable<std::optional<std::string>> getRedirectRule(std::string domainPath);
  std::optional<std::string> redirectTarget(std::string_view domainPath);

  // The steps, synchronous; `url` is the request's full URL.
  void requestRewrite(const std::string& url, HttpRequest& request);
  void responseRewrite(const std::string& url, HttpResponse& response);

  // One action on a message.
  static void replaceRequest(HttpRequest& request, const RewriteItem& item);
  static void replaceResponse(HttpResponse& response, const RewriteItem& item);
  static void replaceHttpMessage(HttpMessage& message, const RewriteItem& item);
  static void updateRequest(HttpRequest& request, const RewriteItem& item);
  static void updateMessage(HttpMessage& message, const RewriteItem& item);

 private:
  StoreProvider store_;
};

}  // namespace lumiqo
