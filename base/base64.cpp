#include "base/base64.h"

namespace lumiqo {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

void appendBase64(std::string& out, ByteView bytes) {
  const std::size_t at = out.size();
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + at;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    p[0] = kAlphabet[(v >> 18) & 63];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
    p += 4;
  }
  if (i < bytes.size()) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(bytes[i + 1]) << 8;
    p[0] = kAlphabet[(v >> 18) & 63];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
  }
}

std::string base64Encode(ByteView bytes) {
  std::string out;
  appendBase64(out, bytes);
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int a = valueOf(text[i]), b = valueOf(text[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    bool last = i + 4 == text.size();
    char c3 = text[i + 2], c4 = text[i + 3];
    int c = c3 == '=' && last ? -2 : valueOf(c3);
    int d = c4 == '=' && last ? -2 : valueOf(c4);
    if (c == -1 || d == -1 || (c == -2 && d != -2)) return std::nullopt;
    std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c < 0 ? 0 : c) << 6) |
                      std::uint32_t(d < 0 ? 0 : d);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (c >= 0) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (d >= 0) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

}  // namespace lumiqo
