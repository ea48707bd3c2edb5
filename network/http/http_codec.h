// The HTTP/1.1 codecs: resumable decoders of requests and responses over a channel's receive
// buffer, and the encoders that write messages back to the wire.
//
// Decoding keeps its own parse position, so bytes are scanned once however they are split into
// reads; a finished message leaves every following byte in the buffer for the next one
// (pipelined requests, the final response after "100 Continue", bytes after a 101 answer).
// Malformed input throws ParseException (ParserException for the body limit); the codec is then
// ready for a new message.
//
// A gzip body is kept decoded in the message and compressed again when it is written; a body
// that does not decode stays as received and is written as it is.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/http/codec.h"
#include "network/http/body_reader.h"
#include "network/http/http_message.h"
#include "network/http/http_parser.h"

namespace lumiqo {

// gzip and Brotli helpers for bodies. The decoders log "gzipDecode error: ..." or
// "brDecode error: ..." and return the input unchanged when it does not decode; `ok` (when given)
// tells which happened. Output is capped, so a compression bomb counts as a failure.
Bytes gzipDecode(ByteView bytes, bool* ok = nullptr);
Bytes gzipEncode(ByteView bytes);
// For display only: a "br" body stays encoded in the captured message.
Bytes brDecode(ByteView bytes, bool* ok = nullptr);

enum class State { readInitial, readHeader, body, done };
std::string toString(State state);

class HttpCodec : public Codec {
 public:
  ~HttpCodec() override;
  DecoderResult decode(ByteBuf& buffer) override;
  DecoderResult decodeEnd(ByteBuf& buffer) override;
  Bytes encode(HttpMessage& message) override;
  bool inMessage() const override { return state_ != State::readInitial || pos_.scanned > 0; }
  bool inHead() const override {
    return (state_ == State::readInitial && pos_.scanned > 0) || state_ == State::readHeader;
  }

  State state() const { return state_; }
  // A body that passes the limit streams from there on (a head part with overLimit set) instead
  // of failing with ParserException. The engine's proxy connections spill; its own requests do not.
  void spillAtLimit(bool on) { spill_ = on; }
  // Bodies come out as they came (chunked framing undone, other transfer codings and a gzip
  // content coding left on, see HttpMessage::transferCodings): whoever needs them decoded does
  // that off the loop (decodeOffLoop). The engine's proxy connections defer; its own requests do
  // not.
  void deferDecoding(bool on) { defer_ = on; }
  // The most of a streamed body the message keeps (kMaxBodyLength unless set); the rest only
  // passes through, and the parts say the body was cut.
  void setStreamedBodyLimit(std::size_t bytes) { streamedBodyLimit_ = bytes; }

  // The encoder's start line, line end included.
  std::string initialLine(const HttpMessage& message) const {
    std::string line;
    writeInitialLine(message, line);
    return line;
  }
  // The same into `out` (replacing what it held; its room is used again).
  virtual void writeInitialLine(const HttpMessage& message, std::string& out) const = 0;

 protected:
  // Requests skip empty lines before their start line.
  virtual bool skipsLeadingEmptyLines() const = 0;
  // The message for a parsed start line; fails with ParseException when the line is malformed.
  virtual std::shared_ptr<HttpMessage> createMessage(const std::vector<std::string>& parts) = 0;
  // How the body of a message whose headers are complete is framed.
  virtual BodyFraming framing(const HttpMessage& message) = 0;
  // True when the message is written without a body whatever its headers say; its
  // Content-Length then stays as it is.
  virtual bool bodylessOnWire(const HttpMessage& message) const = 0;
  // True when a message without a body must still name its length (0) on the wire.
  virtual bool needsLength() const = 0;
  // Called once a message is complete, before it is handed on as `out`.
  virtual void messageDone(DecoderResult&) {}
  // True when the body of a message whose headers are complete goes on in parts as it arrives.
  virtual bool streamsBody(const HttpMessage&) const { return false; }

 private:
  DecoderResult finish(ByteBuf& buffer);
  // The parts of a streamed message: its head, then what each read added to its body.
  DecoderResult streamHead(ByteBuf& buffer);
  // The body passed the limit: what was read of it goes on with the head, the rest streams.
  DecoderResult spill(ByteBuf& buffer, bool atEnd);
  // Switches to streaming where the body reader stands; the first part carries the head.
  DecoderResult beginStream(ByteBuf& buffer, bool atEnd);
  DecoderResult streamBody(ByteBuf& buffer, bool atEnd);
  // Drops the first `count` readable bytes, which the positions count from.
  void consume(ByteBuf& buffer, std::size_t count);
  void reset();
  // Gives the message under way's share of the report budget back (see body_budget.h).
  void releaseBodyShare();
  // Called from a catch block: resets the codec and passes the failure on as a ProxyException
  // (out-of-memory as it is).
  [[noreturn]] void failed();

