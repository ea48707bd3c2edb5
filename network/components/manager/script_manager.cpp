#include "network/components/manager/script_manager.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include "network/components/js/file_bridge.h"
#include "network/components/js/md5_bridge.h"
#include "network/bin/json_fields.h"
#include "network/services/device_utils.h"
#include "network/util/file_util.h"
#include "network/util/home_folders.h"
#include "network/util/write_failures.h"
#include "base/logger.h"
#include "base/strings.h"
#include "network/services/localizations.h"
#include "network/util/uri.h"
#include "platform/paths.h"

namespace lumiqo {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kOs = "windows";
#elif defined(__APPLE__)
constexpr const char* kOs = "macos";
#else
constexpr const char* kOs = "linux";
#endif

// The stored form of a script path: separator, "scripts", separator, 16 letters or digits, ".js"
// (either separator).
const RegExp& scriptPathForm() {
  static const RegExp form = RegExp::compile(R"(^[\\/]scripts[\\/][A-Za-z0-9]{16}\.js$)");
  return form;
}

std::optional<std::string> optionalText(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("script entry: \"") + key + "\" must be a text");
  return it->get<std::string>();
}

const Json& member(const Json& object, const char* key) {
  static const Json none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

Json textMapToJson(const TextMap& map) {
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

// The bytes of a value that is exactly a byte array (binary, or numbers 0..255; [] is empty).
std::optional<Bytes> exactBytes(const Json& value) {
  if (value.is_binary()) return Bytes(value.get_binary().begin(), value.get_binary().end());
  if (!value.is_array()) return std::nullopt;
  Bytes out;
  for (const auto& e : value) {
    if (!e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
  }
  return out;
}

bool sameValue(const Json& original, const Json& returned) {
  if (original.is_binary() || returned.is_binary()) {
    auto a = exactBytes(original);
    auto b = exactBytes(returned);
    return a && b && *a == *b;
  }
  return original == returned;
}

std::optional<std::string> charsetOf(const HttpHeaders& headers) {
  std::string type = headers.contentType();
  if (type.empty()) return "utf-8";
  try {
    MediaType media = MediaType::valueOf(type);
    if (auto cs = media.charset()) return cs;
    return MediaType::defaultCharset(media);
  } catch (const InvalidMediaTypeException&) {
    return std::nullopt;
  }
}

bool isUtf8Name(const std::optional<std::string>& charset) { return charset == "utf-8" || charset == "utf8"; }

// A returned body: a byte array as its bytes, null as no body, anything else as text.
std::optional<Bytes> encodeBody(const Json& body, bool utf8) {
  if (auto bytes = jsByteArray(body)) return bytes;
  if (body.is_null()) return std::nullopt;
  std::string text = jsDisplayText(body);
  return utf8 ? toBytes(text) : utf8ToLatin1(text);
}

// A header a script hands back must be one the engine can write: a CR, LF or NUL in it would
// put fields of the script's making (or a body) onto the wire. The whole result is refused.
void requireWritable(const std::string& name, const std::string& value) {
  if (auto problem = headerFieldError(name, value)) throw std::invalid_argument("the script's " + *problem);
}

// The returned headers. A header handed back as the same text it was given keeps its original
// values, so several Set-Cookie lines stay several lines.
HttpHeaders rebuildHeaders(const Json& result, const HttpHeaders& old) {
  const Json& headers = member(result, "headers");
  if (!headers.is_object()) throw std::invalid_argument("the script's \"headers\" must be an object");
  HttpHeaders out;
  for (const auto& [name, value] : headers.items()) {
    if (value.is_string()) {
      const HttpHeaders::Entry* original = nullptr;
      for (const auto& e : old.entries()) {
        if (e.name == name) original = &e;
      }
      if (original != nullptr) {
        std::string joined;
        for (std::size_t i = 0; i < original->values.size(); ++i) {
          if (i > 0) joined.push_back(';');
          joined += original->values[i];
        }
        if (joined == value.get_ref<const std::string&>()) {
          out.addValues(name, original->values);
          continue;
        }
      }
      requireWritable(name, value.get_ref<const std::string&>());
      out.add(name, value.get<std::string>());
    } else if (value.is_array() || value.is_binary()) {
      for (const auto& element : jsPlainJson(value)) {
        std::string text = jsDisplayText(element);
        requireWritable(name, text);
        out.add(name, std::move(text));
      }
    } else {
      throw std::invalid_argument("the value of header \"" + name + "\" must be a text or an array");
    }
  }
  return out;
}

HttpMethod exactMethod(const Json& value) {
  if (value.is_string()) {
    for (HttpMethod m : {HttpMethod::get, HttpMethod::post, HttpMethod::put, HttpMethod::patch, HttpMethod::delete_,
                         HttpMethod::options, HttpMethod::head, HttpMethod::trace, HttpMethod::connect,
                         HttpMethod::propfind, HttpMethod::report}) {
      if (methodText(m) == value.get_ref<const std::string&>()) return m;
    }
  }
  throw std::invalid_argument("the script's \"method\" names no known method: " + jsDisplayText(value));
}

// The run's value, or nothing for "drop the message". A text result is read as JSON.
std::optional<Json> resolveResult(std::optional<Json> value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) {
    Json parsed;
    try {
      parsed = Json::parse(value->get<std::string>());
    } catch (const Json::parse_error&) {
      throw std::runtime_error("the script returned a text that is not JSON");
    }
    if (parsed.is_null()) return std::nullopt;
    return parsed;
  }
  return value;
}

void requireScriptContext(const Json& result) {
  if (!result.is_object() || !result.contains("scriptContext")) {
    throw std::runtime_error("the script's result is not the message it was given: it has no \"scriptContext\"");
  }
}

// The console subscribers and the window channel are process-wide; runs on every loop use them.
std::mutex& consoleMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<LogHandler>& logHandlers() {
  static std::vector<LogHandler> handlers;
  return handlers;
}

struct WindowChannel {
  asio::any_io_executor loop;
  ScriptManager::WindowSender send;
};
WindowChannel& windowChannel() {
  static WindowChannel channel;
  return channel;
}

}  // namespace

// ---- ScriptItem ----

std::shared_ptr<ScriptItem> ScriptItem::fromJson(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("script entry must be an object");
  const Json& enabled = member(json, "enabled");
  if (!enabled.is_boolean()) throw std::invalid_argument("script entry: \"enabled\" must be a boolean");
  const Json& url = member(json, "url");
  if (!url.is_string()) throw std::invalid_argument("script entry: \"url\" must be a text");
  auto item = std::make_shared<ScriptItem>(enabled.get<bool>(), optionalText(json, "name"), url.get<std::string>(),
                                           optionalText(json, "scriptPath"));
  item->unknown = json_fields::unknownKeys(json, {"enabled", "name", "url", "scriptPath"});
  return item;
}

Json ScriptItem::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["name"] = name ? Json(*name) : Json(nullptr);
  j["url"] = url;
  j["scriptPath"] = scriptPath ? Json(*scriptPath) : Json(nullptr);
  json_fields::keepUnknownKeys(j, unknown);
  return j;
}

