#include "network/http/http_message.h"

#include <array>
#include <atomic>
#include <random>
#include <stdexcept>

#include "base/base64.h"
#include "base/strings.h"
#include "base/compress.h"

namespace lumiqo {

// ---- HttpMethod ----

namespace {
constexpr std::array<std::pair<HttpMethod, std::string_view>, 11> kMethods = {{
    {HttpMethod::get, "GET"},
    {HttpMethod::post, "POST"},
    {HttpMethod::put, "PUT"},
    {HttpMethod::patch, "PATCH"},
    {HttpMethod::delete_, "DELETE"},
    {HttpMethod::options, "OPTIONS"},
    {HttpMethod::head, "HEAD"},
    {HttpMethod::trace, "TRACE"},
    {HttpMethod::connect, "CONNECT"},
    {HttpMethod::propfind, "PROPFIND"},
    {HttpMethod::report, "REPORT"},
}};
}  // namespace

std::string_view methodText(HttpMethod method) {
  for (const auto& [m, text] : kMethods) {
    if (m == method) return text;
  }
  return "GET";
}

std::string methodToString(HttpMethod method) {
  std::string name = toLowerAscii(methodText(method));
  return "HttpMethod." + name;
}

HttpMethod methodValueOf(std::string_view text) {
  std::string upper = toUpperAscii(text);
  for (const auto& [m, t] : kMethods) {
    if (t == upper) return m;
  }
  throw std::invalid_argument("No enum constant HttpMethod." + std::string(text));
}

const std::vector<HttpMethod>& methods() {
  static const std::vector<HttpMethod> list = [] {
    std::vector<HttpMethod> v;
    for (const auto& [m, t] : kMethods) {
      if (m != HttpMethod::propfind && m != HttpMethod::report) v.push_back(m);
    }
    return v;
  }();
  return list;
}

// ---- HttpStatus ----

HttpStatus HttpStatus::valueOf(int code) {
  switch (code) {
    case 200: return {200, "OK"};
    case 400: return {400, "Bad Request"};
    case 401: return {401, "Unauthorized"};
    case 403: return {403, "Forbidden"};
    case 404: return {404, "Not Found"};
    case 500: return {500, "Internal Server Error"};
    case 502: return {502, "Bad Gateway"};
    case 503: return {503, "Service Unavailable"};
    case 504: return {504, "Gateway Timeout"};
    default: return {code, ""};
  }
}

std::string HttpStatus::toString() const { return std::to_string(code) + "  " + reasonPhrase; }

// ---- WebSocketFrame ----

std::string WebSocketFrame::payloadDataAsString() const {
  if (opcode == 8) return "[连接关闭]";
  if (opcode == 2) return "[二进制数据]";
  if (isValidUtf8(payloadData)) return toString(payloadData);
  return latin1ToUtf8(payloadData);
}

// ---- request ids ----

namespace {
// Threads that make messages get a residue of their own (modulo kIdLanes), so that their ids never
// meet without sharing a counter; threads beyond that share the last residue and one counter.
constexpr std::uint64_t kIdLanes = 16;
constexpr std::uint64_t kSharedLane = kIdLanes - 1;
std::atomic<std::uint64_t> nextLane{0};
std::atomic<std::uint64_t> sharedLast{0};

// The smallest value >= `from` whose residue is `lane`.
std::uint64_t inLane(std::uint64_t from, std::uint64_t lane) {
  return from + (lane + kIdLanes - from % kIdLanes) % kIdLanes;
}
}  // namespace

std::string newRequestId() {
  // Time plus a random part, as the capture views expect. Ids of one lane only ever grow, and
  // lanes never share a value, so an id is never handed out twice in a process.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  thread_local const std::uint64_t lane = std::min(nextLane.fetch_add(1, std::memory_order_relaxed), kSharedLane);
  thread_local std::uint64_t last = 0;
  std::uniform_int_distribution<std::uint64_t> pick(0, 999998);
  auto now = static_cast<std::uint64_t>(toEpochMillis(std::chrono::system_clock::now()));
  std::uint64_t candidate = now + pick(gen);
  if (lane != kSharedLane) {
    last = inLane(std::max(candidate, last + 1), lane);
    return toBase36(last);
  }
  std::uint64_t prev = sharedLast.load(std::memory_order_relaxed);
  std::uint64_t value;
  do {
    value = inLane(std::max(candidate, prev + 1), kSharedLane);
  } while (!sharedLast.compare_exchange_weak(prev, value, std::memory_order_relaxed));
  return toBase36(value);
}

// ---- HttpMessage ----

HttpMessage::HttpMessage(std::string version) : protocolVersion(std::move(version)), requestId(newRequestId()) {}

std::optional<std::string> HttpMessage::charset() const {
  std::string ct = headers.contentType();
  if (ct.empty()) return "utf-8";
  MediaType mt = MediaType::valueOf(ct);
  if (auto cs = mt.charset()) return cs;
  return MediaType::defaultCharset(mt);
}

void HttpMessage::copyMessageFields(const HttpMessage& from, bool withFrames) {
  protocolVersion = from.protocolVersion;
  headers = from.headers;
  packageSize = from.packageSize;
  body = from.body;
  remoteHost = from.remoteHost;
  requestId = from.requestId;
  streamId = from.streamId;
  rewrittenBy = from.rewrittenBy;
  bodyStillEncoded = from.bodyStillEncoded;
  // The codings describe `body` only when no wire form was kept beside it.
  if (!from.wireBody) transferCodings = from.transferCodings;
  partial = from.partial;
  truncated = from.truncated;
  framesDropped = from.framesDropped;
  if (withFrames) frames = from.frames;
}

void HttpMessage::writeReportFlags(std::string& out) const {
  if (partial) out += ",\"partial\":true";
  if (truncated) out += ",\"truncated\":true";
  if (framesDropped > 0) {
    out += ",\"framesDropped\":";
    appendDecimal(out, static_cast<std::int64_t>(framesDropped));
  }
}

void HttpMessage::reportFlagsToJson(Json& j) const {
  if (partial) j["partial"] = true;
  if (truncated) j["truncated"] = true;
  if (framesDropped > 0) j["framesDropped"] = framesDropped;
}

void HttpMessage::readReportFlags(const Json& j) {
  if (auto it = j.find("partial"); it != j.end() && it->is_boolean()) partial = it->get<bool>();
  if (auto it = j.find("truncated"); it != j.end() && it->is_boolean()) truncated = it->get<bool>();
  if (auto it = j.find("framesDropped"); it != j.end() && it->is_number_unsigned())
    framesDropped = it->get<std::uint64_t>();
}

bool HttpMessage::isWebSocket() const { return headers.get("Upgrade") == "websocket"; }

std::string HttpMessage::getBodyString(std::optional<std::string> charsetName) const {
  if (!body || body->empty()) return "";
  std::optional<std::string> cs = charsetName ? charsetName : bodyCharset();
  try {
    Bytes decoded;
    ByteView bytes = *body;
    if (headers.contentEncoding() == "br") {
      decoded = compress::brotliDecode(*body);
      bytes = decoded;
    }
    if (cs == "utf-8" || cs == "utf8") {
      if (!isValidUtf8(bytes)) return latin1ToUtf8(*body);
      return std::string(asChars(bytes));
    }
    return latin1ToUtf8(bytes);
  } catch (const std::exception&) {
    return latin1ToUtf8(*body);
  }
}

Json HttpMessage::bodyToJson() const {
  if (!body) return nullptr;
  return latin1ToUtf8(*body);
}

namespace {

[[noreturn]] void typeError(const std::string& what, const Json& context) {
  throw Json::type_error::create(302, what, &context);
}

const Json& required(const Json& json, const char* key) {
  if (!json.is_object()) typeError("message must be an object", json);
  auto it = json.find(key);
  if (it == json.end()) typeError(std::string("missing key \"") + key + "\"", json);
  return *it;
}

std::string requiredString(const Json& json, const char* key) {
  const Json& v = required(json, key);
  if (!v.is_string()) typeError(std::string("\"") + key + "\" must be a string", v);
  return v.get<std::string>();
}

std::optional<Bytes> readBody(const Json& json) {
  if (auto coded = json.find("bodyBase64"); coded != json.end() && !coded->is_null()) {
    if (!coded->is_string()) typeError("\"bodyBase64\" must be a string", *coded);
    auto bytes = base64Decode(coded->get_ref<const std::string&>());
    if (!bytes) throw std::invalid_argument("\"bodyBase64\" is not Base64");
    return bytes;
  }
  auto it = json.find("body");
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) typeError("\"body\" must be a string", *it);
  return utf8ToLatin1(it->get_ref<const std::string&>());
}

std::optional<std::int64_t> readOptionalInt(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) typeError(std::string("\"") + key + "\" must be an integer", *it);
  return it->get<std::int64_t>();
}

