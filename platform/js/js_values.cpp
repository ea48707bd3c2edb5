#include "platform/js/js_values.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/bytes.h"

namespace lumiqo {

// ---- values that do not need the engine ----

std::optional<Bytes> jsByteArray(const Json& value) {
  if (value.is_binary()) return Bytes(value.get_binary().begin(), value.get_binary().end());
  if (!value.is_array() || value.empty() || !value.front().is_number_integer()) return std::nullopt;
  Bytes out;
  out.reserve(value.size());
  for (const auto& e : value) {
    if (!e.is_number_integer()) throw std::invalid_argument("a byte array may hold integers only");
    out.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>() & 0xFF));
  }
  return out;
}

Json jsPlainJson(const Json& value) {
  if (value.is_binary()) {
    Json out = Json::array();
    for (auto b : value.get_binary()) out.push_back(static_cast<int>(b));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& e : value) out.push_back(jsPlainJson(e));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : value.items()) out[k] = jsPlainJson(v);
    return out;
  }
  return value;
}

std::string jsDisplayText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return jsPlainJson(value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace js_detail {

// UTF-8 with every invalid sequence replaced by U+FFFD, as a text decoder does.
std::string utf8Lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len > 0 && i + len <= in.size() && isValidUtf8(in.substr(i, len))) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// ---- conversions between host values and script values ----

JSString* newString(JSContext* cx, std::string_view utf8) {
  if (isValidUtf8(utf8)) return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(utf8.data(), utf8.size()));
  std::string fixed = utf8Lossy(utf8);
  return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(fixed.data(), fixed.size()));
}

bool stringToUtf8(JSContext* cx, JS::HandleString str, std::string& out) {
  JSLinearString* linear = JS_EnsureLinearString(cx, str);
  if (linear == nullptr) return false;
  std::size_t n = JS::GetDeflatedUTF8StringLength(linear);
  out.resize(n);
  JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), n));
  return true;
}

bool valueToUtf8(JSContext* cx, JS::HandleValue value, std::string& out) {
  JS::RootedString str(cx, JS::ToString(cx, value));
  return str && stringToUtf8(cx, str, out);
}

bool toJs(JSContext* cx, const Json& value, JS::MutableHandleValue out, int depth) {
  if (depth > kMaxDepth) {
    JS_ReportErrorUTF8(cx, "value nested too deeply");
    return false;
  }
  switch (value.type()) {
    case Json::value_t::null: out.setNull(); return true;
    case Json::value_t::discarded: out.setUndefined(); return true;
    case Json::value_t::boolean: out.setBoolean(value.get<bool>()); return true;
    case Json::value_t::number_integer: {
      auto v = value.get<std::int64_t>();
      if (v >= INT32_MIN && v <= INT32_MAX)
        out.setInt32(static_cast<std::int32_t>(v));
      else
        out.setDouble(static_cast<double>(v));
      return true;
    }
    case Json::value_t::number_unsigned: {
      auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(INT32_MAX))
        out.setInt32(static_cast<std::int32_t>(v));
      else
        out.setDouble(static_cast<double>(v));
      return true;
    }
    case Json::value_t::number_float: out.set(JS::NumberValue(value.get<double>())); return true;
    case Json::value_t::string: {
      JSString* s = newString(cx, value.get_ref<const std::string&>());
      if (s == nullptr) return false;
      out.setString(s);
      return true;
    }
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      JS::RootedValueVector items(cx);
      if (!items.reserve(bytes.size())) return false;
      for (auto b : bytes) items.infallibleAppend(JS::Int32Value(b));
      JSObject* array = JS::NewArrayObject(cx, items);
      if (array == nullptr) return false;
      out.setObject(*array);
      return true;
    }
    case Json::value_t::array: {
      JS::RootedValueVector items(cx);
      if (!items.reserve(value.size())) return false;
      JS::RootedValue item(cx);
      for (const auto& e : value) {
        if (!toJs(cx, e, &item, depth + 1)) return false;
        items.infallibleAppend(item);
      }
      JSObject* array = JS::NewArrayObject(cx, items);
      if (array == nullptr) return false;
      out.setObject(*array);
      return true;
    }
    case Json::value_t::object: {
      JS::RootedObject obj(cx, JS_NewPlainObject(cx));
      if (!obj) return false;
      JS::RootedValue item(cx);
      JS::RootedValue key(cx);
      JS::RootedId id(cx);
      for (const auto& [k, v] : value.items()) {
        if (!toJs(cx, v, &item, depth + 1)) return false;
        // Through a value, so that index-like names ("0") become index keys as in script.
        JSString* name = newString(cx, k);
        if (name == nullptr) return false;
        key.setString(name);
        if (!JS_ValueToId(cx, key, &id)) return false;
        if (!JS_DefinePropertyById(cx, obj, id, item, JSPROP_ENUMERATE)) return false;
      }
      out.setObject(*obj);
      return true;
    }
  }
  out.setUndefined();
  return true;
}