std::string ScriptItem::toString() const {
  return "ScriptItem{enabled: " + std::string(enabled ? "true" : "false") + ", name: " + name.value_or("null") +
         ", url: " + url + ", scriptPath: " + scriptPath.value_or("null") + "}";
}

bool ScriptItem::matches(std::string_view key) const { return pattern_.test(wildcardToRegExp(url), key); }

// ---- LogInfo ----

LogInfo::LogInfo(std::string level_, std::string output_)
    : time(std::chrono::system_clock::now()), level(std::move(level_)), output(std::move(output_)) {}

Json LogInfo::toJson() const {
  Json j = Json::object();
  j["time"] = toEpochMillis(time);
  j["level"] = level;
  j["output"] = output;
  return j;
}

std::string LogInfo::toString() const {
  return "{time: " + DateTimeFormat::format(time) + ", level: " + level + ", output: " + output + "}";
}

// ---- ScriptManager ----

ScriptManager::ScriptManager(asio::any_io_executor loop, Options options)
    : loop_(std::move(loop)), options_(std::move(options)) {
  home_ = options_.homeDir.empty() ? platform::applicationSupportDir() : options_.homeDir;
}

ScriptManager::~ScriptManager() {
  // Compiled scripts go before the engine that made them.
  cache_.clear();
  linkRequest_.reset();
  linkResponse_.reset();
  engine_.reset();
}

