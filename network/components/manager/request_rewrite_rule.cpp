#include "network/components/manager/request_rewrite_rule.h"

#include "network/bin/json_fields.h"

#include <array>
#include <stdexcept>

namespace lumiqo {

namespace {

struct RuleTypeInfo {
  RuleType type;
  std::string_view name;
  std::string_view label;
};
constexpr std::array<RuleTypeInfo, 5> kRuleTypes = {{
    {RuleType::requestReplace, "requestReplace", "替换请求"},
    {RuleType::responseReplace, "responseReplace", "替换响应"},
    {RuleType::requestUpdate, "requestUpdate", "修改请求"},
    {RuleType::responseUpdate, "responseUpdate", "修改响应"},
    {RuleType::redirect, "redirect", "重定向"},
}};

struct RewriteTypeInfo {
  RewriteType type;
  std::string_view name;
  std::string_view label;
};
constexpr std::array<RewriteTypeInfo, 14> kRewriteTypes = {{
    {RewriteType::redirect, "redirect", "重定向"},
    {RewriteType::replaceRequestLine, "replaceRequestLine", "请求行"},
    {RewriteType::replaceRequestHeader, "replaceRequestHeader", "请求头"},
    {RewriteType::replaceRequestBody, "replaceRequestBody", "请求体"},
    {RewriteType::replaceResponseStatus, "replaceResponseStatus", "状态码"},
    {RewriteType::replaceResponseHeader, "replaceResponseHeader", "响应头"},
    {RewriteType::replaceResponseBody, "replaceResponseBody", "响应体"},
    {RewriteType::updateBody, "updateBody", "修改Body"},
    {RewriteType::addQueryParam, "addQueryParam", "添加参数"},
    {RewriteType::removeQueryParam, "removeQueryParam", "删除参数"},
    {RewriteType::updateQueryParam, "updateQueryParam", "修改参数"},
    {RewriteType::addHeader, "addHeader", "添加头部"},
    {RewriteType::removeHeader, "removeHeader", "删除头部"},
    {RewriteType::updateHeader, "updateHeader", "修改头部"},
}};

const RuleTypeInfo& info(RuleType type) { return kRuleTypes[static_cast<std::size_t>(type)]; }
const RewriteTypeInfo& info(RewriteType type) { return kRewriteTypes[static_cast<std::size_t>(type)]; }

Json textOrNull(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<std::string> optionalText(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

}  // namespace

std::string_view name(RuleType type) { return info(type).name; }
std::string_view label(RuleType type) { return info(type).label; }

RuleType ruleTypeFromName(std::string_view text) {
  for (const auto& t : kRuleTypes) {
    if (t.name == text || t.label == text) return t.type;
  }
  throw std::invalid_argument("No RuleType named " + std::string(text));
}

std::string_view name(RewriteType type) { return info(type).name; }
std::string_view label(RewriteType type) { return info(type).label; }

RewriteType rewriteTypeFromName(std::string_view text) {
  for (const auto& t : kRewriteTypes) {
    if (t.name == text) return t.type;
  }
  throw std::invalid_argument("No RewriteType named " + std::string(text));
}

std::string getDescribe(RewriteType type, bool chinese) {
  if (chinese) return std::string(label(type));
  std::string text(name(type));
  for (std::string_view part : {"replace", "Query"}) {
    auto at = text.find(part);
    if (at != std::string::npos) text.erase(at, part.size());
  }
  return text;
}

const std::vector<RewriteType>& updateRequestTypes() {
  static const std::vector<RewriteType> list = {
      RewriteType::updateBody, RewriteType::addQueryParam, RewriteType::updateQueryParam, RewriteType::removeQueryParam,
      RewriteType::addHeader,  RewriteType::updateHeader,  RewriteType::removeHeader};
  return list;
}

const std::vector<RewriteType>& updateResponseTypes() {
  static const std::vector<RewriteType> list = {RewriteType::updateBody, RewriteType::addHeader,
                                                RewriteType::updateHeader, RewriteType::removeHeader};
  return list;
}

std::string_view name(ReplaceBodyType type) { return type == ReplaceBodyType::text ? "text" : "file"; }
std::string_view label(ReplaceBodyType type) { return type == ReplaceBodyType::text ? "文本" : "文件"; }

// ---- RewriteItem ----

RewriteItem::RewriteItem(RewriteType type_, bool enabled_, Json values_)
    : enabled(enabled_), type(type_), values(values_.is_object() ? std::move(values_) : Json::object()) {}

std::optional<std::string> RewriteItem::text(const char* key) const { return optionalText(values, key); }

void RewriteItem::setText(const char* key, std::optional<std::string> v) { values[key] = textOrNull(v); }

std::optional<HttpMethod> RewriteItem::method() const {
  auto stored = text("method");
  if (!stored) return std::nullopt;
  for (HttpMethod m :
       {HttpMethod::get, HttpMethod::post, HttpMethod::put, HttpMethod::patch, HttpMethod::delete_, HttpMethod::options,
        HttpMethod::head, HttpMethod::trace, HttpMethod::connect, HttpMethod::propfind, HttpMethod::report}) {
    if (methodText(m) == *stored) return m;
  }
  return std::nullopt;
}

std::optional<TextMap> RewriteItem::headers() const {
  auto it = values.find("headers");
  if (it == values.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw std::invalid_argument("\"headers\" must be an object");
  TextMap out;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) throw std::invalid_argument("header \"" + k + "\" must be a text");
    out[k] = v.get<std::string>();
  }
  return out;
}

void RewriteItem::setHeaders(const std::optional<TextMap>& map) {
  if (!map) {
    values["headers"] = nullptr;
    return;
  }
  Json j = Json::object();
  for (const auto& [k, v] : *map) j[k] = v;
  values["headers"] = std::move(j);
}

std::optional<int> RewriteItem::statusCode() const {
  auto it = values.find("statusCode");
  if (it == values.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) throw std::invalid_argument("\"statusCode\" must be an integer");
  return it->get<int>();
}

void RewriteItem::setStatusCode(std::optional<int> code) { values["statusCode"] = code ? Json(*code) : Json(nullptr); }

RewriteItem RewriteItem::fromJson(const Json& map) {
  RewriteItem item = readJson(map);
  if (auto problem = item.headerFieldProblem()) throw std::invalid_argument(*problem);
  return item;
}

RewriteItem RewriteItem::readJson(const Json& map) {
  if (!map.is_object()) throw std::invalid_argument("an item must be an object");
  auto type = map.find("type");
  if (type == map.end() || !type->is_string()) throw std::invalid_argument("\"type\" must be a text");
  auto enabled = map.find("enabled");
  if (enabled == map.end() || !enabled->is_boolean()) throw std::invalid_argument("\"enabled\" must be a boolean");
  auto values = map.find("values");
  if (values != map.end() && !values->is_null() && !values->is_object()) {
    throw std::invalid_argument("\"values\" must be an object");
  }
  RewriteItem item(rewriteTypeFromName(type->get<std::string>()), enabled->get<bool>(),
                   values != map.end() && values->is_object() ? *values : Json::object());
  item.unknown = json_fields::unknownKeys(map, {"enabled", "type", "values"});
  return item;
}

std::optional<std::string> RewriteItem::headerFieldProblem() const {
  switch (type) {
    case RewriteType::replaceRequestHeader:
    case RewriteType::replaceResponseHeader: {
      auto map = headers();
      if (!map) return std::nullopt;
      for (const auto& [name, value] : *map) {
        if (auto problem = headerFieldError(name, value)) return problem;
      }
      return std::nullopt;
    }
    case RewriteType::addHeader: {
      auto name = key();
      if (!name) return std::nullopt;  // refused when it runs: "key" is required
      return headerFieldError(*name, value().value_or(""));
    }
    case RewriteType::updateHeader: {
      // The value replaces what the pattern found in a "name: value" line: it must bring no line
      // end into it. The reason is the one a value would get, under the name of the replacement.
      const std::string replacement = value().value_or("");
      if (isValidHeaderValue(replacement)) return std::nullopt;
      return headerFieldError("replacement", replacement);
    }
    default: return std::nullopt;
  }
}

Json RewriteItem::toJson() const {
  if (raw_) return *raw_;
  Json j = Json::object();
  j["enabled"] = enabled;
  j["type"] = std::string(name(type));
  j["values"] = values;
  json_fields::keepUnknownKeys(j, unknown);
  return j;
}

std::string RewriteItem::toString() const { return toJson().dump(-1, ' ', false, Json::error_handler_t::replace); }

RewriteItem RewriteItem::unreadable(Json raw) {
  RewriteItem item(RewriteType::redirect, false);
  item.raw_ = std::move(raw);
  return item;
}

std::vector<RewriteItem> RewriteItem::fromRequest(const HttpRequest& request) {
  RewriteItem line(RewriteType::replaceRequestLine, false);
  const Url* url = request.requestUri();
  line.setPath(url ? std::optional<std::string>(url->path) : std::nullopt);
  RewriteItem headers(RewriteType::replaceRequestHeader, false);
  headers.setHeaders(request.headers.toMap());
  RewriteItem body(RewriteType::replaceRequestBody, true);
  body.setBody(request.getBodyString());
  return {std::move(line), std::move(headers), std::move(body)};
}

std::vector<RewriteItem> RewriteItem::fromResponse(const HttpResponse& response) {
  RewriteItem status(RewriteType::replaceResponseStatus, false);
  status.setStatusCode(response.status.code);
  RewriteItem headers(RewriteType::replaceResponseHeader, false);
  headers.setHeaders(response.headers.toMap());
  RewriteItem body(RewriteType::replaceResponseBody, true);
  body.setBody(response.getBodyString());
  return {std::move(status), std::move(headers), std::move(body)};
}

// ---- RequestRewriteRule ----

RequestRewriteRule::RequestRewriteRule(RuleType type_, std::string url_, bool enabled_,
                                       std::optional<std::string> name_, std::optional<std::string> rewritePath_)
    : enabled(enabled_),
      type(type_),
      name(std::move(name_)),
      url(std::move(url_)),
      rewritePath(std::move(rewritePath_)) {
  updatePathReg();
}

std::string RequestRewriteRule::patternOf(std::string_view ruleUrl) {
  std::string out;
  out.reserve(ruleUrl.size() + 8);
  bool escaped = false;
  for (char c : ruleUrl) {
    if (c == '*') {
      out += ".*";
    } else if (c == '?' && !escaped) {
      // The first "?" is the one that starts a query; later ones keep their meaning.
      out += "\\?";
      escaped = true;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void RequestRewriteRule::updatePathReg() {
  if (raw_) return;
  pattern_ = RegExp::compile(patternOf(url));
}

bool RequestRewriteRule::match(std::string_view text) const { return enabled && pattern_ && pattern_->test(text); }

std::shared_ptr<RequestRewriteRule> RequestRewriteRule::fromJson(const Json& map) {
  if (!map.is_object()) throw std::invalid_argument("a rule must be an object");
  std::string ruleUrl;
  auto u = map.find("url");
  if (u != map.end()) {
    if (!u->is_string()) throw std::invalid_argument("\"url\" must be a text");
    ruleUrl = u->get<std::string>();
  } else {
    auto domain = map.find("domain");
    auto path = map.find("path");
    if (domain == map.end() || !domain->is_string() || path == map.end() || !path->is_string()) {
      throw std::invalid_argument("\"url\", or \"domain\" and \"path\", must be texts");
    }
    ruleUrl = domain->get<std::string>() + path->get<std::string>();
  }
  auto t = map.find("type");
  if (t == map.end() || !t->is_string()) throw std::invalid_argument("\"type\" must be a text");
  auto e = map.find("enabled");
  bool on = e != map.end() && e->is_boolean() && e->get<bool>();
  auto rule = std::make_shared<RequestRewriteRule>(ruleTypeFromName(t->get<std::string>()), std::move(ruleUrl), on,
                                                   optionalText(map, "name"), optionalText(map, "rewritePath"));
  // The older form's keys ("domain" and "path", inline actions) are read, and written as a rule
  // with an items file instead.
  rule->unknown = json_fields::unknownKeys(map, {"name", "enabled", "url", "type", "rewritePath", "domain", "path",
                                                 "requestBody", "queryParam", "responseBody", "redirectUrl", "items"});
  return rule;
}

Json RequestRewriteRule::toJson() const {
  if (raw_) return *raw_;
  Json j = Json::object();
  j["name"] = textOrNull(name);
  j["enabled"] = enabled;
  j["url"] = url;
  j["type"] = std::string(lumiqo::name(type));
  j["rewritePath"] = textOrNull(rewritePath);
  json_fields::keepUnknownKeys(j, unknown);
  return j;
}

std::shared_ptr<RequestRewriteRule> RequestRewriteRule::unreadable(Json raw) {
  // Built without a pattern; it never matches.
  auto rule = std::make_shared<RequestRewriteRule>(RuleType::requestReplace, std::string(), false);
  rule->pattern_.reset();
  if (raw.is_object()) {
    auto path = raw.find("rewritePath");
    if (path != raw.end() && path->is_string()) rule->rewritePath = path->get<std::string>();
  }
  rule->raw_ = std::move(raw);
  return rule;
}

}  // namespace lumiqo