HttpHeaders readHeaders(const Json& json) { return HttpHeaders::fromJson(required(json, "headers")); }

std::string bodyLengthText(const std::optional<Bytes>& body) { return body ? std::to_string(body->size()) : "null"; }

}  // namespace

std::shared_ptr<HttpMessage> HttpMessage::fromJson(const Json& json) {
  if (!json.is_object()) typeError("message must be an object", json);
  auto cls = json.find("_class");
  if (cls != json.end() && cls->is_string() && cls->get<std::string>() == "HttpRequest") {
    return HttpRequest::fromJson(json);
  }
  return HttpResponse::fromJson(json);
}

// ---- HttpRequest ----

HttpRequest::HttpRequest(HttpMethod method_, std::string uri, std::string version)
    : HttpMessage(std::move(version)),
      method(method_),
      requestTime(std::chrono::system_clock::now()),
      uri_(std::move(uri)) {}

void HttpRequest::setUri(std::string uri) {
  uri_ = std::move(uri);
  parsedUrl_.reset();
  urlFrom_.reset();
}

const std::string& HttpRequest::requestUrl() const {
  if (!hostAndPort || HostAndPort::startsWithScheme(uri_)) return uri_;
  const HostAndPort& from = *hostAndPort;
  if (urlFrom_ && urlFrom_->port == from.port && urlFrom_->scheme == from.scheme && urlFrom_->host == from.host) {
    return url_;
  }
  url_.clear();
  url_.reserve(from.scheme.size() + from.host.size() + 8 + uri_.size());
  from.appendDomain(url_);
  url_ += uri_;
  urlFrom_ = from;
  return url_;
}

