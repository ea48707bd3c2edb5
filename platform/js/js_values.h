// Conversions between host values (JSON) and script values, and the text of a thrown value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/js/js_api.h"
#include "platform/js/js_engine.h"

namespace lumiqo::js_detail {

// Deepest nesting of a value handed across.
inline constexpr int kMaxDepth = 512;
// An array of at least this many numbers 0..255 comes back to the host as binary.
inline constexpr std::size_t kBinaryArrayMin = 256;

// UTF-8 with every invalid sequence replaced by U+FFFD, as a text decoder does.
std::string utf8Lossy(std::string_view in);

JSString* newString(JSContext* cx, std::string_view utf8);
bool stringToUtf8(JSContext* cx, JS::HandleString str, std::string& out);
bool valueToUtf8(JSContext* cx, JS::HandleValue value, std::string& out);
bool toJs(JSContext* cx, const Json& value, JS::MutableHandleValue out, int depth = 0);

// A script value as JSON; cycles and values nested too deeply fail.
class ToJson {
 public:
  explicit ToJson(JSContext* cx) : cx_(cx), stack_(cx) {}

  // `out` stays empty for values JSON leaves out (undefined, functions, symbols).
  bool convert(JS::HandleValue v, std::optional<Json>& out);

 private:
  static Json number(double d);
  bool convertObject(JS::HandleObject obj, std::optional<Json>& out);
  bool arrayLike(JS::HandleObject obj, std::size_t length, std::optional<Json>& out);
  bool plainObject(JS::HandleObject obj, std::optional<Json>& out);

  JSContext* cx_;
  JS::RootedObjectVector stack_;
};

// Where an error was found (line and column from 1; 0 when unknown).
struct ErrorPosition {
  int line = 0;
  int column = 0;
};

// The text of a thrown value: "TypeError: x is undefined (file.js:3:7)".
std::string describe(JSContext* cx, const JS::ExceptionStack& exception, ErrorPosition* position = nullptr);
std::string describeValue(JSContext* cx, JS::HandleValue value);

// An Error object carrying the host's failure text.
bool makeError(JSContext* cx, const std::string& message, JS::MutableHandleValue out);

}  // namespace lumiqo::js_detail
