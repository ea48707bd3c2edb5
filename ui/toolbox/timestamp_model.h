// The timestamp page's rules: Unix timestamps in seconds or milliseconds to local date-times and
// back, with the ISO 8601 forms the page accepts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QString>

namespace lumiqo::ui::toolbox {

namespace timestamp {

// The whole seconds of a time: milliseconds since the epoch rounded down, divided by 1000 with
// the fraction dropped.
std::int64_t wholeSeconds(std::chrono::system_clock::time_point time);

// What a text gave: an instant, or why there is none.
enum class Parsed { ok, invalid, outOfRange };
template <typename T>
struct ParseResult {
  Parsed state = Parsed::invalid;
  T value{};
  explicit operator bool() const { return state == Parsed::ok; }
  const T& operator*() const { return value; }
  friend bool operator==(const ParseResult& a, const std::optional<T>& b) {
    return b ? a.state == Parsed::ok && a.value == *b : a.state != Parsed::ok;
  }
};

// The instant of a timestamp text in milliseconds: an optional leading sign and decimal digits
// only. Up to 12 characters are seconds (so 10-character texts are, and every second a date-time
// of years 0 to 9999 gives), 13 and more milliseconds (so 13-character texts are). Out of range
// when the instant does not fit a 64-bit count of milliseconds.
ParseResult<std::int64_t> parseTimestamp(const QString& text);

// The instant of an ISO 8601 date-time in whole seconds: [±]YYYY[YYYYY][-]MM[-]DD, optionally
// " " or "T" and HH[[:]mm[[:]ss[(.|,)fraction]]] and after a time a zone ( Z, z, ±HH[[:]mm],
// each after an optional blank). Without a zone local time. Invalid when the text does not have
// that form or a field is out of its range (month 13, 30 February, hour 24, minute or second
// 60, a zone beyond ±23:59); out of range when the instant does not fit a 64-bit count of
// milliseconds.
ParseResult<std::int64_t> parseDateTime(const QString& text);

// "yyyy-MM-dd HH:mm:ss" in local time for milliseconds since the epoch (rounded down to the
// second); years beyond 9999 with all their digits, years before 1 with a minus sign
// (astronomical numbering: 0 is 1 BC). Nothing when the C library cannot place the instant.
std::optional<QString> formatLocal(std::int64_t millis);

}  // namespace timestamp

// The page's five fields.
class TimestampModel {
 public:
  explicit TimestampModel(std::chrono::system_clock::time_point start = std::chrono::system_clock::now());

  // The 1 s tick: `now` shows the current whole seconds.
  void tick(std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

  enum class Outcome { nothing, converted, invalid, outOfRange };
  // Timestamp input to date-time output; empty input does nothing.
  Outcome convertTimestamp();
  // Date-time input to timestamp output; empty input does nothing.
  Outcome convertDateTime();

  QString now;
  QString timestampInput;
  QString dateTimeInput;
  QString dateTimeOutput;
  QString timestampOutput;
};

}  // namespace lumiqo::ui::toolbox
