// Small text, list and number helpers shared by the engine and the screens.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumiqo {

// A text that is not a number where one is required (Content-Length, a port, a hex digit run).
class FormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace Strings {
// A text of at least two characters that begins and ends with "'" loses those two characters.
std::string trimWrap(std::string_view text);
// The text cut into pieces of 64 characters (the last may be shorter); "" gives no pieces.
std::vector<std::string> chunk(std::string_view text, std::size_t size = 64);
}  // namespace Strings

namespace StringEnhance {
// Splits at the first separator into the two trimmed parts; without it, the whole text untrimmed.
std::vector<std::string> splitFirst(std::string_view text, char separator);
// "requestReplace" -> "request replace".
std::string camelCaseToSpaced(std::string_view text);
}  // namespace StringEnhance

// The runs of text between blanks, tabs and other ASCII white space.
std::vector<std::string_view> splitWhitespace(std::string_view line);

// ASCII white space trimming and case helpers.
std::string_view trimView(std::string_view text);
inline std::string trim(std::string_view text) { return std::string(trimView(text)); }
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
inline bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Reads hexadecimal digits with 64-bit wrap-around; digits more than 15 places from the right add
// nothing. Fails with "Invalid hexadecimal value <text>" on any other character.
std::int64_t hexToInt(std::string_view text);
// Upper-case base 16 without prefix or padding; a negative number gets a leading "-".
std::string intToHex(std::int64_t value);

// Strict decimal integer: optional surrounding white space, optional sign, digits only.
// Fails with FormatException otherwise (also on overflow).
std::int64_t parseDecimal(std::string_view text);

// Writes a non-negative number in base 36 with digits 0-9 and a-z.
std::string toBase36(std::uint64_t value);

namespace RandomUtil {
// Letters and digits drawn uniformly from a general-purpose generator.
std::string randomString(std::size_t length);
}  // namespace RandomUtil

namespace DateTimeFormat {
// "2024-03-07 09:05:01" in local time.
std::string format(std::chrono::system_clock::time_point time);
}  // namespace DateTimeFormat

// Milliseconds since the Unix epoch, rounded down, and back.
std::int64_t toEpochMillis(std::chrono::system_clock::time_point time);

// Appends `utf8` as a JSON string, quotes included, escaped as nlohmann::json's dump() escapes
// it (no ASCII-only escaping; control characters as \u00xx). The text must be valid UTF-8.
void appendJsonQuoted(std::string& out, std::string_view utf8);
// The same for bytes taken one character per byte (code points 0-255, as latin1ToUtf8 gives).
void appendJsonQuotedLatin1(std::string& out, std::string_view bytes);
// Appends the decimal text of `value`, as std::to_string writes it.
void appendDecimal(std::string& out, std::int64_t value);
std::chrono::system_clock::time_point fromEpochMillis(std::int64_t millis);

template <typename T, typename Pred>
const T* firstWhereOrNull(const std::vector<T>& list, Pred&& test) {
  for (const auto& e : list) {
    if (test(e)) return &e;
  }
  return nullptr;
}

template <typename T>
bool isNotEmpty(const std::vector<T>* list) {
  return list != nullptr && !list->empty();
}

// The first `limit` bytes of `text` with control characters written as \xNN, so that the text
// stays printable (for error messages that quote what came).
std::string escapeControls(std::string_view text, std::size_t limit);

}  // namespace lumiqo