std::optional<std::string> HttpRequest::remoteDomain() const {
  if (hostAndPort) return hostAndPort->domain();
  if (HostAndPort::startsWithScheme(uri_)) {
    auto url = Url::parse(uri_);
    if (!url) return std::nullopt;
    std::string out = url->scheme + "://" + url->hostForUrl();
    if (url->port && Url::defaultPort(url->scheme) != url->port) out += ":" + std::to_string(*url->port);
    return out;
  }
  return std::nullopt;
}

const Url* HttpRequest::requestUri() const {
  if (!parsedUrl_) {
    auto url = Url::parse(requestUrl());
    if (!url) return nullptr;
    parsedUrl_ = std::move(url);
  }
  return &*parsedUrl_;
}

std::string HttpRequest::domainPath() const {
  std::string out = remoteDomain().value_or("");
  const Url* url = requestUri();
  if (url != nullptr) out += url->path;
  return out;
}

std::string HttpRequest::path() const {
  const Url* url = requestUri();
  return url ? url->path : "";
}

TextMap HttpRequest::queries() const {
  const Url* url = requestUri();
  if (url == nullptr || !url->query) return {};
  return parseQuery(*url->query);
}

std::shared_ptr<HttpRequest> HttpRequest::copy(std::string newUri) const {
  auto r = std::make_shared<HttpRequest>(method, std::move(newUri), protocolVersion);
  r->headers.addAll(&headers);
  if (!r->uri().starts_with("/")) r->hostAndPort = HostAndPort::of(r->uri());
  r->body = body;
  r->bodyStillEncoded = bodyStillEncoded;
  r->transferCodings = transferCodings;
  r->wireBody = wireBody;
  r->wireGzip = wireGzip;
  return r;
}

