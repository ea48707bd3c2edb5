// Byte sequences and the conversions between bytes and text used across the engine.
//
// Text is UTF-8 in std::string. Bytes read from the wire are carried as text by turning every
// byte into the character of the same code (U+0000..U+00FF), and written back one byte each;
// characters above U+00FF, which only rules or scripts can produce, are written as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumiqo {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
inline std::string_view asChars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(ByteView b) { return std::string(asChars(b)); }

// Every byte becomes the character of the same code, encoded as UTF-8.
std::string latin1ToUtf8(ByteView bytes);
// True when every byte is below 0x80: such text reads the same in Latin-1 and in UTF-8.
bool isAscii(std::string_view text);
inline std::string latin1ToUtf8(std::string_view bytes) { return latin1ToUtf8(asBytes(bytes)); }

// Inverse of latin1ToUtf8: characters U+0000..U+00FF become one byte each; characters above
// U+00FF are written as their UTF-8 bytes; bytes that are not valid UTF-8 are kept as they are.
Bytes utf8ToLatin1(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or code points > U+10FFFF).
bool isValidUtf8(ByteView bytes);
inline bool isValidUtf8(std::string_view s) { return isValidUtf8(asBytes(s)); }

// Appends the UTF-8 encoding of a code point.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace lumiqo
