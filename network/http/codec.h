// The codec interface of a channel's pipeline.
//
// decode() looks at the buffer's readable bytes. While a message is incomplete it returns a
// result that is not done and leaves readerIndex at the message's first byte, so the bytes of the
// message under way stay in the buffer (a decoder keeps its own parse position between calls).
// When a message is complete, readerIndex stands right after its last byte and every byte after
// it stays for the next call. Malformed input throws a ProxyException subtype (base/errors.h);
// the decoder is then ready for a new message.
//
// The HTTP/2 codec (network/http/h2/http2_codec.h) differs: it consumes every complete frame, may
// return a done result with `forward` and `reply` bytes and no message, and leaves complete frames
// after a finished message in the buffer, so the pipeline calls decode again while it is done.
#pragma once

#include <memory>

#include "network/http/http_message.h"
#include "base/byte_buf.h"
#include "base/bytes.h"

namespace lumiqo {

// A message whose body goes on as it arrives comes in parts: its head (with the body's wire bytes
// that came with it in `bytes`), then the body's wire bytes as they come, the last part ending the
// message (a message whose whole body came with its head is one end part with its head). Every
// part carries the same message, whose body grows by what each part decoded (up to the limit).
enum class StreamPart { none, head, body, end };

struct DecoderResult {
  bool isDone = false;
  StreamPart stream = StreamPart::none;
  std::shared_ptr<HttpMessage> message;  // HTTP codecs
  Bytes bytes;                           // the raw codec's data
  Bytes forward;                         // bytes to pass to the peer channel unchanged
  std::size_t wireSize = 0;              // bytes the finished message took on the wire
  Bytes reply;                           // bytes to write back on this same channel (HTTP/2)
  // The request a decoded response answers, kept alive while the result is handled (the
  // response itself only refers to it).
  std::shared_ptr<HttpMessage> answered;
  // Streaming: the part starts with the message's head.
  bool withHead = false;
  // Streaming: the message's body holds only the first part of what came (the limit was passed).
  bool bodyCut = false;
  // Streaming: the message was held whole until its body passed the limit; from there on it
  // streams (the head part carries the body's wire bytes read so far).
  bool overLimit = false;
};

class Codec {
 public:
  virtual ~Codec() = default;
  virtual DecoderResult decode(ByteBuf& buffer) = 0;
  // The peer ended its stream: completes a message whose body runs until the end of the stream
  // (a response with neither Content-Length nor chunked framing). Not done otherwise.
  virtual DecoderResult decodeEnd(ByteBuf& buffer) {
    (void)buffer;
    return {};
  }
  // Bytes of a message for the wire. May adjust the message's framing headers in place.
  virtual Bytes encode(HttpMessage& message) = 0;
  // True while the decoder has consumed part of a message that is not complete yet.
  virtual bool inMessage() const { return false; }
  // True while the decoder has part of a message's head (start line and header block) only.
  virtual bool inHead() const { return false; }
};

}  // namespace lumiqo
