// The rewrite stage: for each request and response, the first enabled rule of the rewrite store
// that applies carries out its enabled actions in order, on the message in place. It also answers
// whether a request is to be redirected, and where to.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "network/components/interceptor.h"
#include "network/components/manager/request_rewrite_manager.h"

namespace lumiqo {

// A rule whose actions failed on a message: the message was left as it came.
class RewriteRuleError : public std::runtime_error {
 public:
  // `rule` is the rule's name, or its URL pattern when it has none.
  RewriteRuleError(std::string rule, std::string reason);
  const std::string& rule() const { return rule_; }
  const std::string& reason() const { return reason_; }
  // The line the log and the script consoles get, in the user's language: the rule (none when
  // the rules could not be read), the request's URL when known, and the reason.
  static std::string failureText(const std::string& rule, const std::string& url, const std::string& reason);

 private:
  std::string rule_;
  std::string reason_;
};

class RequestRewriteInterceptor : public Interceptor {
 public:
  using StoreProvider = std::function<RequestRewriteManager&()>;
  // The store is asked for anew at every call, so a store whose first load failed is tried again.
  explicit RequestRewriteInterceptor(StoreProvider store) : store_(std::move(store)) {}

  // The store the stage works on.
  RequestRewriteManager& store() const { return store_(); }

  int priority() const override { return 0; }
  // Never drops the request. A rule that fails leaves the request as it came and is reported
  // (the log and every script console); the request goes on.
  asio::awaitable<std::shared_ptr<HttpRequest>> onRequest(std::shared_ptr<HttpRequest> request) override;
  // Never drops the response; a rule that fails leaves it as it came and is reported, as for
  // requests.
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

  // The steps, synchronous; `url` is the request's full URL. A message the rule's actions changed
  // is marked with the rule (HttpMessage::rewrittenBy). An action that fails undoes the rule's
  // earlier ones and fails the step with RewriteRuleError.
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
