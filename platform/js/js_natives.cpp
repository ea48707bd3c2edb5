#include "platform/js/js_natives.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "platform/js/js_engine_impl.h"
#include "platform/js/js_values.h"

namespace lumiqo::js_detail {

namespace {

Run* requireRun(JSContext* cx) {
  Run* run = runOf(cx);
  if (run == nullptr) JS_ReportErrorUTF8(cx, "this realm has no active run");
  return run;
}

// sendMessage(name, text): calls the channel's host handler with the decoded text.
bool nativeSendMessage(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsEngine::Impl* impl = implOf(cx);
  Run* run = requireRun(cx);
  if (run == nullptr) return false;
  std::string name;
  if (!valueToUtf8(cx, args.get(0), name)) return false;
  Json argument = nullptr;
  if (!args.get(1).isUndefined()) {
    std::string text;
    if (!valueToUtf8(cx, args.get(1), text)) return false;
    try {
      argument = Json::parse(text);
    } catch (const Json::exception& e) {
      JS_ReportErrorUTF8(cx, "sendMessage(\"%s\"): the message is not JSON: %s", name.c_str(), e.what());
      return false;
    }
  }
  JsHandler handler;  // a copy: a handler may replace itself
  if (run->realmId != 0) {
    auto realm = impl->realms.find(run->realmId);
    if (realm != impl->realms.end()) {
      auto own = realm->second.handlers.find(name);
      if (own != realm->second.handlers.end()) handler = own->second;
    }
  }
  if (!handler) {
    auto it = impl->handlers.find(name);
    if (it == impl->handlers.end()) {
      args.rval().setUndefined();
      return true;
    }
    handler = it->second;
  }
  JsReply reply;
  try {
    reply = handler(argument);
  } catch (const std::exception& e) {
    JS_ReportErrorUTF8(cx, "%s", e.what());
    return false;
  }
  if (reply.work()) {
    JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
    if (!promise) return false;
    impl->startOp(*run, promise, std::move(*reply.work()), PendingOp::Kind::reply, {});
    args.rval().setObject(*promise);
    return true;
  }
  if (reply.value()) return toJs(cx, *reply.value(), args.rval());
  args.rval().setUndefined();
  return true;
}

bool timerDelay(JSContext* cx, JS::HandleValue value, std::chrono::milliseconds& out) {
  double ms = 0;
  if (!value.isUndefined() && !JS::ToNumber(cx, value, &ms)) return false;
  if (!std::isfinite(ms) || ms < 0) ms = 0;
  out = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, 2147483647.0)));
  return true;
}

bool addTimerNative(JSContext* cx, unsigned argc, JS::Value* vp, bool repeat) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  Run* run = requireRun(cx);
  if (run == nullptr) return false;
  if (!args.get(0).isObject() || !JS::IsCallable(&args.get(0).toObject())) {
    JS_ReportErrorUTF8(cx, "%s: the callback is not a function", repeat ? "setInterval" : "setTimeout");
    return false;
  }
  std::chrono::milliseconds delay{0};
  if (!timerDelay(cx, args.get(1), delay)) return false;
  JS::RootedValueVector extra(cx);
  for (unsigned i = 2; i < args.length(); ++i) {
    if (!extra.append(args[i])) return false;
  }
  JS::RootedObject list(cx, JS::NewArrayObject(cx, extra));
  if (!list) return false;
  JS::RootedObject callback(cx, &args.get(0).toObject());
  args.rval().setInt32(implOf(cx)->addTimer(*run, callback, list, delay, repeat));
  return true;
}

bool nativeSetTimeout(JSContext* cx, unsigned argc, JS::Value* vp) { return addTimerNative(cx, argc, vp, false); }
bool nativeSetInterval(JSContext* cx, unsigned argc, JS::Value* vp) { return addTimerNative(cx, argc, vp, true); }

bool nativeClearTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setUndefined();
  Run* run = runOf(cx);
  if (run == nullptr || !args.get(0).isNumber()) return true;
  run->timers.erase(static_cast<int>(args.get(0).toNumber()));
  return true;
}

// host.http(method, url, [[name, value], ...], body): a promise of
// {status, statusText, url, headers: [[name, value], ...], body: ArrayBuffer}.
bool nativeHttp(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JsEngine::Impl* impl = implOf(cx);
  Run* run = requireRun(cx);
  if (run == nullptr) return false;
  JsHttpRequest request;
  if (!valueToUtf8(cx, args.get(0), request.method) || !valueToUtf8(cx, args.get(1), request.url)) return false;
  ToJson toJson(cx);
  std::optional<Json> headers;
  if (!toJson.convert(args.get(2), headers)) return false;
  if (headers && headers->is_array()) {
    for (const auto& pair : *headers) {
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
  }
  JS::HandleValue body = args.get(3);
  if (body.isString()) {
    JS::RootedString s(cx, body.toString());
    std::string text;
    if (!stringToUtf8(cx, s, text)) return false;
    request.body = toBytes(text);
  } else if (body.isObject() && JS::IsArrayBufferObject(&body.toObject())) {
    JSObject* buffer = &body.toObject();
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    std::size_t n = JS::GetArrayBufferByteLength(buffer);
    const std::uint8_t* data = JS::GetArrayBufferData(buffer, &shared, nogc);
    request.body.assign(data, data + n);
  }
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (!promise) return false;
  std::string url = request.url;
  JsHttpTransport transport = impl->transport;
  auto work = [](JsHttpTransport transport, JsHttpRequest request) -> asio::awaitable<Json> {
    if (!transport) throw std::runtime_error("no HTTP client is configured for scripts");
    JsHttpResponse response = co_await transport(std::move(request));
    Json headers = Json::array();
    for (auto& [name, value] : response.headers) headers.push_back(Json::array({name, value}));
    co_return Json{{"status", response.status},
                   {"statusText", response.reasonPhrase},
                   {"headers", std::move(headers)},
                   {"body", Json::binary(std::move(response.body))}};
  };
  impl->startOp(*run, promise, work(std::move(transport), std::move(request)), PendingOp::Kind::http, std::move(url));
  args.rval().setObject(*promise);
  return true;
}

bool nativeDecodeUtf8(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  std::string text;
  if (args.get(0).isObject() && JS::IsArrayBufferObject(&args.get(0).toObject())) {
    JSObject* buffer = &args.get(0).toObject();
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    std::size_t n = JS::GetArrayBufferByteLength(buffer);
    const std::uint8_t* data = JS::GetArrayBufferData(buffer, &shared, nogc);
    text = utf8Lossy(asChars(ByteView(data, n)));
  }
  JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
  if (s == nullptr) return false;
  args.rval().setString(s);
  return true;
}

}  // namespace

const JSFunctionSpec kGlobalFunctions[] = {
    JS_FN("sendMessage", nativeSendMessage, 2, 0),  JS_FN("setTimeout", nativeSetTimeout, 2, 0),
    JS_FN("setInterval", nativeSetInterval, 2, 0),  JS_FN("clearTimeout", nativeClearTimer, 1, 0),
    JS_FN("clearInterval", nativeClearTimer, 1, 0), JS_FS_END,
};

const JSFunctionSpec kHostFunctions[] = {
    JS_FN("http", nativeHttp, 4, 0),
    JS_FN("decodeUtf8", nativeDecodeUtf8, 1, 0),
    JS_FS_END,
};

}  // namespace lumiqo::js_detail