std::shared_ptr<HttpRequest> HttpRequest::detachedCopy(bool withFrames) const {
  auto r = std::make_shared<HttpRequest>(method, uri_, protocolVersion);
  r->copyMessageFields(*this, withFrames);
  r->hostAndPort = hostAndPort;
  r->requestTime = requestTime;
  if (processInfo) r->processInfo = std::make_shared<ProcessInfo>(*processInfo);
  return r;
}

std::optional<std::string> HttpRequest::bodyCharset() const {
  std::optional<std::string> cs;
  try {
    cs = charset();
  } catch (const InvalidMediaTypeException&) {
    cs.reset();  // an unparsable Content-Type counts as one without charset
  }
  return cs ? cs : std::optional<std::string>("utf-8");
}

Json HttpRequest::toJson() const {
  Json j = Json::object();
  j["_class"] = "HttpRequest";
  j["uri"] = requestUrl();
  j["method"] = std::string(methodText(method));
  j["packageSize"] = packageSize ? Json(*packageSize) : Json(nullptr);
  j["headers"] = headers.toJson();
  j["body"] = bodyToJson();
  reportFlagsToJson(j);
  j["requestTime"] = toEpochMillis(requestTime);
  return j;
}

namespace {
void appendOptionalInt(std::string& out, const std::optional<std::int64_t>& v) {
  if (v)
    appendDecimal(out, *v);
  else
    out += "null";
}
}  // namespace

void HttpMessage::writeHeadersAndBody(std::string& out, bool bodyAsBase64) const {
  out += ",\"headers\":{";
  bool first = true;
  headers.forEach([&](const std::string& name, const HeaderValues& values) {
    if (!first) out.push_back(',');
    first = false;
    appendJsonQuoted(out, name);
    out += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendJsonQuoted(out, values[i]);
    }
    out.push_back(']');
  });
  if (bodyAsBase64 && body) {
    out += "},\"bodyBase64\":\"";
    appendBase64(out, *body);
    out.push_back('"');
    return;
  }
  out += "},\"body\":";
  if (body)
    appendJsonQuotedLatin1(out, std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  else
    out += "null";
}

void HttpRequest::writeJson(std::string& out, bool bodyAsBase64) const {
  out += "{\"_class\":\"HttpRequest\",\"uri\":";
  appendJsonQuoted(out, requestUrl());
  out += ",\"method\":";
  appendJsonQuoted(out, methodText(method));
  out += ",\"packageSize\":";
  appendOptionalInt(out, packageSize);
  writeHeadersAndBody(out, bodyAsBase64);
  writeReportFlags(out);
  out += ",\"requestTime\":";
  appendDecimal(out, toEpochMillis(requestTime));
  out.push_back('}');
}

std::string HttpRequest::toString() const {
  return "HttpRequest{version: " + protocolVersion + ", uri: " + uri_ + ", method: " + std::string(methodText(method)) +
         ", headers: " + headers.toString() + ", contentLength: " + std::to_string(contentLength()) +
         ", bodyLength: " + bodyLengthText(body) + "}";
}

std::shared_ptr<HttpRequest> HttpRequest::fromJson(const Json& json) {
  HttpMethod method = methodValueOf(requiredString(json, "method"));
  auto r = std::make_shared<HttpRequest>(method, requiredString(json, "uri"));
  r->headers = readHeaders(json);
  r->body = readBody(json);
  if (auto t = readOptionalInt(json, "requestTime")) r->requestTime = fromEpochMillis(*t);
  r->packageSize = readOptionalInt(json, "packageSize");
  r->readReportFlags(json);
  return r;
}