asio::awaitable<void> ScriptManager::initialize() {
  std::exception_ptr loadError;
  try {
    reloadScript();
  } catch (const std::exception& e) {
    logWarn("script.json did not load: {}", e.what());
    loadError = std::current_exception();
  }
  std::string deviceIdFailure;
  try {
    // (GCC 12 miscompiles co_await inside a conditional expression.)
    if (options_.deviceId) {
      deviceId_ = co_await options_.deviceId();
    } else {
      deviceId_ = co_await DeviceUtils::deviceId();
    }
  } catch (const std::exception& e) {
    deviceIdFailure = e.what();
  }
  if (!deviceIdFailure.empty()) logWarn("no device id for scripts: {}", deviceIdFailure);
  jsRuntime();
  if (loadError) std::rethrow_exception(loadError);
}

JsEngine& ScriptManager::jsRuntime() {
  if (!engine_) {
    engine_ = std::make_unique<JsEngine>(loop_, options_.limits);
    if (options_.http) engine_->setHttpTransport(options_.http);
    engine_->setHandler("ConsoleLog", [this](const Json& arguments) -> JsReply {
      consoleLog(arguments);
      return {};
    });
    Md5Bridge::registerMd5(*engine_);
    FileBridge::registerFile(*engine_);
    linkRequest_ = engine_->compile("request['scriptContext'] = context;", "request.js");
    linkResponse_ = engine_->compile("response['scriptContext'] = context;", "response.js");
  }
  return *engine_;
}

// ---- files ----

std::optional<fs::path> ScriptManager::scriptFile(const ScriptItem& item) const {
  if (!item.scriptPath || !scriptPathForm().test(*item.scriptPath)) {
    logWarn("script \"{}\": \"{}\" is not a script file of the store; it is not touched", item.name.value_or(""),
            item.scriptPath.value_or(""));
    return std::nullopt;
  }
  auto path = files::resolveInside(home_, *item.scriptPath);
  if (!path)
    logWarn("script \"{}\": \"{}\" leaves the store's folder; it is not touched", item.name.value_or(""),
            *item.scriptPath);
  return path;
}

void ScriptManager::reloadScript() {
  fs::path path = configPath();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    files::writeAtomic(path, "");
    return;
  }
  auto text = files::readText(path);
  try {
    if (!text) throw std::runtime_error("script.json cannot be read");
    if (trimView(*text).empty()) return;
    Json json;
    try {
      json = Json::parse(*text);
    } catch (const Json::parse_error& e) {
      throw std::runtime_error(std::string("script.json is not JSON: ") + e.what());
    }
    if (!json.is_object()) throw std::runtime_error("script.json must hold an object");
    const Json& entries = member(json, "list");
    if (!entries.is_array()) throw std::runtime_error("script.json: \"list\" must be an array");
    std::vector<std::shared_ptr<ScriptItem>> items;
    for (const auto& entry : entries) items.push_back(ScriptItem::fromJson(entry));
    enabled = member(json, "enabled") == Json(true);
    stored_ = json;
    list = std::move(items);
    cache_.clear();
    loadFailed_ = false;
    loaded_ = true;
    loadError_.reset();
  } catch (const std::exception& e) {
    loadFailed_ = true;
    loadError_ = e.what();
    throw;
  } catch (...) {
    loadFailed_ = true;
    loadError_ = "script.json did not load";
    throw;
  }
}