// `out` stays empty for values JSON leaves out (undefined, functions, symbols).
bool ToJson::convert(JS::HandleValue v, std::optional<Json>& out) {
  out.reset();
  if (v.isUndefined() || v.isSymbol()) return true;
  if (v.isNull()) {
    out.emplace(nullptr);
  } else if (v.isBoolean()) {
    out.emplace(v.toBoolean());
  } else if (v.isInt32()) {
    out.emplace(v.toInt32());
  } else if (v.isDouble()) {
    out.emplace(number(v.toDouble()));
  }
  if (out) return true;
  if (v.isString()) {
    JS::RootedString s(cx_, v.toString());
    std::string text;
    if (!stringToUtf8(cx_, s, text)) return false;
    out.emplace(std::move(text));
    return true;
  }
  if (v.isBigInt()) {
    std::string text;
    if (!valueToUtf8(cx_, v, text)) return false;
    out.emplace(std::move(text));
    return true;
  }
  if (!v.isObject()) return true;
  JS::RootedObject obj(cx_, &v.toObject());
  if (JS::IsCallable(obj)) return true;
  for (JSObject* seen : stack_) {
    if (seen == obj) {
      JS_ReportErrorUTF8(cx_, "cyclic object value");
      return false;
    }
  }
  if (stack_.length() >= static_cast<std::size_t>(kMaxDepth)) {
    JS_ReportErrorUTF8(cx_, "value nested too deeply");
    return false;
  }
  if (!stack_.append(obj)) return false;
  bool ok = convertObject(obj, out);
  stack_.popBack();
  return ok;
}

Json ToJson::number(double d) {
  if (!std::isfinite(d)) return nullptr;
  if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) return static_cast<std::int64_t>(d);
  return d;
}

bool ToJson::convertObject(JS::HandleObject obj, std::optional<Json>& out) {
  JS::RootedValue toJson(cx_);
  if (!JS_GetProperty(cx_, obj, "toJSON", &toJson)) return false;
  if (toJson.isObject() && JS::IsCallable(&toJson.toObject())) {
    JS::RootedValue self(cx_, JS::ObjectValue(*obj));
    JS::RootedValue result(cx_);
    if (!JS::Call(cx_, self, toJson, JS::HandleValueArray::empty(), &result)) return false;
    if (result.isObject() && &result.toObject() == obj.get()) return plainObject(obj, out);
    return convert(result, out);
  }
  if (JS::IsArrayBufferObject(obj)) {
    bool shared = false;
    JS::AutoCheckCannotGC nogc;
    std::size_t n = JS::GetArrayBufferByteLength(obj);
    const std::uint8_t* data = JS::GetArrayBufferData(obj, &shared, nogc);
    out.emplace(Json::binary(Bytes(data, data + n)));
    return true;
  }
  if (JS_IsArrayBufferViewObject(obj)) {
    JS::Scalar::Type type = JS_GetArrayBufferViewType(obj);
    if (type == JS::Scalar::Uint8 || type == JS::Scalar::Uint8Clamped || type == JS::Scalar::MaxTypedArrayViewType) {
      bool shared = false;
      JS::AutoCheckCannotGC nogc;
      std::size_t n = JS_GetArrayBufferViewByteLength(obj);
      const auto* data = static_cast<const std::uint8_t*>(JS_GetArrayBufferViewData(obj, &shared, nogc));
      out.emplace(Json::binary(Bytes(data, data + n)));
      return true;
    }
    return arrayLike(obj, JS_GetTypedArrayLength(obj), out);
  }
  js::ESClass cls = js::ESClass::Other;
  if (!JS::GetBuiltinClass(cx_, obj, &cls)) return false;
  switch (cls) {
    case js::ESClass::Array: {
      std::uint32_t length = 0;
      if (!JS::GetArrayLength(cx_, obj, &length)) return false;
      return arrayLike(obj, length, out);
    }
    case js::ESClass::Number:
    case js::ESClass::String:
    case js::ESClass::Boolean:
    case js::ESClass::BigInt: {
      // A boxed primitive stands for its value.
      JS::RootedValue inner(cx_);
      if (!JS_CallFunctionName(cx_, obj, "valueOf", JS::HandleValueArray::empty(), &inner)) return false;
      if (inner.isObject()) return plainObject(obj, out);
      return convert(inner, out);
    }
    default: return plainObject(obj, out);
  }
}

