// The HTTP/2 codec: turns the frames of one channel into requests or responses, one per stream,
// and messages back into frames for the other channel. The two codecs of a connection share one
// Http2Connection.
//
// Decoding consumes every complete frame (the stream state lives in the Http2Connection), so
// after a call only a partial frame is left unread. A call ends after the frame that completes a
// message; complete frames after it stay in the buffer, so the pipeline calls decode again while
// the result is done. A done result can carry, together or alone:
//   - `message`: a complete request or response (HEADERS up to END_HEADERS, DATA up to
//     END_STREAM, trailers), with `streamId` set to the client's stream identifier;
//   - `forward`: frames for the peer channel (preface, SETTINGS, PING, GOAWAY, RST_STREAM,
//     PRIORITY and unknown types), stream identifiers already translated;
//   - `reply`: frames for this same channel (WINDOW_UPDATE for the DATA the engine holds, DATA
//     that a received WINDOW_UPDATE let through, RST_STREAM refusing a pushed stream).
// A result that is not done carries nothing.
#pragma once

#include <memory>
#include <vector>

#include "network/http/codec.h"
#include "network/http/h2/frame.h"
#include "network/http/h2/hpack.h"
#include "network/http/h2/http2_connection.h"

namespace lumiqo {

class Http2Codec : public Codec {
 public:
  // The largest header block (HEADERS and CONTINUATION together) and body a message may have.
  static constexpr std::size_t kMaxHeaderBlock = 102400;
  static constexpr std::size_t kMaxBody = 4096000;

  DecoderResult decode(ByteBuf& buffer) override;
  // Every frame of the message: its header block split at the receiver's maximum frame size,
  // then DATA frames as far as the receiver's windows allow (the rest follows in `reply` of a
  // later decode on the same channel), then its trailers. Nothing when the stream was reset.
  Bytes encode(HttpMessage& message) override;
  bool inMessage() const override;

  const std::shared_ptr<Http2Connection>& connection() const { return connection_; }
  HPACKDecoder& hpackDecoder() { return hpackDecoder_; }

 protected:
  // `decodes`: the endpoint whose frames this codec reads; it writes to the other one.
  Http2Codec(std::shared_ptr<Http2Connection> connection, Http2Side decodes);

  virtual std::shared_ptr<HttpMessage> createMessage(std::uint32_t streamId, const std::vector<Header>& fields) = 0;
  virtual std::vector<Header> encodeHeaders(const HttpMessage& message) const = 0;

  std::shared_ptr<Http2Connection> connection_;
  const Http2Side decodes_;

 private:
  struct PendingBlock {
    FrameType type = FrameType::headers;
    std::uint32_t streamId = 0;    // as on the wire
    std::uint32_t promisedId = 0;  // PUSH_PROMISE only
    bool endStream = false;
    Bytes block;
    std::size_t wireBytes = 0;
  };
  struct CallState;

  void handleFrame(const FrameHeader& header, ByteView payload, CallState& call);
  void handleHeaders(const FrameHeader& header, ByteView payload, CallState& call);
  void handlePushPromise(const FrameHeader& header, ByteView payload, CallState& call);
  void handleContinuation(const FrameHeader& header, ByteView payload, CallState& call);
  void handleData(const FrameHeader& header, ByteView payload, CallState& call);
  void handleRstStream(const FrameHeader& header, ByteView payload, CallState& call);
  void forwardTranslated(const FrameHeader& header, ByteView payload, CallState& call);
  void appendBlock(PendingBlock& pending, ByteView fragment, std::size_t frameBytes);
  void finishBlock(CallState& call);
  void complete(std::uint32_t clientId, CallState& call);
  Bytes headerBlockFrames(ByteView block, std::uint32_t streamId, std::uint8_t endFlags, Http2Side to) const;

  HPACKDecoder hpackDecoder_;
  HPACKEncoder hpackEncoder_;
  std::optional<PendingBlock> pending_;
  bool prefaceChecked_ = false;
};

// Decodes requests from the client; encodes requests to the server.
class Http2RequestDecoder final : public Http2Codec {
 public:
  explicit Http2RequestDecoder(std::shared_ptr<Http2Connection> connection)
      : Http2Codec(std::move(connection), Http2Side::client) {}

 protected:
  std::shared_ptr<HttpMessage> createMessage(std::uint32_t streamId, const std::vector<Header>& fields) override;
  std::vector<Header> encodeHeaders(const HttpMessage& message) const override;
};

// Decodes responses from the server; encodes responses to the client.
class Http2ResponseDecoder final : public Http2Codec {
 public:
  explicit Http2ResponseDecoder(std::shared_ptr<Http2Connection> connection)
      : Http2Codec(std::move(connection), Http2Side::server) {}

 protected:
  std::shared_ptr<HttpMessage> createMessage(std::uint32_t streamId, const std::vector<Header>& fields) override;
  std::vector<Header> encodeHeaders(const HttpMessage& message) const override;
};

}  // namespace lumiqo