// ---- HttpResponse ----

HttpResponse::HttpResponse(HttpStatus status_, std::string version)
    : HttpMessage(std::move(version)), status(std::move(status_)), responseTime(std::chrono::system_clock::now()) {}

std::optional<std::string> HttpResponse::bodyCharset() const {
  std::string ct = headers.contentType();
  if (ct.empty()) return "utf-8";
  try {
    MediaType mt = MediaType::valueOf(ct);
    if (auto cs = mt.charset()) return cs;
    return MediaType::defaultCharset(mt);
  } catch (const InvalidMediaTypeException&) {
    return std::nullopt;  // an unparsable Content-Type counts as one without charset
  }
}

std::shared_ptr<HttpResponse> HttpResponse::detachedCopy(bool withFrames) const {
  auto r = std::make_shared<HttpResponse>(status, protocolVersion);
  r->copyMessageFields(*this, withFrames);
  r->responseTime = responseTime;
  r->failureReason = failureReason;
  return r;
}

Json HttpResponse::toJson() const {
  Json j = Json::object();
  j["_class"] = "HttpResponse";
  j["protocolVersion"] = protocolVersion;
  j["packageSize"] = packageSize ? Json(*packageSize) : Json(nullptr);
  j["status"] = Json{{"code", status.code}, {"reasonPhrase", status.reasonPhrase}};
  if (!failureReason.empty()) j["failureReason"] = failureReason;
  j["headers"] = headers.toJson();
  j["body"] = bodyToJson();
  reportFlagsToJson(j);
  j["responseTime"] = toEpochMillis(responseTime);
  return j;
}

void HttpResponse::writeJson(std::string& out, bool bodyAsBase64) const {
  out += "{\"_class\":\"HttpResponse\",\"protocolVersion\":";
  appendJsonQuoted(out, protocolVersion);
  out += ",\"packageSize\":";
  appendOptionalInt(out, packageSize);
  out += ",\"status\":{\"code\":";
  appendDecimal(out, status.code);
  out += ",\"reasonPhrase\":";
  appendJsonQuoted(out, status.reasonPhrase);
  out.push_back('}');
  if (!failureReason.empty()) {
    out += ",\"failureReason\":";
    appendJsonQuoted(out, failureReason);
  }
  writeHeadersAndBody(out, bodyAsBase64);
  writeReportFlags(out);
  out += ",\"responseTime\":";
  appendDecimal(out, toEpochMillis(responseTime));
  out.push_back('}');
}

std::string HttpResponse::toString() const {
  return "HttpResponse{status: " + std::to_string(status.code) + ", headers: " + headers.toString() +
         ", contentLength: " + std::to_string(contentLength()) + ", bodyLength: " + bodyLengthText(body) + "}";
}

std::shared_ptr<HttpResponse> HttpResponse::fromJson(const Json& json) {
  const Json& st = required(json, "status");
  if (!st.is_object()) typeError("\"status\" must be an object", st);
  const Json& code = required(st, "code");
  if (!code.is_number_integer()) typeError("\"code\" must be an integer", code);
  std::string reason = requiredString(st, "reasonPhrase");
  auto r = std::make_shared<HttpResponse>(HttpStatus{code.get<int>(), std::move(reason)},
                                          requiredString(json, "protocolVersion"));
  r->headers = readHeaders(json);
  r->body = readBody(json);
  if (auto reason = json.find("failureReason"); reason != json.end() && reason->is_string()) {
    r->failureReason = reason->get<std::string>();
  }
  if (auto t = readOptionalInt(json, "responseTime")) r->responseTime = fromEpochMillis(*t);
  r->packageSize = readOptionalInt(json, "packageSize");
  r->readReportFlags(json);
  return r;
}

}  // namespace lumiqo