  HttpParse parser_;
  State state_ = State::readInitial;
  DecoderResult result_;
  std::optional<BodyReader> bodyReader_;
  ParsePosition pos_;
  std::size_t headerStart_ = 0;
  bool streaming_ = false;
  bool spill_ = false;
  bool defer_ = false;
  std::size_t headEnd_ = 0;       // where the body of the message under way starts
  std::size_t streamedWire_ = 0;  // wire bytes of the streamed message so far
  std::size_t streamedBodyLimit_ = kMaxBodyLength;
  std::vector<std::string> startLine_;  // the parts of the last start line, room kept
};

// The head of a message as it is, framing headers included, for a body that follows as it came;
// with room for `room` more bytes after it.
Bytes encodeHeadAsIs(const HttpCodec& codec, const HttpMessage& message, std::size_t room = 0);

// Decodes requests (client side) and encodes requests (towards the server).
class HttpRequestCodec : public HttpCodec {
 public:
  // Method, blank, target, blank, version. An absolute "http://" target whose host is not the
  // Host header's gets the Host header's value as its authority.
  void writeInitialLine(const HttpMessage& message, std::string& out) const override;

 protected:
  bool skipsLeadingEmptyLines() const override { return true; }
  std::shared_ptr<HttpMessage> createMessage(const std::vector<std::string>& parts) override;
  BodyFraming framing(const HttpMessage& message) override;
  bool bodylessOnWire(const HttpMessage&) const override { return false; }
  bool needsLength() const override { return false; }
};

// Decodes responses (server side) and encodes responses (towards the client).
class HttpResponseCodec : public HttpCodec {
 public:
  // Called for every request written on the connection, oldest first: responses are paired with
  // requests here, in order. Each decoded response carries its request (`request`, `requestId`);
  // the request's method decides whether the answer has a body (HEAD, and 2xx to CONNECT, have
  // none). A final response (status 200 and above, and 101) takes the oldest request off; other
  // 1xx answers carry it without taking it off. With no request known, a response is read as the
  // answer to a GET and carries none.
  void expectResponse(std::shared_ptr<HttpRequest> request) { expected_.push_back(std::move(request)); }
  // The same for a request of `method` that nobody else keeps.
  void expectResponse(HttpMethod method) { expectResponse(std::make_shared<HttpRequest>(method, "/")); }
  std::size_t pendingRequests() const { return expected_.size(); }
  // The oldest request not answered yet, or nullptr.
  std::shared_ptr<HttpRequest> oldestPending() const { return expected_.empty() ? nullptr : expected_.front(); }
  // The request whose answer is being read, else the oldest one not answered yet.
  std::shared_ptr<HttpRequest> requestUnderWay() const { return inMessage() && reading_ ? reading_ : oldestPending(); }
  // True while an answer is being read or a written request still waits for one.
  bool awaitingAnswer() const { return inMessage() || !expected_.empty(); }

  // Version, blank, status code, blank, reason phrase.
  void writeInitialLine(const HttpMessage& message, std::string& out) const override;

 protected:
  bool skipsLeadingEmptyLines() const override { return false; }
  std::shared_ptr<HttpMessage> createMessage(const std::vector<std::string>& parts) override;
  BodyFraming framing(const HttpMessage& message) override;
  // 1xx, 204, 304, and answers to HEAD or (2xx) to CONNECT, as found through `request`.
  bool bodylessOnWire(const HttpMessage& message) const override;
  // A response without length would be read until the connection closes.
  bool needsLength() const override { return true; }
  // The answered request travels with its response: an idle connection keeps neither.
  void messageDone(DecoderResult& out) override { out.answered = std::move(reading_); }
  // The answer to a request marked `responseStreams`, when it has a body.
  bool streamsBody(const HttpMessage&) const override { return reading_ && reading_->responseStreams; }

 private:
  std::deque<std::shared_ptr<HttpRequest>> expected_;
  std::shared_ptr<HttpRequest> reading_;
};

}  // namespace lumiqo
