#include "network/components/request_rewrite.h"

#include <algorithm>
#include <stdexcept>

#include "network/components/manager/script_manager.h"
#include "network/util/file_util.h"
#include "network/services/localizations.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/compress.h"

namespace lumiqo {

namespace {

// ---- body text ----

// True when text put into this message's body is written as UTF-8; otherwise each character
// becomes one byte. A Content-Type that does not parse fails.
bool writesUtf8(const HttpMessage& message) {
  std::optional<std::string> cs = message.charset();
  if (!cs && message.isRequest()) cs = "utf-8";
  return cs == "utf-8" || cs == "utf8";
}

Bytes encodeText(std::string_view text, bool utf8) { return utf8 ? toBytes(text) : utf8ToLatin1(text); }

// The HTTP/1.1 encoder compresses a body again only for a plain "gzip" coding; any other coding
// would label bytes that do not carry it.
void dropContentEncodingOfNewBody(HttpMessage& message) {
  if (!message.headers.contains("Content-Encoding")) return;
  if (message.headers.contentEncoding() == "gzip" && !message.streamId) return;
  message.headers.remove("Content-Encoding");
}

void setBody(HttpMessage& message, Bytes bytes) {
  message.headers.setContentLength(static_cast<std::int64_t>(bytes.size()));
  message.replaceBody(std::move(bytes));  // plain bytes: a kept "gzip" compresses them
  dropContentEncodingOfNewBody(message);
}

// The body as text, and whether it was read as UTF-8 (otherwise one character per byte), so
// that it can be written back the same way.
std::pair<std::string, bool> bodyText(const HttpMessage& message, bool utf8) {
  ByteView bytes = *message.body;
  Bytes decoded;
  if (message.headers.contentEncoding() == "br") {
    try {
      decoded = compress::brotliDecode(bytes);
      bytes = decoded;
    } catch (const std::exception&) {
      // the stored bytes are taken as they are
    }
  }
  if (utf8 && isValidUtf8(bytes)) return {std::string(asChars(bytes)), true};
  return {latin1ToUtf8(bytes), false};
}

bool isBlank(const std::optional<std::string>& text) { return !text || trimView(*text).empty(); }

std::string requiredKey(const RewriteItem& item) {
  auto key = item.key();
  if (!key) throw std::invalid_argument(std::string(name(item.type)) + ": \"key\" is required");
  return *key;
}

// Splits at the first separator into two trimmed parts; without it, the whole text is the name.
std::pair<std::string, std::string> splitFirst(std::string_view text, char separator) {
  auto at = text.find(separator);
  if (at == std::string_view::npos) return {std::string(text), std::string()};
  return {trim(text.substr(0, at)), trim(text.substr(at + 1))};
}

// ---- targets ----

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-encodes what a path (or, with `query`, a query) may not hold; escapes already written
// stay as they are.
std::string encodeUriPart(std::string_view text, bool query) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool keep = isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/' || (query && c == '?') ||
                (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]));
    if (keep) {
      out.push_back(c);
    } else {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

Url parsedUrl(const HttpRequest& request) {
  auto url = Url::parse(request.requestUrl());
  if (!url) throw std::invalid_argument("Invalid URL: " + request.requestUrl());
  return *url;
}

// An https request keeps origin form (path and query); any other is written in absolute form.
void storeTarget(HttpRequest& request, const Url& url) {
  if (url.scheme == "https") {
    std::string target = url.path.empty() ? "/" : url.path;
    if (url.query) target += "?" + *url.query;
    request.setUri(std::move(target));
  } else {
    request.setUri(url.toString());
  }
}

// ---- query pairs ----

// One "name=value" part of a query, kept as written; name and value are form-decoded.
struct QueryPart {
  std::string raw;
  std::string name;
  std::string value;
};

QueryPart decodePart(std::string raw) {
  auto eq = raw.find('=');
  std::string n = percentDecode(std::string_view(raw).substr(0, eq), true);
  std::string v = eq == std::string::npos ? std::string() : percentDecode(std::string_view(raw).substr(eq + 1), true);
  return {std::move(raw), std::move(n), std::move(v)};
}

std::string encodePair(std::string_view n, std::string_view v) {
  std::string out = encodeQueryComponent(n);
  if (!v.empty()) out += "=" + encodeQueryComponent(v);
  return out;
}

std::vector<QueryPart> splitQuery(const std::optional<std::string>& query) {
  std::vector<QueryPart> parts;
  if (!query) return parts;
  std::size_t start = 0;
  for (;;) {
    auto amp = query->find('&', start);
    parts.push_back(decodePart(query->substr(start, amp == std::string::npos ? std::string::npos : amp - start)));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return parts;
}

// ---- header updates ----

void updateHeaders(HttpHeaders& headers, const RewriteItem& item) {
  auto key = item.key();
  if (isBlank(key)) return;
  RegExp::Flags flags;
  flags.ignoreCase = true;
  auto pattern = RegExp::compile(*key, flags);
  std::string replacement = item.value().value_or("");
  auto literal = [&](const RegExpMatch&) { return replacement; };

  // Each value of a header is its own line "name: value"; every one that matches is rewritten.
  const std::vector<HttpHeaders::Entry> snapshot = headers.entries();
  for (const auto& entry : snapshot) {
    std::vector<std::string> values =
        entry.values.empty() ? std::vector<std::string>{""} : std::vector<std::string>(entry.values);
    std::vector<std::pair<std::string, std::string>> results;
    bool changed = false;
    for (const auto& v : values) {
      std::string line = entry.name + ": " + v;
      if (!pattern.test(line)) {
        results.emplace_back(entry.name, v);
        continue;
      }
      changed = true;
      results.push_back(splitFirst(pattern.replaceAll(line, literal), ':'));
    }
    if (!changed) continue;
    bool sameName = true;
    for (const auto& r : results) sameName = sameName && r.first == entry.name;
    if (sameName) {
      if (auto* live = headers.getList(entry.name)) {
        live->clear();
        for (auto& r : results) live->push_back(std::move(r.second));
      }
      continue;
    }
    headers.remove(entry.name);
    std::vector<std::string> written;
    for (auto& [newName, newValue] : results) {
      if (newName.empty()) continue;  // a line left without a name is no header
      if (std::find(written.begin(), written.end(), newName) == written.end()) {
        headers.set(newName, std::move(newValue));
        written.push_back(newName);
      } else {
        headers.add(newName, std::move(newValue));
      }
    }
  }
}

// ---- failures ----

bool writesBody(const RewriteItems& items) {
  for (const auto& item : items) {
    if (!item.enabled) continue;
    if (item.type == RewriteType::replaceRequestBody || item.type == RewriteType::replaceResponseBody ||
        item.type == RewriteType::updateBody) {
      return true;
    }
  }
  return false;
}

// What a rule's actions may change in a message, kept so that a failing action leaves the
// message as it came. The body is copied only when an action of the rule writes it.
class KeptMessage {
 public:
  KeptMessage(const HttpMessage& message, bool withBody)
      : headers_(message.headers), stillEncoded_(message.bodyStillEncoded) {
    if (withBody) body_ = message.body;
    bodyKept_ = withBody;
  }
  // Whether the actions left the message other than it came. Content-Length is left out: an
  // action on the body writes it even when the body came out the same.
  bool changed(const HttpMessage& message) const {
    if (bodyKept_ && body_ != message.body) return true;
    auto fields = [](const HttpHeaders& headers) {
      std::vector<const HttpHeaders::Entry*> out;
      for (const auto& entry : headers.entries()) {
        if (!equalsIgnoreCase(entry.name, "Content-Length")) out.push_back(&entry);
      }
      return out;
    };
    const auto before = fields(headers_);
    const auto after = fields(message.headers);
    return !std::equal(before.begin(), before.end(), after.begin(), after.end(),
                       [](const HttpHeaders::Entry* a, const HttpHeaders::Entry* b) {
                         return a->name == b->name && a->values == b->values;
                       });
  }
  void restore(HttpMessage& message) {
    message.headers = std::move(headers_);
    if (bodyKept_) {
      message.body = std::move(body_);
      message.bodyStillEncoded = stillEncoded_;
    }
  }

 private:
  HttpHeaders headers_;
  std::optional<Bytes> body_;
  bool bodyKept_ = false;
  bool stillEncoded_ = false;
};

// How reports name a rule: its name, or its URL pattern when it has none.
std::string ruleLabel(const RequestRewriteRule& rule) {
  return rule.name && !rule.name->empty() ? *rule.name : rule.url;
}

// The log and every script console get one line; the exchange goes on as it came.
void reportFailure(const std::string& url, const std::exception& failure) {
  std::string text;
  if (const auto* rule = dynamic_cast<const RewriteRuleError*>(&failure)) {
    text = RewriteRuleError::failureText(rule->rule(), url, rule->reason());
  } else {
    text = RewriteRuleError::failureText({}, url, failure.what());
  }
  logWarn("{}", text);
  ScriptManager::reportError(text);
}

}  // namespace

// ---- failures ----

RewriteRuleError::RewriteRuleError(std::string rule, std::string reason)
    : std::runtime_error(failureText(rule, {}, reason)), rule_(std::move(rule)), reason_(std::move(reason)) {}

std::string RewriteRuleError::failureText(const std::string& rule, const std::string& url, const std::string& reason) {
  const bool zh = Localizations::isZH();
  std::string text = zh ? "重写规则" : "Rewrite rules";
  if (!rule.empty()) text = (zh ? "重写规则 \"" : "Rewrite rule \"") + rule + "\"";
  text += zh ? " 执行出错" : " failed";
  if (!url.empty()) text += (zh ? " " : " on ") + url;
  return text + ": " + reason;
}

// ---- the stage ----

asio::awaitable<std::shared_ptr<HttpRequest>> RequestRewriteInterceptor::onRequest(
    std::shared_ptr<HttpRequest> request) {
  const std::string url = request->requestUrl();
  try {
    requestRewrite(url, *request);
  } catch (const std::exception& e) {
    reportFailure(url, e);
  }
  co_return request;
}

asio::awaitable<std::shared_ptr<HttpResponse>> RequestRewriteInterceptor::onResponse(
    std::shared_ptr<HttpRequest> request, std::shared_ptr<HttpResponse> response) {
  const std::string url = request ? request->requestUrl() : std::string();
  try {
    responseRewrite(url, *response);
  } catch (const std::exception& e) {
    reportFailure(url, e);
  }
  co_return response;
}

asio::awaitable<bool> RequestRewriteInterceptor::holdsResponse(const HttpRequest& request) {
  auto rule = store_().getRewriteRule(request.requestUrl(), {RuleType::responseReplace, RuleType::responseUpdate});
  co_return rule != nullptr;
}

asio::awaitable<bool> RequestRewriteInterceptor::holdsRequest(const HttpRequest& request) {
  RequestRewriteManager& store = store_();
  auto rule = store.getRewriteRule(request.requestUrl(), {RuleType::requestReplace, RuleType::requestUpdate});
  if (!rule) co_return false;
  auto items = store.getRewriteItems(rule);
  if (!items) co_return false;
  for (const auto& item : *items) {
    if (item.enabled && (item.type == RewriteType::replaceRequestBody || item.type == RewriteType::updateBody))
      co_return true;
  }
  co_return false;
}

bool RequestRewriteInterceptor::standsAside() {
  try {
    const RequestRewriteManager& store = store_();
    if (!store.enabled) return true;
    return std::none_of(store.rules.begin(), store.rules.end(), [](const auto& rule) { return rule->enabled; });
  } catch (const std::exception&) {
    return false;
  }
}

asio::awaitable<std::optional<std::string>> RequestRewriteInterceptor::getRedirectRule(std::string domainPath) {
  co_return redirectTarget(domainPath);
}

std::optional<std::string> RequestRewriteInterceptor::redirectTarget(std::string_view domainPath) {
  RequestRewriteManager& store = store_();
  auto rule = store.getRewriteRule(domainPath, {RuleType::redirect});
  if (!rule) return std::nullopt;
  auto items = store.getRewriteItems(rule);
  if (!items) return std::nullopt;
  std::optional<std::string> target;
  for (const auto& item : *items) {
    if (!item.enabled) continue;
    target = item.redirectUrl();
    break;
  }
  if (!target || target->empty()) return std::nullopt;
  if (rule->url.find('*') != std::string::npos && target->find('*') != std::string::npos) {
    // What the rule's "*" stood for: the domain path without the rule's literal text.
    std::string literal;
    for (char c : rule->url) {
      if (c != '*') literal.push_back(c);
    }
    std::string rest(domainPath);
    if (!literal.empty()) {
      for (auto at = rest.find(literal); at != std::string::npos; at = rest.find(literal, at))
        rest.erase(at, literal.size());
    }
    std::string out;
    for (char c : *target) {
      if (c == '*')
        out += rest;
      else
        out.push_back(c);
    }
    target = std::move(out);
  }
  return target;
}

void RequestRewriteInterceptor::requestRewrite(const std::string& url, HttpRequest& request) {
  RequestRewriteManager& store = store_();
  auto rule = store.getRewriteRule(url, {RuleType::requestReplace, RuleType::requestUpdate});
  if (!rule) return;
  auto items = store.getRewriteItems(rule);
  if (!items) return;
  KeptMessage kept(request, writesBody(*items));
  const HttpMethod method = request.method;
  const std::string uri = request.uri();
  try {
    for (const auto& item : *items) {
      if (!item.enabled) continue;
      if (rule->type == RuleType::requestReplace)
        replaceRequest(request, item);
      else
        updateRequest(request, item);
    }
  } catch (const std::exception& e) {
    kept.restore(request);
    request.method = method;
    if (request.uri() != uri) request.setUri(uri);
    throw RewriteRuleError(ruleLabel(*rule), e.what());
  }
  if (kept.changed(request) || request.method != method || request.uri() != uri) request.rewrittenBy = ruleLabel(*rule);
}

void RequestRewriteInterceptor::responseRewrite(const std::string& url, HttpResponse& response) {
  RequestRewriteManager& store = store_();
  auto rule = store.getRewriteRule(url, {RuleType::responseReplace, RuleType::responseUpdate});
  if (!rule) return;
  auto items = store.getRewriteItems(rule);
  if (!items) return;
  KeptMessage kept(response, writesBody(*items));
  const HttpStatus status = response.status;
  try {
    for (const auto& item : *items) {
      if (!item.enabled) continue;
      if (rule->type == RuleType::responseReplace)
        replaceResponse(response, item);
      else
        updateMessage(response, item);
    }
  } catch (const std::exception& e) {
    kept.restore(response);
    response.status = status;
    throw RewriteRuleError(ruleLabel(*rule), e.what());
  }
  if (kept.changed(response) || response.status != status) response.rewrittenBy = ruleLabel(*rule);
}

// ---- replace actions ----

void RequestRewriteInterceptor::replaceRequest(HttpRequest& request, const RewriteItem& item) {
  if (item.type != RewriteType::replaceRequestLine) {
    replaceHttpMessage(request, item);
    return;
  }
  if (auto method = item.method()) request.method = *method;
  Url url = parsedUrl(request);
  if (auto path = item.path()) {
    std::string p = encodeUriPart(*path, false);
    url.path = p.starts_with("/") ? p : "/" + p;
  }
  if (auto query = item.queryParam()) url.query = encodeUriPart(*query, true);
  storeTarget(request, url);
}

void RequestRewriteInterceptor::replaceResponse(HttpResponse& response, const RewriteItem& item) {
  if (item.type == RewriteType::replaceResponseStatus) {
    if (auto code = item.statusCode()) {
      response.status = HttpStatus::valueOf(*code);
      return;
    }
  }
  replaceHttpMessage(response, item);
}

void RequestRewriteInterceptor::replaceHttpMessage(HttpMessage& message, const RewriteItem& item) {
  switch (item.type) {
    case RewriteType::replaceRequestHeader:
    case RewriteType::replaceResponseHeader:
      if (auto headers = item.headers()) {
        for (const auto& [n, v] : *headers) message.headers.set(n, v);
      }
      return;
    case RewriteType::replaceRequestBody:
    case RewriteType::replaceResponseBody:
      if (item.bodyType() == name(ReplaceBodyType::file)) {
        auto file = item.bodyFile();
        if (!file) return;
        auto content = files::readText(*file);
        if (!content) throw std::runtime_error("Cannot read body file " + *file);
        setBody(message, toBytes(*content));
        return;
      }
      if (auto text = item.body()) setBody(message, encodeText(*text, writesUtf8(message)));
      return;
    default: return;
  }
}

// ---- update actions ----

void RequestRewriteInterceptor::updateRequest(HttpRequest& request, const RewriteItem& item) {
  if (item.type != RewriteType::addQueryParam && item.type != RewriteType::removeQueryParam &&
      item.type != RewriteType::updateQueryParam) {
    updateMessage(request, item);
    return;
  }
  Url url = parsedUrl(request);
  const bool hadQuery = url.query.has_value();
  std::vector<QueryPart> parts = splitQuery(url.query);
  auto value = item.value();

  switch (item.type) {
    case RewriteType::addQueryParam: {
      std::string key = requiredKey(item);
      // The parameter takes the place of its first occurrence; other occurrences go.
      std::string pair = encodePair(key, value.value_or(""));
      bool placed = false;
      for (auto it = parts.begin(); it != parts.end();) {
        if (it->name != key) {
          ++it;
        } else if (!placed) {
          *it = decodePart(pair);
          placed = true;
          ++it;
        } else {
          it = parts.erase(it);
        }
      }
      if (!placed) {
        if (parts.size() == 1 && parts.front().raw.empty()) parts.clear();  // "?" with nothing after it
        parts.push_back(decodePart(pair));
      }
      break;
    }
    case RewriteType::removeQueryParam: {
      auto key = item.key();
      if (!key) return;
      std::optional<RegExp> pattern;
      if (!isBlank(value)) pattern = RegExp::compile(*value);
      std::erase_if(parts, [&](const QueryPart& p) {
        return !p.raw.empty() && p.name == *key && (!pattern || pattern->test(p.value));
      });
      break;
    }
    case RewriteType::updateQueryParam: {
      auto key = item.key();
      if (isBlank(key)) return;
      auto pattern = RegExp::compile(*key);
      std::string replacement = value.value_or("");
      for (auto it = parts.begin(); it != parts.end(); ++it) {
        if (it->name.empty()) continue;
        std::string line = it->name + "=" + it->value;
        if (!pattern.test(line)) continue;
        auto [newName, newValue] =
            splitFirst(pattern.replaceAll(line, [&](const RegExpMatch&) { return replacement; }), '=');
        if (newName.empty())
          parts.erase(it);
        else
          *it = decodePart(encodePair(newName, newValue));
        break;
      }
      break;
    }
    default: break;
  }

  if (!hadQuery && parts.empty()) {
    url.query.reset();
  } else {
    std::string query;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) query.push_back('&');
      query += parts[i].raw;
    }
    url.query = std::move(query);
  }
  storeTarget(request, url);
}

