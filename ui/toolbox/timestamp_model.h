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

// The instant of a timestamp text in milliseconds: 13 characters are milliseconds, 10 seconds;
// an optional leading sign and decimal digits only. Nothing otherwise.
std::optional<std::int64_t> parseTimestamp(const QString& text);

// The instant of an ISO 8601 date-time in whole seconds: [±]YYYY[YY][-]MM[-]DD, optionally
// " " or "T" and HH[[:]mm[[:]ss[(.|,)fraction]]] and after a time a zone ( Z, z, ±HH[[:]mm],
// each after an optional blank). Without a zone local time. Nothing when the text does not have
// that form or a field is out of its range (month 13, 30 February, hour 24, minute or second
// 60, a zone beyond ±23:59).
std::optional<std::int64_t> parseDateTime(const QString& text);

// "yyyy-MM-dd HH:mm:ss" in local time for milliseconds since the epoch (rounded down to the
// second).
QString formatLocal(std::int64_t millis);

}  // namespace timestamp

// The page's five fields.
class TimestampState {
 public:
  explicit TimestampState(std::chrono::system_clock::time_point start = std::chrono::system_clock::now());

  // The 1 s tick: `now` shows the current whole seconds.
  void tick(std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

  enum class Outcome { nothing, converted, invalid };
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
