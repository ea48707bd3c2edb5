#include "network/http/http_parser.h"

#include "base/strings.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"

namespace lumiqo {

std::string excerpt(std::string_view bytes) {
  constexpr std::size_t kMax = 200;
  if (bytes.size() <= kMax) return latin1ToUtf8(bytes);
  return latin1ToUtf8(bytes.substr(0, kMax)) + "...";
}

std::string escapedExcerpt(std::string_view bytes) {
  return excerpt(escapeControls(bytes, 200)) + (bytes.size() > 200 ? "..." : "");
}

std::optional<std::string_view> HttpParse::readLine(ByteView data, ParsePosition& pos, std::size_t limitEnd,
                                                    const char* tooLongText, bool headLimit) {
  const std::size_t from = std::max(pos.scanned, pos.offset);
  const std::size_t end = std::min(data.size(), limitEnd);
  const void* lf = nullptr;
  if (from < end) lf = std::memchr(data.data() + from, '\n', end - from);
  if (lf == nullptr) {
    if (data.size() >= limitEnd) {
      if (headLimit) throw HeadTooLargeException(tooLongText);
      throw ParseException(tooLongText);
    }
    pos.scanned = std::max(from, data.size());
    return std::nullopt;
  }
  const std::size_t lfIndex = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - data.data());
  std::string_view line = asChars(data.subspan(pos.offset, lfIndex - pos.offset));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('\r') != std::string_view::npos) {
    throw ParseException("Invalid line (CR without LF): " + excerpt(line));
  }
  pos.moveTo(lfIndex + 1);
  return line;
}

std::optional<std::vector<std::string>> HttpParse::parseInitialLine(ByteView data, ParsePosition& pos) const {
  std::vector<std::string> parts;
  if (!parseInitialLine(data, pos, parts)) return std::nullopt;
  return parts;
}

bool HttpParse::parseInitialLine(ByteView data, ParsePosition& pos, std::vector<std::string>& parts) const {
  auto line = readLine(data, pos, pos.offset + kMaxInitialLineLength, "request line too long", true);
  if (!line) return false;
  // A control character (a tab excepted, which a reason phrase may hold) would let peers read the
  // target, and so the Host, differently: refused.
  bool control = std::any_of(line->begin(), line->end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
  if (control) throw ParseException("Invalid start line (control character): " + escapedExcerpt(*line));
  // The parts' strings are used again: an ASCII part (the usual case) is copied into the room
  // they already have.
  std::size_t count = 0;
  auto put = [&](std::string_view text) {
    if (parts.size() <= count) parts.emplace_back();
    std::string& part = parts[count++];
    if (isAscii(text))
      part.assign(text);
    else
      part = latin1ToUtf8(text);
  };
  std::string_view rest = *line;
  for (int i = 0; i < 2; ++i) {
    auto blank = rest.find(' ');
    if (blank == std::string_view::npos) break;
    put(rest.substr(0, blank));
    rest.remove_prefix(blank + 1);
  }
  put(rest);
  parts.resize(count);
  return true;
}

bool HttpParse::parseHeaders(ByteView data, ParsePosition& pos, std::size_t blockStart, HttpHeaders& headers) const {
  while (true) {
    auto line = readLine(data, pos, blockStart + kMaxHeaderBlockLength, "header too long", true);
    if (!line) return false;
    if (line->empty()) return true;
    if (++pos.headerLines > kMaxHeaderLines) throw HeadTooLargeException("too many header lines");
    // NUL and the other control characters (tab excepted) would let peers read the header
    // differently: refused, as a bare CR is.
    bool control = std::any_of(line->begin(), line->end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && u != '\t') || u == 0x7F;
    });
    if (control) throw ParseException("Invalid header line (control character): " + escapedExcerpt(*line));
    auto colon = line->find(':');
    if (colon == std::string_view::npos) throw ParseException("Invalid header line: " + excerpt(*line));
    std::string_view name = line->substr(0, colon);
    // White space in a name (also before the colon, or a folded continuation line) would let
    // peers disagree about the header, so it is refused rather than guessed at.
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
      throw ParseException("Invalid header name: " + excerpt(*line));
    }
    std::string_view value = line->substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A name is a token, so its bytes usually are the text already.
    std::string converted;
    std::string_view nameText = name;
    if (!isAscii(name)) {
      converted = latin1ToUtf8(name);
      nameText = converted;
    }
    headers.add(nameText, latin1ToUtf8(value));
  }
}

}  // namespace lumiqo
