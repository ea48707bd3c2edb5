// Rewrite rules and their actions: a rule names a URL pattern and a kind; its actions live in a
// separate items file per rule.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/http/http_message.h"
#include "network/util/regexp.h"

namespace lumiqo {

enum class RuleType { requestReplace, responseReplace, requestUpdate, responseUpdate, redirect };

std::string_view name(RuleType type);   // "requestReplace"
std::string_view label(RuleType type);  // "替换请求"
// The first type whose name or label equals `text`; fails with std::invalid_argument.
RuleType ruleTypeFromName(std::string_view text);

enum class RewriteType {
  redirect,
  replaceRequestLine,
  replaceRequestHeader,
  replaceRequestBody,
  replaceResponseStatus,
  replaceResponseHeader,
  replaceResponseBody,
  updateBody,
  addQueryParam,
  removeQueryParam,
  updateQueryParam,
  addHeader,
  removeHeader,
  updateHeader,
};

std::string_view name(RewriteType type);
std::string_view label(RewriteType type);
// The type of that name (labels are not accepted); fails with std::invalid_argument.
RewriteType rewriteTypeFromName(std::string_view text);
// The label in Chinese; otherwise the name without its first "replace" and then its first "Query".
std::string getDescribe(RewriteType type, bool chinese);
// The actions offered for update rules, in menu order.
const std::vector<RewriteType>& updateRequestTypes();
const std::vector<RewriteType>& updateResponseTypes();

enum class ReplaceBodyType { text, file };
std::string_view name(ReplaceBodyType type);
std::string_view label(ReplaceBodyType type);

// One action. `values` is the item's own copy; typed accessors read and write single keys, and a
// getter whose key holds a value of another type fails with std::invalid_argument.
class RewriteItem {
 public:
  RewriteItem(RewriteType type, bool enabled, Json values = Json::object());

  bool enabled;
  RewriteType type;
  Json values;
  // Keys of the stored item this version does not know (a newer one wrote them), written back as
  // they were read.
  Json unknown = Json::object();

  std::optional<std::string> redirectUrl() const { return text("redirectUrl"); }
  void setRedirectUrl(std::optional<std::string> v) { setText("redirectUrl", std::move(v)); }
  // The method whose text ("GET") equals the stored one; nothing when absent or unknown.
  std::optional<HttpMethod> method() const;
  std::optional<std::string> path() const { return text("path"); }
  void setPath(std::optional<std::string> v) { setText("path", std::move(v)); }
  // The whole query text, without "?".
  std::optional<std::string> queryParam() const { return text("queryParam"); }
  void setQueryParam(std::optional<std::string> v) { setText("queryParam", std::move(v)); }
  std::optional<TextMap> headers() const;
  void setHeaders(const std::optional<TextMap>& headers);
  std::optional<int> statusCode() const;
  void setStatusCode(std::optional<int> code);
  std::optional<std::string> body() const { return text("body"); }
  void setBody(std::optional<std::string> v) { setText("body", std::move(v)); }
  std::optional<std::string> bodyType() const { return text("bodyType"); }
  void setBodyType(std::optional<std::string> v) { setText("bodyType", std::move(v)); }
  std::optional<std::string> bodyFile() const { return text("bodyFile"); }
  void setBodyFile(std::optional<std::string> v) { setText("bodyFile", std::move(v)); }
  std::optional<std::string> key() const { return text("key"); }
  void setKey(std::optional<std::string> v) { setText("key", std::move(v)); }
  std::optional<std::string> value() const { return text("value"); }
  void setValue(std::optional<std::string> v) { setText("value", std::move(v)); }

  // Why the header fields this item writes cannot be written (a name that is not a token, a
  // value with CR, LF or NUL; see headerFieldError), or nothing when they can or it writes none:
  // the names and values of replaceRequestHeader and replaceResponseHeader, the key and value of
  // addHeader, the replacement value of updateHeader.
  std::optional<std::string> headerFieldProblem() const;

  // "type" must name a RewriteType, "enabled" must be a boolean, "values" an object or absent,
  // and the header fields it writes must be writable (headerFieldProblem). Fails with
  // std::invalid_argument.
  static RewriteItem fromJson(const Json& map);
  // fromJson without the header fields' check, for a caller that checks them itself and says why
  // in the user's language (the rules import); the store checks them again when it takes them.
  static RewriteItem readJson(const Json& map);
  Json toJson() const;
  std::string toString() const;

  // An entry of an items file that did not load: kept as read so that it is written back as it
  // was; it is disabled and does nothing.
  static RewriteItem unreadable(Json raw);
  bool isUnreadable() const { return raw_.has_value(); }

  // Starting points of a rule for a captured request or response (the rule editor).
  static std::vector<RewriteItem> fromRequest(const HttpRequest& request);
  static std::vector<RewriteItem> fromResponse(const HttpResponse& response);

 private:
  std::optional<std::string> text(const char* key) const;
  void setText(const char* key, std::optional<std::string> v);

  std::optional<Json> raw_;
};

using RewriteItems = std::vector<RewriteItem>;

// One rule. Rules are compared by identity; the store keeps them as shared objects.
class RequestRewriteRule {
 public:
  // Compiles the pattern at once; fails with RegExpError when `url` does not give one.
  RequestRewriteRule(RuleType type, std::string url, bool enabled = true, std::optional<std::string> name = {},
                     std::optional<std::string> rewritePath = {});

  bool enabled;
  RuleType type;
  std::optional<std::string> name;
  std::string url;  // wildcard pattern: "*" is any run of characters, the first "?" is literal
  // The items file relative to the settings folder, as stored ("\rewrite\<16 letters>.json").
  std::optional<std::string> rewritePath;
  // Keys of the stored rule this version does not know, written back after its own.
  Json unknown = Json::object();

  // Compiles the pattern again from the current `url`.
  void updatePathReg();
  // True when the rule is enabled and its pattern is found anywhere in `text`.
  bool match(std::string_view text) const;

  // Reads a rule object; "url" may instead be given as "domain" and "path" (older files). Fails
  // with std::invalid_argument or RegExpError.
  static std::shared_ptr<RequestRewriteRule> fromJson(const Json& map);
  Json toJson() const;

  // An entry of the rule file that did not load: kept as read, never matches, written back as it
  // was read.
  static std::shared_ptr<RequestRewriteRule> unreadable(Json raw);
  bool isUnreadable() const { return raw_.has_value(); }

  // The pattern source made from a rule URL.
  static std::string patternOf(std::string_view url);

  // Set once a rejected rewritePath of this rule has been logged.
  mutable bool rewritePathWarned = false;

 private:
  std::optional<RegExp> pattern_;
  std::optional<Json> raw_;
};

}  // namespace lumiqo