ScriptState ScriptManager::state() {
  ScriptState out;
  out.enabled = enabled;
  out.deviceId = deviceId_;
  for (const auto& item : list) {
    out.list.push_back(*item);
    std::optional<std::string> text;
    try {
      text = getScript(item);
    } catch (const std::exception&) {
      // A runner that needs it reads it (and fails) itself.
    }
    out.texts.push_back(std::move(text));
  }
  return out;
}

void ScriptManager::adopt(const ScriptState& state) {
  // Compiled texts are kept when the same text comes again.
  std::map<std::string, std::shared_ptr<const JsScript>> compiled;
  for (const auto& [item, cached] : cache_) {
    if (cached.compiled) compiled[cached.text] = cached.compiled;
  }
  enabled = state.enabled;
  deviceId_ = state.deviceId;
  list.clear();
  cache_.clear();
  for (std::size_t i = 0; i < state.list.size(); ++i) {
    auto item = std::make_shared<ScriptItem>(state.list[i]);
    if (i < state.texts.size() && state.texts[i]) {
      auto it = compiled.find(*state.texts[i]);
      cache_[item] = Cached{*state.texts[i], it != compiled.end() ? it->second : nullptr};
    }
    list.push_back(std::move(item));
  }
}

std::size_t ScriptManager::removeUnnamedScriptFiles() {
  // Without a script.json that loaded, a file may belong to an entry that is not known here.
  if (loadFailed_ || !loaded_) return 0;
  std::set<fs::path> named;
  for (const auto& item : list) {
    if (!item->scriptPath || !scriptPathForm().test(*item->scriptPath)) continue;
    if (auto path = files::resolveInside(home_, *item->scriptPath)) named.insert(path->lexically_normal());
  }
  return home_folders::removeUnnamed(
      home_ / "scripts", [](std::string_view name) { return scriptPathForm().test("\\scripts\\" + std::string(name)); },
      [&named](const fs::path& file) { return named.count(file.lexically_normal()) > 0; });
}

void ScriptManager::flushConfig() {
  Json entries = Json::array();
  for (const auto& item : list) entries.push_back(item->toJson());
  Json json = Json::object();
  json["enabled"] = enabled;
  json["list"] = std::move(entries);
  json_fields::keepUnknownKeys(json, stored_);
  try {
    if (loadFailed_) files::backupOnce(configPath());
    files::writeAtomic(configPath(), json.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& e) {
    write_failures::failed(write_failures::Cause::scripts, configPath(), e);
    throw;
  }
  loadFailed_ = false;
  write_failures::succeeded(write_failures::Cause::scripts);
}

void ScriptManager::addScript(std::shared_ptr<ScriptItem> item, const std::string& text) {
  std::string fileName = RandomUtil::randomString(16) + ".js";
  try {
    files::writeAtomic(home_ / "scripts" / fileName, text);
  } catch (const std::exception& e) {
    write_failures::failed(write_failures::Cause::scripts, home_ / "scripts" / fileName, e);
    throw;
  }
  item->scriptPath = "\\scripts\\" + fileName;
  cache_[item] = Cached{text, nullptr};
  list.push_back(std::move(item));
}

void ScriptManager::updateScript(const std::shared_ptr<ScriptItem>& item, const std::string& text) {
  auto it = cache_.find(item);
  if (it != cache_.end() && it->second.text == text) return;
  if (auto path = scriptFile(*item)) {
    try {
      files::writeAtomic(*path, text);
    } catch (const std::exception& e) {
      logWarn("script \"{}\" could not be saved: {}", item->name.value_or(""), e.what());
      write_failures::failed(write_failures::Cause::scripts, *path, e);
    }
  }
  cache_[item] = Cached{text, nullptr};
}

void ScriptManager::removeScript(std::size_t index) {
  if (index >= list.size()) throw std::out_of_range("no script at index " + std::to_string(index));
  std::shared_ptr<ScriptItem> item = list[index];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  cache_.erase(item);
  if (auto path = scriptFile(*item)) {
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) logWarn("script file {} could not be deleted: {}", path->string(), ec.message());
  }
}

