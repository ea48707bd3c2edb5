// Bodies of the kinds that used to freeze the body viewer, made on the spot: a line without a
// blank (a minified bundle, a base64 blob), an API's JSON list, arrays nested very deep. Shared by
// the viewer's tests and its benchmark.
#pragma once

#include <cstdint>
#include <string>

namespace sample_bodies {

// One line of `size` letters, digits, "+" and "/".
inline std::string oneLongLine(std::size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(size, 'A');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1103515245u + 12345u;
    c = alphabet[(state >> 16) & 63];
  }
  return text;
}

// A JSON list of objects, at least `size` bytes long.
inline std::string bigJson(std::size_t size) {
  std::string text = "[";
  for (int i = 0; text.size() < size; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
            R"(","tags":["a","b"],"price":)" + std::to_string(i % 100) + R"(.5,"ok":true})";
  }
  return text + "]";
}

// Empty arrays nested `depth` deep.
inline std::string deepArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace sample_bodies