void RequestRewriteInterceptor::updateMessage(HttpMessage& message, const RewriteItem& item) {
  switch (item.type) {
    case RewriteType::updateBody: {
      if (!message.body) return;
      std::string key = requiredKey(item);
      bool utf8 = writesUtf8(message);
      auto [text, readAsUtf8] = bodyText(message, utf8);
      auto pattern = RegExp::compile(key);
      std::string value = item.value().value_or("");
      std::string updated;
      if (pattern.groupCount() >= 1 && value.find("$1") != std::string::npos) {
        // "$1" is the only form given a meaning: the text of group 1 (empty when it took no part).
        updated = pattern.replaceAll(text, [&](const RegExpMatch& m) {
          std::string group = m.groups[1].value_or("");
          std::string out;
          for (std::size_t i = 0; i < value.size(); ++i) {
            if (value.compare(i, 2, "$1") == 0) {
              out += group;
              ++i;
            } else {
              out.push_back(value[i]);
            }
          }
          return out;
        });
      } else {
        updated = pattern.replaceAll(text, [&](const RegExpMatch&) { return value; });
      }
      Bytes bytes = encodeText(updated, readAsUtf8);
      message.headers.remove("Content-Encoding");
      message.headers.setContentLength(static_cast<std::int64_t>(bytes.size()));
      message.replaceBody(std::move(bytes));
      return;
    }
    case RewriteType::addHeader: message.headers.set(requiredKey(item), item.value().value_or("")); return;
    case RewriteType::removeHeader: {
      std::string key = requiredKey(item);
      auto value = item.value();
      if (isBlank(value)) {
        message.headers.remove(key);
        return;
      }
      auto first = message.headers.get(key);
      if (!first) return;
      if (RegExp::compile(*value).test(*first)) message.headers.remove(key);
      return;
    }
    case RewriteType::updateHeader: updateHeaders(message.headers, item); return;
    default: return;
  }
}

}  // namespace lumiqo
