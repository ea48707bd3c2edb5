// Start-line and header parsing of HTTP/1.1 messages.
//
// The parser works on the bytes of one message, counted from its first byte, and holds no state:
// the caller keeps a ParsePosition between reads, so a line that arrives in many small reads is
// scanned only once. A line ends at LF; a CR right before it is dropped, a CR anywhere else in
// the line is malformed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/http/http_headers.h"
#include "base/bytes.h"

namespace lumiqo {

// Longest start line and longest header block, line ends included.
inline constexpr std::size_t kMaxInitialLineLength = 102400;
inline constexpr std::size_t kMaxHeaderBlockLength = 102400;
// Most header lines of one message (its trailer lines included).
inline constexpr std::size_t kMaxHeaderLines = 1000;

// Where parsing stands in the bytes of one message. `offset` is the first byte not consumed yet;
// `scanned` is how far the search for the end of the current line has already looked.
struct ParsePosition {
  std::size_t offset = 0;
  std::size_t scanned = 0;
  std::size_t headerLines = 0;  // header lines of the message read so far

  void moveTo(std::size_t to) { offset = scanned = to; }
};

class HttpParse {
 public:
  // The line that starts at pos.offset, without its line end; pos moves past the LF. Nothing while
  // the LF has not arrived. The LF must lie before `limitEnd`; once the bytes reach `limitEnd`
  // without one, fails with ParseException(tooLongText).
  static std::optional<std::string_view> readLine(ByteView data, ParsePosition& pos, std::size_t limitEnd,
                                                  const char* tooLongText, bool headLimit = false);

  // The start line split at its first and its second blank (the last part keeps any further
  // blanks): one to three parts, each byte one character. Nothing while the line is incomplete.
  // Fails with "request line too long" (HeadTooLargeException) when no line end lies within
  // kMaxInitialLineLength bytes.
  // A line with a control character other than a tab fails.
  std::optional<std::vector<std::string>> parseInitialLine(ByteView data, ParsePosition& pos) const;
  // The same into `parts` (whose room is used again); false while the line is incomplete.
  bool parseInitialLine(ByteView data, ParsePosition& pos, std::vector<std::string>& parts) const;

  // Header lines from pos.offset on, appended to `headers` as they complete (values keep their
  // order; one blank after the colon is dropped). True once the empty line that ends the block
  // has been read. `blockStart` is the offset of the block's first byte: the block may be at
  // most kMaxHeaderBlockLength bytes ("header too long") and a message kMaxHeaderLines lines
  // ("too many header lines"), both HeadTooLargeException. A line without ":" or with an empty
  // name or white space in its name fails.
  bool parseHeaders(ByteView data, ParsePosition& pos, std::size_t blockStart, HttpHeaders& headers) const;
};

// Up to 200 bytes of `bytes` as text, for error messages.
std::string excerpt(std::string_view bytes);
// The same with control characters written as \xNN, so that the text stays printable.
std::string escapedExcerpt(std::string_view bytes);

}  // namespace lumiqo