std::string ScriptManager::getScript(const std::shared_ptr<ScriptItem>& item) {
  auto it = cache_.find(item);
  if (it != cache_.end()) return it->second.text;
  auto path = scriptFile(*item);
  if (!path) {
    throw std::runtime_error("script \"" + item->name.value_or("") + "\" has no script file of the store (\"" +
                             item->scriptPath.value_or("") + "\")");
  }
  auto text = files::readText(*path);
  if (!text) throw std::runtime_error("script file " + path->string() + " cannot be read");
  cache_[item] = Cached{*text, nullptr};
  return *text;
}

std::shared_ptr<const JsScript> ScriptManager::compiledScript(const std::shared_ptr<ScriptItem>& item) {
  getScript(item);
  Cached& cached = cache_[item];
  if (!cached.compiled) cached.compiled = jsRuntime().compile(cached.text, item->name.value_or("script") + ".js");
  return cached.compiled;
}

// ---- running ----

bool ScriptManager::mayRun() const {
  return enabled && std::any_of(list.begin(), list.end(), [](const auto& item) { return item->enabled; });
}

std::shared_ptr<ScriptItem> ScriptManager::match(const HttpRequest& request) {
  if (!enabled) return nullptr;
  std::string key = request.domainPath();
  for (const auto& item : list) {
    if (item->enabled && item->matches(key)) return item;
  }
  return nullptr;
}

Json ScriptManager::contextObject(const ScriptItem& item) const {
  Json j = Json::object();
  j["scriptName"] = item.name ? Json(*item.name) : Json(nullptr);
  j["os"] = kOs;
  j["session"] = sharedSession_ ? sharedSession_->get() : session;
  j["deviceId"] = deviceId_ ? Json(*deviceId_) : Json(nullptr);
  return j;
}

Json ScriptManager::requestObject(const HttpRequest& request) {
  const Url* url = request.requestUri();
  Json j = Json::object();
  j["host"] = url ? Json(url->host) : Json(nullptr);
  j["url"] = request.requestUrl();
  j["path"] = url ? Json(url->path) : Json(nullptr);
  j["queries"] = url ? textMapToJson(request.queries()) : Json(nullptr);
  j["headers"] = textMapToJson(request.headers.toMap());
  j["method"] = std::string(methodText(request.method));
  j["body"] = request.getBodyString();
  j["rawBody"] = request.body ? Json::binary(*request.body) : Json(nullptr);
  return j;
}

Json ScriptManager::responseObject(const HttpResponse& response) {
  ContentType kind = response.contentType();
  bool bytes = kind == ContentType::image || kind == ContentType::font || kind == ContentType::video;
  Json j = Json::object();
  j["headers"] = textMapToJson(response.headers.toMap());
  j["statusCode"] = response.status.code;
  j["body"] = bytes ? Json::binary(response.body.value_or(Bytes{})) : Json(response.getBodyString());
  j["rawBody"] = response.body ? Json::binary(*response.body) : Json(nullptr);
  return j;
}

void ScriptManager::takeSession(const Json& scriptContext) {
  if (!scriptContext.is_object()) throw std::runtime_error("the script's \"scriptContext\" must be an object");
  const Json& value = member(scriptContext, "session");
  Json next;
  if (value.is_null()) {
    next = Json::object();
  } else if (value.is_object()) {
    next = value;
  } else {
    throw std::runtime_error("the script's \"session\" must be an object");
  }
  if (sharedSession_)
    sharedSession_->set(std::move(next));
  else
    session = std::move(next);
}

asio::awaitable<std::shared_ptr<HttpRequest>> ScriptManager::runScript(std::shared_ptr<HttpRequest> request) {
  std::shared_ptr<ScriptItem> item = match(*request);
  if (!item) co_return request;
  JsEngine& engine = jsRuntime();
  Json given = requestObject(*request);
  Json original = {{"path", given["path"]}, {"queries", given["queries"]}, {"body", given["body"]}};
  JsRun run;
  run.globals = {{"request", std::move(given)}, {"context", contextObject(*item)}};
  run.scripts = {linkRequest_, compiledScript(item)};
  run.function = "onRequest";
  run.args = {JsArg::ofGlobal("context"), JsArg::ofGlobal("request")};
  std::optional<Json> result = co_await engine.run(std::move(run));
  co_return applyRequestResult(std::move(request), std::move(result), original);
}

