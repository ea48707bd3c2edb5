// Helpers of the HTTP/2 tests: hex bytes, hand-built frames, and the python3-hpack peer.
#pragma once

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/http/h2/frame.h"
#include "base/bytes.h"
#include "tests/support/temp_dir.h"

namespace h2test {

inline lumiqo::Bytes hex(std::string_view text) {
  lumiqo::Bytes out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;  // blanks and separators
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string toHex(lumiqo::ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

inline lumiqo::Bytes frame(lumiqo::FrameType type, std::uint8_t flags, std::uint32_t stream, lumiqo::ByteView payload) {
  lumiqo::Bytes out;
  lumiqo::writeFrame(out, type, flags, stream, payload);
  return out;
}

inline lumiqo::Bytes concat(std::initializer_list<lumiqo::Bytes> parts) {
  lumiqo::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs the python3-hpack peer; nothing when the library is not installed.
class HpackPeer {
 public:
  static bool available() {
    static const bool ok = std::system("/usr/bin/python3 -c 'import hpack' >/dev/null 2>&1") == 0;
    return ok;
  }

  // Decodes blocks in order with one decoder: per block, its (name, value) pairs.
  static std::vector<std::vector<std::pair<std::string, std::string>>> decode(
      const std::vector<lumiqo::Bytes>& blocks) {
    TempDir dir;
    {
      std::ofstream f(dir / "blocks.hex");
      for (const auto& b : blocks) f << toHex(b) << "\n";
    }
    auto json = nlohmann::json::parse(run("decode " + (dir / "blocks.hex").string()));
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& block : json) {
      auto& fields = out.emplace_back();
      for (const auto& f : block) fields.emplace_back(latin1(f[0]), latin1(f[1]));
    }
    return out;
  }

  // Encodes blocks in order with one encoder (Huffman, incremental indexing).
  static std::vector<lumiqo::Bytes> encode(
      const std::vector<std::vector<std::pair<std::string, std::string>>>& blocks) {
    TempDir dir;
    nlohmann::json json = nlohmann::json::array();
    for (const auto& block : blocks) {
      nlohmann::json b = nlohmann::json::array();
      for (const auto& [n, v] : block) b.push_back({lumiqo::latin1ToUtf8(n), lumiqo::latin1ToUtf8(v)});
      json.push_back(b);
    }
    {
      std::ofstream f(dir / "blocks.json");
      f << json.dump();
    }
    std::vector<lumiqo::Bytes> out;
    std::string text = run("encode " + (dir / "blocks.json").string());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(hex(text.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }

  static std::string run(const std::string& args) {
    std::string command = "/usr/bin/python3 " LUMIQO_SOURCE_DIR "/tests/network/http/h2/hpack_peer.py " + args;
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int status = ::pclose(pipe);
    if (status != 0) throw std::runtime_error("python3-hpack peer failed: " + command);
    return out;
  }

 private:
  static std::string latin1(const nlohmann::json& text) {
    lumiqo::Bytes b = lumiqo::utf8ToLatin1(text.get<std::string>());
    return std::string(lumiqo::asChars(b));
  }
};

}  // namespace h2test
