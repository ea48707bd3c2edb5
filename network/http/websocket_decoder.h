// Recording of WebSocket frames (RFC 6455) from the raw bytes of one direction of a connection.
//
// The decoder is fed every chunk that passes in its direction and returns the frames that became
// complete, in order: a frame split over several chunks comes out once its last byte arrives;
// several frames in one chunk all come out. Payloads are unmasked; messages sent with RSV1 are
// inflated as permessage-deflate (RFC 7692) through one inflate stream that keeps its window from
// message to message unless the direction negotiated no context takeover.
//
// Bounds: a frame whose payload is larger than the recording limit is passed over (logged, not
// recorded) while the decoder stays in step with the frames after it. A frame header that cannot
// be valid (a 64-bit length with its top bit set) is logged and ends recording in this
// direction: nothing after it can be framed reliably, so the decoder ignores every later byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "network/http/http_message.h"
#include "base/bytes.h"
#include "base/compress.h"

namespace lumiqo {

// What a Sec-WebSocket-Extensions value of a 101 answer negotiated about permessage-deflate.
struct PerMessageDeflate {
  bool enabled = false;
  bool clientNoContextTakeover = false;  // the client's messages: each one a fresh stream
  bool serverNoContextTakeover = false;  // the server's messages: each one a fresh stream

  static PerMessageDeflate parse(std::string_view secWebSocketExtensions);
};

class WebSocketDecoder {
 public:
  // Largest payload recorded.
  static constexpr std::size_t kDefaultMaxPayload = 4096000;

  // `noContextTakeover`: every compressed message of this direction starts a new inflate stream
  // (PerMessageDeflate::clientNoContextTakeover for the client's direction, server… for the
  // server's).
  explicit WebSocketDecoder(bool noContextTakeover = false, std::size_t maxPayload = kDefaultMaxPayload);
  ~WebSocketDecoder();
  WebSocketDecoder(const WebSocketDecoder&) = delete;
  WebSocketDecoder& operator=(const WebSocketDecoder&) = delete;

  // The frames completed by this chunk, in wire order.
  std::vector<WebSocketFrame> feed(ByteView chunk);

  // True once a malformed frame header ended recording.
  bool stopped() const { return stopped_; }
  // Bytes held for a frame that is not complete yet.
  std::size_t buffered() const { return pending_.size() - start_; }

 private:
  // Decodes the frame at the start of `data`; returns the bytes it took, or 0 while incomplete.
  std::size_t decodeFrame(ByteView data, std::vector<WebSocketFrame>& out);
  Bytes payloadOf(int opcode, bool fin, bool rsv1, Bytes payload);
  void resetInflater();

  bool noContextTakeover_;
  std::size_t maxPayload_;
  Bytes pending_;
  std::size_t start_ = 0;            // first unconsumed byte of pending_
  std::uint64_t skipRemaining_ = 0;  // payload bytes of an oversized frame still to pass over
  bool stopped_ = false;

  // The data message under way (text or binary with its continuations).
  bool messageCompressed_ = false;
  bool messageFailed_ = false;       // inflating failed or a part was passed over
  std::size_t messageInflated_ = 0;  // inflated bytes of the message so far (capped)
  bool inflaterDirty_ = false;       // the stream holds part of a message without its tail
  std::unique_ptr<compress::RawInflater> inflater_;
};

}  // namespace lumiqo