std::shared_ptr<HttpRequest> ScriptManager::applyRequestResult(std::shared_ptr<HttpRequest> request,
                                                               std::optional<Json> value, const Json& original) {
  std::optional<Json> result = resolveResult(std::move(value));
  if (!result) return nullptr;
  requireScriptContext(*result);
  const Json& scriptContext = (*result)["scriptContext"];
  request->attributes["scriptContext"] = scriptContext;
  takeSession(scriptContext);

  // Work out the whole change first, so a result that cannot be applied changes nothing.
  HttpHeaders headers = rebuildHeaders(*result, request->headers);
  HttpMethod method = exactMethod(member(*result, "method"));
  std::optional<std::string> uri;
  const Json& queries = member(*result, "queries");
  const Json& path = member(*result, "path");
  if (queries != original["queries"] || path != original["path"]) {
    if (!queries.is_null() && !queries.is_object())
      throw std::invalid_argument("the script's \"queries\" must be an object or null");
    if (!path.is_null() && !path.is_string())
      throw std::invalid_argument("the script's \"path\" must be a text or null");
    const Url* parsed = request->requestUri();
    if (parsed == nullptr) throw std::runtime_error("the request's URL does not parse: " + request->requestUrl());
    Url url = *parsed;
    if (path.is_string()) url.path = path.get<std::string>();
    TextMap map;
    if (queries.is_object()) {
      for (const auto& [k, v] : queries.items()) map[k] = jsDisplayText(v);
    }
    url.query = UriUtils::mapToQuery(queries.is_object() ? &map : nullptr);
    uri = url.scheme == "https" ? url.path + "?" + *url.query : url.toString();
  }
  const Json& body = member(*result, "body");
  bool bodyChanged = !sameValue(original["body"], body);
  std::optional<Bytes> newBody;
  if (bodyChanged) {
    auto charset = charsetOf(headers);
    newBody = encodeBody(body, !charset || isUtf8Name(charset));
  }

  request->headers = std::move(headers);
  request->method = method;
  if (uri) request->setUri(std::move(*uri));
  if (bodyChanged) request->replaceBody(std::move(newBody));
  return request;
}

asio::awaitable<std::shared_ptr<HttpResponse>> ScriptManager::runResponseScript(
    std::shared_ptr<HttpResponse> response) {
  std::shared_ptr<HttpRequest> request = response->request.lock();
  if (!request) co_return response;
  std::shared_ptr<ScriptItem> item = match(*request);
  if (!item) co_return response;
  Json context;
  auto attribute = request->attributes.find("scriptContext");
  if (attribute != request->attributes.end() && attribute->second.type() == typeid(Json)) {
    context = std::any_cast<const Json&>(attribute->second);
  } else {
    context = contextObject(*item);
  }
  JsEngine& engine = jsRuntime();
  Json given = responseObject(*response);
  Json originalBody = given["body"];
  JsRun run;
  run.globals = {{"response", std::move(given)}, {"context", std::move(context)}};
  run.scripts = {linkResponse_, compiledScript(item)};
  run.function = "onResponse";
  run.args = {JsArg::ofGlobal("context"), JsArg::of(requestObject(*request)), JsArg::ofGlobal("response")};
  std::optional<Json> result = co_await engine.run(std::move(run));
  co_return applyResponseResult(std::move(response), std::move(result), originalBody);
}

