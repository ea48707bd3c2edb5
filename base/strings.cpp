#include "base/strings.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <random>

#include <fmt/format.h>

namespace lumiqo {

std::string Strings::trimWrap(std::string_view text) {
  if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::vector<std::string> Strings::chunk(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); i += size) out.emplace_back(text.substr(i, size));
  return out;
}

std::vector<std::string> StringEnhance::splitFirst(std::string_view text, char separator) {
  auto at = text.find(separator);
  if (at == std::string_view::npos) return {std::string(text)};
  return {trim(text.substr(0, at)), trim(text.substr(at + 1))};
}

std::string StringEnhance::camelCaseToSpaced(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    out.push_back(c);
    if (c >= 'a' && c <= 'z' && i + 1 < text.size() && text[i + 1] >= 'A' && text[i + 1] <= 'Z') {
      out.push_back(' ');
    }
  }
  return toLowerAscii(out);
}

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

std::vector<std::string_view> splitWhitespace(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string_view trimView(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::int64_t hexToInt(std::string_view text) {
  std::uint64_t sum = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    std::uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      throw FormatException("Invalid hexadecimal value " + std::string(text));
    }
    std::size_t place = n - 1 - i;  // number of characters to its right
    if (place <= 15) sum += digit << (4 * place);
  }
  return static_cast<std::int64_t>(sum);
}

std::string intToHex(std::int64_t value) {
  if (value < 0) {
    std::uint64_t magnitude = ~static_cast<std::uint64_t>(value) + 1;
    return "-" + fmt::format("{:X}", magnitude);
  }
  return fmt::format("{:X}", static_cast<std::uint64_t>(value));
}

std::int64_t parseDecimal(std::string_view text) {
  std::string_view t = trimView(text);
  if (t.empty()) throw FormatException("Invalid number: \"" + std::string(text) + "\"");
  bool negative = false;
  std::size_t i = 0;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == t.size()) throw FormatException("Invalid number: \"" + std::string(text) + "\"");
  std::uint64_t v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') throw FormatException("Invalid number: \"" + std::string(text) + "\"");
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0) - d) / 10) {
      throw FormatException("Number out of range: \"" + std::string(text) + "\"");
    }
    v = v * 10 + d;
  }
  return negative ? static_cast<std::int64_t>(~v + 1) : static_cast<std::int64_t>(v);
}

std::string toBase36(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    out.push_back(digits[value % 36]);
    value /= 36;
  }
  return std::string(out.rbegin(), out.rend());
}

std::string RandomUtil::randomString(std::size_t length) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out(length, ' ');
  for (char& c : out) c = alphabet[pick(gen)];
  return out;
}

std::string DateTimeFormat::format(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

std::int64_t toEpochMillis(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point fromEpochMillis(std::int64_t millis) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

namespace {
// What a byte becomes inside a JSON string, as nlohmann::json's dump() writes it: the escapes,
// control characters as \u00xx, and bytes from 0x80 either kept (UTF-8 text) or turned into the
// UTF-8 of the Latin-1 character they stand for. Eight bytes per entry, so one store writes it.
struct JsonByte {
  char text[7];
  std::uint8_t size;
};
using JsonBytes = std::array<JsonByte, 256>;

constexpr JsonBytes makeJsonBytes(bool latin1) {
  constexpr char kHex[] = "0123456789abcdef";
  JsonBytes table{};
  for (int b = 0; b < 256; ++b) {
    JsonByte& e = table[static_cast<std::size_t>(b)];
    auto put = [&e](std::initializer_list<char> chars) {
      for (char c : chars) e.text[e.size++] = c;
    };
    switch (b) {
      case '"': put({'\\', '"'}); break;
      case '\\': put({'\\', '\\'}); break;
      case '\b': put({'\\', 'b'}); break;
      case '\f': put({'\\', 'f'}); break;
      case '\n': put({'\\', 'n'}); break;
      case '\r': put({'\\', 'r'}); break;
      case '\t': put({'\\', 't'}); break;
      default:
        if (b < 0x20) {
          put({'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]});
        } else if (b >= 0x80 && latin1) {
          put({static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))});
        } else {
          put({static_cast<char>(b)});
        }
    }
  }
  return table;
}
constexpr JsonBytes kJsonUtf8 = makeJsonBytes(false);
constexpr JsonBytes kJsonLatin1 = makeJsonBytes(true);

// Eight bytes at a time: whether any of them needs an escape. Each test is exact for "any byte"
// (a borrow only spills upwards from a byte that matched).
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint64_t anyZero(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }
inline std::uint64_t anyBelow20(std::uint64_t v) { return (v - kOnes * 0x20) & ~v & kHighs; }
inline bool needsJsonEscape8(std::uint64_t v) {
  return (anyBelow20(v) | anyZero(v ^ (kOnes * '"')) | anyZero(v ^ (kOnes * '\\'))) != 0;
}

// Kept out of line on purpose: inlined, the copy of the stack buffer below becomes a `rep movs`
// whose start-up costs more than the few bytes of most texts.
[[gnu::noinline]] void appendChars(std::string& out, const char* chars, std::size_t count) { out.append(chars, count); }

// The text is built in a buffer on the stack and appended a few KiB at a time: every byte
// stores its table entry whole and moves on by its size, without a branch or a check of the
// string's room per character. Words that need nothing are copied as they are.
void appendQuoted(std::string& out, std::string_view in, const JsonBytes& table, std::uint64_t keptAsIs) {
  constexpr std::size_t kRoom = 4096;
  char buffer[kRoom + 8 * sizeof(JsonByte)];  // a full buffer still takes one more word
  std::size_t n = 0;
  buffer[n++] = '"';
  const char* p = in.data();
  const char* const end = p + in.size();
  auto put = [&](char c) {
    const JsonByte& e = table[static_cast<unsigned char>(c)];
    std::memcpy(buffer + n, &e, sizeof e);
    n += e.size;
  };
  while (p != end) {
    if (n > kRoom) {
      appendChars(out, buffer, n);
      n = 0;
    }
    if (end - p >= 8) {
      std::uint64_t v = load8(p);
      if ((v & keptAsIs) == 0 && !needsJsonEscape8(v)) {
        std::memcpy(buffer + n, p, 8);
        n += 8;
      } else {
        for (int k = 0; k < 8; ++k) put(p[k]);
      }
      p += 8;
    } else {
      put(*p++);
    }
  }
  buffer[n++] = '"';
  appendChars(out, buffer, n);
}
}  // namespace

void appendDecimal(std::string& out, std::int64_t value) {
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

void appendJsonQuoted(std::string& out, std::string_view utf8) { appendQuoted(out, utf8, kJsonUtf8, 0); }

void appendJsonQuotedLatin1(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 8 + 2);
  appendQuoted(out, bytes, kJsonLatin1, kHighs);
}

std::string escapeControls(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text.substr(0, limit)) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace lumiqo
