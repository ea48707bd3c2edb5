#include "base/bytes.h"

#include <algorithm>

namespace lumiqo {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string latin1ToUtf8(ByteView bytes) {
  // Most texts (header names and values) are ASCII, which stays as it is.
  auto high = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; });
  std::string out(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(high - bytes.begin()));
  if (high == bytes.end()) return out;
  const std::size_t ascii = out.size();
  out.resize(ascii + 2 * static_cast<std::size_t>(bytes.end() - high));  // the most the rest can take
  char* p = out.data() + ascii;
  for (auto it = high; it != bytes.end(); ++it) {
    std::uint8_t b = *it;
    if (b < 0x80) {
      *p++ = static_cast<char>(b);
    } else {
      *p++ = static_cast<char>(0xC0 | (b >> 6));
      *p++ = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Length of the well-formed UTF-8 sequence at p (0 when it is not one).
std::size_t utf8SequenceLength(const std::uint8_t* p, std::size_t avail) {
  std::uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

bool isValidUtf8(ByteView bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8SequenceLength(bytes.data() + i, bytes.size() - i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Bytes utf8ToLatin1(std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  auto p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint8_t b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t n = utf8SequenceLength(p + i, text.size() - i);
    if (n == 2) {
      char32_t cp = (static_cast<char32_t>(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      if (cp <= 0xFF) {
        out.push_back(static_cast<std::uint8_t>(cp));
      } else {
        out.insert(out.end(), p + i, p + i + 2);
      }
      i += 2;
    } else if (n > 2) {
      out.insert(out.end(), p + i, p + i + n);
      i += n;
    } else {
      out.push_back(b);  // not UTF-8: keep the byte
      ++i;
    }
  }
  return out;
}

}  // namespace lumiqo