std::shared_ptr<HttpResponse> ScriptManager::applyResponseResult(std::shared_ptr<HttpResponse> response,
                                                                 std::optional<Json> value, const Json& originalBody) {
  std::optional<Json> result = resolveResult(std::move(value));
  if (!result) return nullptr;
  requireScriptContext(*result);
  takeSession((*result)["scriptContext"]);

  const Json& code = member(*result, "statusCode");
  if (!code.is_number_integer() || code.get<std::int64_t>() < INT32_MIN || code.get<std::int64_t>() > INT32_MAX) {
    throw std::invalid_argument("the script's \"statusCode\" must be an integer");
  }
  int statusCode = code.get<int>();
  HttpHeaders headers = rebuildHeaders(*result, response->headers);
  const Json& body = member(*result, "body");
  bool bodyChanged = !sameValue(originalBody, body);
  std::optional<Bytes> newBody;
  if (bodyChanged) {
    // A new body is plain: the old Content-Encoding no longer describes it.
    headers.remove("Content-Encoding");
    newBody = encodeBody(body, isUtf8Name(charsetOf(headers)));
  }

  if (statusCode != response->status.code) response->status = HttpStatus::valueOf(statusCode);
  response->headers = std::move(headers);
  if (bodyChanged) response->replaceBody(std::move(newBody));
  return response;
}

// ---- console ----

void ScriptManager::consoleLog(const Json& arguments) {
  std::vector<LogHandler> handlers;  // a copy: a callback may unsubscribe
  {
    std::lock_guard<std::mutex> lock(consoleMutex());
    handlers = logHandlers();
  }
  if (handlers.empty() || !arguments.is_array() || arguments.empty()) return;
  std::string level = jsDisplayText(arguments.front());
  if (level == "info") level = "warn";
  std::string output;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) output.push_back(' ');
    output += jsDisplayText(arguments[i]);
  }
  deliver(LogInfo(level, output));
}

std::string ScriptManager::failureText(const std::string& scriptName, const std::string& url,
                                       const std::string& error) {
  if (Localizations::isZH()) return "脚本 \"" + scriptName + "\" 执行出错 " + url + ": " + error;
  return "Script \"" + scriptName + "\" failed on " + url + ": " + error;
}

void ScriptManager::reportFailure(const HttpRequest& request, const std::string& error) {
  std::shared_ptr<ScriptItem> item = match(request);
  std::string text = failureText(item && item->name ? *item->name : std::string(), request.requestUrl(), error);
  logWarn("{}", text);
  reportError(text);
}

void ScriptManager::reportError(const std::string& text) { deliver(LogInfo("error", text)); }

void ScriptManager::deliver(const LogInfo& info) {
  std::vector<LogHandler> handlers;  // a copy: a callback may unsubscribe
  {
    std::lock_guard<std::mutex> lock(consoleMutex());
    handlers = logHandlers();
  }
  for (const auto& handler : handlers) {
    try {
      handler.callback(info);
    } catch (const std::exception& e) {
      logWarn("console handler of window {} failed: {}", handler.windowId, e.what());
    }
  }
}

void ScriptManager::registerLogHandler(LogHandler handler) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  auto& handlers = logHandlers();
  for (const auto& h : handlers) {
    if (h.windowId == handler.windowId) return;
  }
  handlers.push_back(std::move(handler));
}

void ScriptManager::removeLogHandler(int windowId) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  std::erase_if(logHandlers(), [windowId](const LogHandler& h) { return h.windowId == windowId; });
}

void ScriptManager::registerConsoleLog(int windowId) {
  registerLogHandler({windowId, [windowId](const LogInfo& info) {
                        WindowChannel channel;
                        {
                          std::lock_guard<std::mutex> lock(consoleMutex());
                          channel = windowChannel();
                        }
                        if (!channel.send) {
                          logWarn("no window messages: the console of window {} is dropped", windowId);
                          removeLogHandler(windowId);
                          return;
                        }
                        asio::co_spawn(channel.loop, channel.send(windowId, "consoleLog", info.toJson()),
                                       [windowId](std::exception_ptr error) {
                                         if (error) removeLogHandler(windowId);
                                       });
                      }});
}

void ScriptManager::setWindowSender(asio::any_io_executor loop, WindowSender sender) {
  std::lock_guard<std::mutex> lock(consoleMutex());
  windowChannel() = WindowChannel{std::move(loop), std::move(sender)};
}

}  // namespace lumiqo
