// Decoding a body as it came on the wire (its transfer codings besides chunked and a gzip
// content coding still on) into what the stages and the reports read. It runs on a worker thread,
// never on a connection's loop, and stops at a cap relative to the wire size, so a small
// compressed body cannot cost the engine more than a bounded amount of time and memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/bytes.h"

namespace lumiqo {

class HttpMessage;

// At most this many decoded bytes per wire byte (but kMinDecodedBody whatever the wire size, as
// small repetitive bodies compress far better), and never more than kMaxDecodedBody.
inline constexpr std::size_t kDecodedPerWireByte = 100;
inline constexpr std::size_t kMinDecodedBody = 4u * 1024u * 1024u;
inline constexpr std::size_t kMaxDecodedBody = 64u * 1024u * 1024u;
std::size_t decodeCap(std::size_t wireSize);

struct DecodedBody {
  Bytes body;
  // Decoding stopped at the cap, or the wire form ended early: `body` is the first part.
  bool truncated = false;
  // A coding did not decode: `body` is empty and the wire form is all there is.
  bool failed = false;
};

// Undoes `transferCodings` (outermost last, as the header lists them) and then, with
// `gzipContent`, the gzip content coding. `mayBeCut`: the wire form may be only the first part
// of the body, which is then decoded as far as it goes.
DecodedBody decodeBody(ByteView wire, const std::vector<std::string>& transferCodings, bool gzipContent,
                       std::size_t cap, bool mayBeCut);

// Decodes the message's body in place on the worker pool when it is still encoded: the decoded
// body (its first part, marked `truncated`, beyond the cap) replaces it and the wire form is kept
// in `wireBody` for the next hop. A body that does not decode stays as it came.
asio::awaitable<void> decodeOffLoop(HttpMessage& message, bool mayBeCut = false);

// True when the message's body is not in the form the stages and reports read.
bool needsDecoding(const HttpMessage& message);

}  // namespace lumiqo