// Elements in order; numbers 0..255 are gathered as bytes until the first other element.
bool ToJson::arrayLike(JS::HandleObject obj, std::size_t length, std::optional<Json>& out) {
  Bytes bytes;
  bool allBytes = true;
  Json list;
  JS::RootedValue item(cx_);
  std::optional<Json> converted;
  for (std::size_t i = 0; i < length; ++i) {
    if (!JS_GetElement(cx_, obj, static_cast<std::uint32_t>(i), &item)) return false;
    if (allBytes) {
      if (item.isInt32() && item.toInt32() >= 0 && item.toInt32() <= 255) {
        bytes.push_back(static_cast<std::uint8_t>(item.toInt32()));
        continue;
      }
      allBytes = false;
      list = Json::array();
      for (auto b : bytes) list.push_back(static_cast<int>(b));
    }
    if (!convert(item, converted)) return false;
    list.push_back(converted ? std::move(*converted) : Json(nullptr));
  }
  if (!allBytes) {
    out.emplace(std::move(list));
  } else if (bytes.size() >= kBinaryArrayMin) {
    out.emplace(Json::binary(std::move(bytes)));
  } else {
    Json small = Json::array();
    for (auto b : bytes) small.push_back(static_cast<int>(b));
    out.emplace(std::move(small));
  }
  return true;
}

bool ToJson::plainObject(JS::HandleObject obj, std::optional<Json>& out) {
  JS::RootedIdVector ids(cx_);
  if (!js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY, &ids)) return false;
  Json result = Json::object();
  JS::RootedValue key(cx_);
  JS::RootedValue item(cx_);
  std::optional<Json> converted;
  for (std::size_t i = 0; i < ids.length(); ++i) {
    if (!JS_IdToValue(cx_, ids[i], &key)) return false;
    std::string name;
    if (!valueToUtf8(cx_, key, name)) return false;
    if (!JS_GetPropertyById(cx_, obj, ids[i], &item)) return false;
    if (!convert(item, converted)) return false;
    if (converted) result[name] = std::move(*converted);
  }
  out.emplace(std::move(result));
  return true;
}

// The text of a thrown value: "TypeError: x is undefined (file.js:3:7)".
std::string describe(JSContext* cx, const JS::ExceptionStack& exception, ErrorPosition* position) {
  JS::ErrorReportBuilder builder(cx);
  if (!builder.init(cx, exception, JS::ErrorReportBuilder::WithSideEffects)) {
    JS_ClearPendingException(cx);
    return "script error";
  }
  std::string text = builder.toStringResult().c_str() ? builder.toStringResult().c_str() : "script error";
  const JSErrorReport* report = builder.report();
  if (report != nullptr && report->filename != nullptr && report->lineno > 0) {
    text += " (" + std::string(report->filename) + ":" + std::to_string(report->lineno) + ":" +
            std::to_string(report->column + 1) + ")";
    if (position != nullptr) *position = {static_cast<int>(report->lineno), static_cast<int>(report->column + 1)};
  }
  return text;
}

std::string describeValue(JSContext* cx, JS::HandleValue value) {
  JS::ExceptionStack exception(cx, value, nullptr);
  return describe(cx, exception);
}

// An Error object carrying the host's failure text.
bool makeError(JSContext* cx, const std::string& message, JS::MutableHandleValue out) {
  JS_ReportErrorUTF8(cx, "%s", message.c_str());
  if (!JS_GetPendingException(cx, out)) return false;
  JS_ClearPendingException(cx);
  return true;
}

}  // namespace js_detail
}  // namespace lumiqo
