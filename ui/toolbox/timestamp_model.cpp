#include "ui/toolbox/timestamp_model.h"

#include <cerrno>
#include <ctime>
#include <limits>
#include <string>

#include "base/strings.h"
#include "network/util/regexp.h"

namespace lumiqo::ui::toolbox {

namespace timestamp {

namespace {

__extension__ typedef __int128 Wide;
constexpr Wide kMinMillis = std::numeric_limits<std::int64_t>::min();
constexpr Wide kMaxMillis = std::numeric_limits<std::int64_t>::max();

const RegExp& isoForm() {
  static const RegExp form = RegExp::compile(R"(^([+-]?\d{4,9})-?(\d\d)-?(\d\d))"                        // date
                                             R"((?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"  // time
                                             R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)");             // zone
  return form;
}

bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int number(const std::optional<std::string>& group) { return group ? std::stoi(*group) : 0; }

// The local instant of a civil time; nothing when the C library cannot place it.
std::optional<std::int64_t> localSeconds(std::int64_t year, int month, int day, int hour, int minute, int second) {
  if (year - 1900 < std::numeric_limits<int>::min() || year - 1900 > std::numeric_limits<int>::max())
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  errno = 0;
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

template <typename T>
ParseResult<T> failed(Parsed state) {
  ParseResult<T> result;
  result.state = state;
  return result;
}

}  // namespace

std::int64_t wholeSeconds(std::chrono::system_clock::time_point time) { return toEpochMillis(time) / 1000; }

ParseResult<std::int64_t> parseTimestamp(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
    negative = text[0] == QLatin1Char('-');
    i = 1;
  }
  if (i == text.size()) return failed<std::int64_t>(Parsed::invalid);
  // Digits only; a value too long for any instant is still read to the end, to tell an
  // out-of-range number from a text that is none.
  Wide value = 0;
  bool tooLarge = false;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < '0' || c > '9') return failed<std::int64_t>(Parsed::invalid);
    if (!tooLarge) {
      value = value * 10 + (c - '0');
      tooLarge = value > kMaxMillis + 1;
    }
  }
  if (tooLarge) return failed<std::int64_t>(Parsed::outOfRange);
  if (negative) value = -value;
  const bool millis = text.size() >= 13;
  if (!millis) value *= 1000;
  if (value < kMinMillis || value > kMaxMillis) return failed<std::int64_t>(Parsed::outOfRange);
  return {Parsed::ok, static_cast<std::int64_t>(value)};
}

ParseResult<std::int64_t> parseDateTime(const QString& text) {
  const std::string utf8 = text.toStdString();
  std::optional<RegExpMatch> m;
  try {
    m = isoForm().exec(utf8);
  } catch (const RegExpError&) {
    return failed<std::int64_t>(Parsed::invalid);
  }
  if (!m) return failed<std::int64_t>(Parsed::invalid);
  const auto& g = m->groups;
  const std::int64_t year = std::stoll(*g[1]);
  const int month = number(g[2]);
  const int day = number(g[3]);
  const int hour = number(g[4]);
  const int minute = number(g[5]);
  const int second = number(g[6]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
    return failed<std::int64_t>(Parsed::invalid);
  if (hour > 23 || minute > 59 || second > 59) return failed<std::int64_t>(Parsed::invalid);

  // The fraction to microseconds, the seventh digit rounding.
  std::int64_t micros = 0;
  if (g[7]) {
    const std::string& digits = *g[7];
    for (std::size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    if (digits.size() > 6 && digits[6] >= '5') ++micros;
  }

  Wide seconds = 0;
  if (g[8]) {
    int offset = 0;
    if (g[9]) {
      const int zoneHours = number(g[10]);
      const int zoneMinutes = number(g[11]);
      if (zoneHours > 23 || zoneMinutes > 59) return failed<std::int64_t>(Parsed::invalid);
      offset = (zoneHours * 3600 + zoneMinutes * 60) * (*g[9] == "-" ? -1 : 1);
    }
    seconds = Wide(daysFromCivil(year, month, day)) * 86400 + hour * 3600 + minute * 60 + second - offset;
  } else {
    auto local = localSeconds(year, month, day, hour, minute, second);
    if (!local) return failed<std::int64_t>(Parsed::outOfRange);
    seconds = *local;
  }
  const Wide millis = seconds * 1000 + micros / 1000;
  if (millis > kMaxMillis || millis < kMinMillis) return failed<std::int64_t>(Parsed::outOfRange);
  return {Parsed::ok, static_cast<std::int64_t>(seconds)};
}

std::optional<QString> formatLocal(std::int64_t millis) {
  std::int64_t seconds = millis / 1000;
  if (millis % 1000 < 0) --seconds;  // rounded down, also before the epoch
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  const std::int64_t year = std::int64_t(tm.tm_year) + 1900;
  const QString yearText =
      (year < 0 ? QStringLiteral("-") : QString()) +
      QStringLiteral("%1").arg(static_cast<qlonglong>(year < 0 ? -year : year), 4, 10, QLatin1Char('0'));
  return yearText +
         QString::asprintf("-%02d-%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace timestamp

TimestampModel::TimestampModel(std::chrono::system_clock::time_point start) {
  now = QString::number(timestamp::wholeSeconds(start));
  timestampInput = now;
  dateTimeInput = timestamp::formatLocal(toEpochMillis(start)).value_or(QString());
}

void TimestampModel::tick(std::chrono::system_clock::time_point time) {
  now = QString::number(timestamp::wholeSeconds(time));
}

TimestampModel::Outcome TimestampModel::convertTimestamp() {
  if (timestampInput.isEmpty()) return Outcome::nothing;
  auto millis = timestamp::parseTimestamp(timestampInput);
  if (millis.state == timestamp::Parsed::invalid) return Outcome::invalid;
  std::optional<QString> text;
  if (millis) text = timestamp::formatLocal(*millis);
  if (!text) return Outcome::outOfRange;
  dateTimeOutput = *text;
  return Outcome::converted;
}

TimestampModel::Outcome TimestampModel::convertDateTime() {
  if (dateTimeInput.isEmpty()) return Outcome::nothing;
  auto seconds = timestamp::parseDateTime(dateTimeInput);
  if (seconds.state == timestamp::Parsed::invalid) return Outcome::invalid;
  if (!seconds) return Outcome::outOfRange;
  timestampOutput = QString::number(*seconds);
  return Outcome::converted;
}

}  // namespace lumiqo::ui::toolbox
