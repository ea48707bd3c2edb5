// The body of an HTTP/1.1 message: how it is framed and the reader that collects it.
//
// The reader consumes exactly its message's body (bytes after it belong to the next message) and
// can stop and resume anywhere, inside a chunk-size line too. Limits count from the start of the
// body, so the outcome never depends on how the bytes were split into reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/http/http_headers.h"
#include "network/http/http_parser.h"
#include "base/bytes.h"

namespace lumiqo {

// A body that grows beyond this many bytes fails with ParserException.
inline constexpr std::size_t kMaxBodyLength = 4096000;

struct BodyFraming {
  enum class Kind {
    none,        // no body at all: a response to HEAD, 1xx, 204, 304, 2xx to CONNECT
    fixed,       // Content-Length bytes (0 when a request names no length)
    chunked,     // chunked transfer coding
    untilClose,  // a response without length: everything until the peer closes
  };
  Kind kind = Kind::fixed;
  std::int64_t length = 0;
  // Transfer codings other than chunked, in the order they were applied ("gzip", "deflate").
  std::vector<std::string> codings;

  // The framing the headers give. Fails with ParseException on an unknown transfer coding, a
  // request whose transfer codings do not end with chunked, a Content-Length that is not a
  // plain non-negative number, or repeated Content-Length values that differ.
  static BodyFraming of(const HttpHeaders& headers, bool isResponse);
};

// Thrown by a reader told to spill at the limit (BodyReader::spillAtLimit) in place of the
// ParserException, before it takes the bytes that would pass the limit.
struct BodyLimitReached {};

enum class ReaderState {
  readFixedLengthContent,
  readChunkSize,
  readChunkedContent,
  readChunkEnd,
  readTrailer,
  readUntilClose,
  done,
};
std::string toString(ReaderState state);

class BodyReader {
 public:
  // `bodyStart` is the offset of the body's first byte in the message.
  BodyReader(BodyFraming framing, std::size_t bodyStart);

  // Reads on from pos.offset in the bytes of the message; true once the body is complete, with
  // pos just after it. Fails with ParseException on malformed chunked framing and with
  // ParserException "Body length exceeds 4096000" once the body passes the limit.
  bool readBody(ByteView data, ParsePosition& pos);
  // The stream ended: an until-close body is complete with every byte up to the end.
  bool readEnd(ByteView data, ParsePosition& pos);

  // The complete body with its transfer codings undone (nothing for a body-less message).
  // Fails with ParseException when a gzip or deflate transfer coding does not decode.
  std::optional<Bytes> takeBody();
  // The same with only the chunked framing undone: the other transfer codings stay on.
  std::optional<Bytes> takeWireBody();

  // Streaming: from now on the reader takes whatever part of the body is there at each call
  // (no limit), and takeNew() hands out what it decoded since the last call. Transfer codings
  // besides chunked stay on what it hands out.
  void stream() { streaming_ = true; }
  // From now on a body that passes the limit throws BodyLimitReached (its owner then streams it)
  // instead of failing.
  void spillAtLimit() { spill_ = true; }
  Bytes takeNew();
  // The first `count` bytes before the reader's offsets were dropped by the caller.
  void rebase(std::size_t count);

  ReaderState state() const { return state_; }
  const BodyFraming& framing() const { return framing_; }

 private:
  bool readChunked(ByteView data, ParsePosition& pos);
  void checkLimit(std::size_t bodyLength) const;
  // Streaming a fixed-length or until-close body: takes what is there from the current offset.
  bool streamPlain(ByteView data, ParsePosition& pos);

  BodyFraming framing_;
  std::size_t bodyStart_;
  ReaderState state_;
  Bytes body_;
  std::int64_t chunkRemaining_ = 0;
  std::size_t sectionStart_ = 0;  // start of the chunk-size line or trailer block under way
  HttpHeaders trailers_;          // read to validate them, then dropped
  bool streaming_ = false;
  bool spill_ = false;
  std::int64_t streamed_ = 0;  // body bytes taken while streaming a fixed-length body
};

}  // namespace lumiqo
