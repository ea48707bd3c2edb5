// A response whose request is marked `responseStreams` comes out of the decoder in parts: its
// head at once, then the wire bytes of its body as they arrive, the last part ending it. However
// the bytes are split, the parts carry exactly the wire body, the message keeps the decoded body
// (up to the limit) and the buffer never holds more than one read.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/compress.h"
#include "base/errors.h"
#include "network/http/body_budget.h"
#include "network/http/http_codec.h"

using namespace lumiqo;

namespace {

struct Parts {
  std::string head;     // the head as the client gets it
  std::string relayed;  // the body parts' bytes, in order
  std::vector<StreamPart> kinds;
  std::vector<bool> withHead;
  std::shared_ptr<HttpMessage> message;   // the last message out
  std::shared_ptr<HttpMessage> streamed;  // the message that came in parts
  bool cut = false;
  bool overLimit = false;  // the head part said the body passed the limit
  std::size_t maxBuffered = 0;
};

// Feeds `wire` in pieces of `step` bytes (0: all at once), as the pipeline does, then ends the
// stream when `end` is set.
Parts feed(const std::string& wire, std::size_t step, bool end = false, bool stream = true, bool spill = false) {
  HttpResponseCodec codec;
  codec.spillAtLimit(spill);
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "/live");
  request->responseStreams = stream;
  codec.expectResponse(request);
  static const HttpResponseCodec headCodec;
  Parts out;
  ByteBuf buffer;
  auto take = [&](DecoderResult r) {
    out.kinds.push_back(r.stream);
    out.withHead.push_back(r.withHead);
    out.message = r.message;
    if (r.stream != StreamPart::none) out.streamed = r.message;
    out.cut = out.cut || r.bodyCut;
    out.overLimit = out.overLimit || r.overLimit;
    if (r.withHead) out.head = toString(encodeHeadAsIs(headCodec, *r.message));
    out.relayed += toString(r.bytes);
  };
  const std::size_t n = step == 0 ? wire.size() : step;
  for (std::size_t at = 0; at < wire.size(); at += n) {
    buffer.add(asBytes(std::string_view(wire).substr(at, n)));
    while (buffer.isReadable()) {
      DecoderResult r = codec.decode(buffer);
      if (!r.isDone) break;
      buffer.clearRead();
      take(std::move(r));
    }
    const bool inStream = !out.kinds.empty() && out.withHead.front() &&
                          std::find(out.kinds.begin(), out.kinds.end(), StreamPart::end) == out.kinds.end();
    if (inStream) out.maxBuffered = std::max(out.maxBuffered, buffer.readableBytes());
  }
  if (end) {
    DecoderResult r = codec.decodeEnd(buffer);
    if (r.isDone) take(std::move(r));
  }
  return out;
}

std::string gz(std::string_view text) { return toString(compress::gzipEncode(asBytes(text))); }

}  // namespace

TEST(HttpResponseStream, BodiesComeInPartsWhateverTheSplit) {
  struct Case {
    const char* name;
    std::string head;
    std::string body;     // as on the wire
    std::string decoded;  // what the message keeps
    bool untilClose = false;
  };
  const std::string chunked = "4\r\nFLV1\r\n6\r\n-two-\n\r\n0\r\nX-Trailer: t\r\n\r\n";
  const std::vector<Case> cases = {
      {"chunked", "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nTransfer-Encoding: chunked\r\n\r\n", chunked,
       "FLV1-two-\n"},
      {"fixed length", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", "0123456789a", "0123456789a"},
      {"until the close", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", "mp3 frames", "mp3 frames", true},
      {"gzip content coding: the client gets it coded, the message decoded",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz("inflated!").size()) +
           "\r\n\r\n",
       gz("inflated!"), "inflated!"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      // The bytes after the message belong to the next one and stay out of this body.
      const std::string next = c.untilClose ? "" : "HTTP/1.1 204 No Content\r\n\r\n";
      Parts got = feed(c.head + c.body + next, step, c.untilClose);
      EXPECT_EQ(got.head, c.head) << "the head goes on as it came, framing included";
      EXPECT_EQ(got.relayed.substr(0, c.body.size()), c.body);
      // The head first (with what came with it), then body parts, then the end (which is the head
      // part itself when everything came at once).
      ASSERT_FALSE(got.kinds.empty());
      EXPECT_TRUE(got.withHead.front());
      EXPECT_EQ(std::count(got.withHead.begin(), got.withHead.end(), true), 1);
      auto end = std::find(got.kinds.begin(), got.kinds.end(), StreamPart::end);
      ASSERT_NE(end, got.kinds.end());
      if (step == 0 && !c.untilClose) {
        EXPECT_EQ(end, got.kinds.begin());
      }
      if (end != got.kinds.begin()) {
        EXPECT_EQ(got.kinds.front(), StreamPart::head);
        EXPECT_TRUE(std::all_of(got.kinds.begin() + 1, end, [](StreamPart p) { return p == StreamPart::body; }));
      }
      EXPECT_EQ(got.relayed.size(), c.body.size());
      if (!next.empty()) {
        // The 204 after it is a whole message of its own.
        EXPECT_EQ(got.kinds.back(), StreamPart::none);
        EXPECT_EQ(std::dynamic_pointer_cast<HttpResponse>(got.message)->status.code, 204);
      }
      ASSERT_TRUE(got.streamed && got.streamed->body);
      EXPECT_EQ(toString(*got.streamed->body), c.decoded);
      EXPECT_FALSE(got.streamed->bodyStillEncoded);
      // Only an unfinished chunk-size line or trailer waits in the buffer.
      if (step == 1) {
        EXPECT_LE(got.maxBuffered, 16u);
      }
    }
  }
}

TEST(HttpResponseStream, OnlyMarkedAnswersWithABodyStream) {
  // Not marked: one whole message, as ever.
  Parts whole = feed("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 1, false, false);
  EXPECT_EQ(whole.kinds, std::vector<StreamPart>{StreamPart::none});
  EXPECT_EQ(toString(*whole.message->body), "abc");
  // Marked, but without a body: nothing to stream.
  for (const std::string wire : {"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                                 "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n"}) {
    EXPECT_EQ(feed(wire, 0).kinds, std::vector<StreamPart>{StreamPart::none}) << wire;
  }
}

TEST(HttpResponseStream, TheMessageKeepsTheFirstPartOfALongBody) {
  const std::size_t size = kMaxBodyLength + 100000;
  std::string body(size, 'v');
  body[kMaxBodyLength - 1] = 'L';
  Parts got = feed("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + body, 65536);
  EXPECT_EQ(got.relayed, body) << "all of it passes";
  EXPECT_TRUE(got.cut);
  ASSERT_EQ(got.streamed->body->size(), kMaxBodyLength);
  EXPECT_EQ(got.streamed->body->back(), 'L');
  EXPECT_EQ(got.kinds.back(), StreamPart::end);
  EXPECT_EQ(got.maxBuffered, 0u) << "every read went on at once";
}

TEST(HttpResponseStream, AHeldAnswerPastTheLimitGoesOnAsAStream) {
  // A codec told to spill reads an answer whole while it fits; once it passes the limit, what was
  // read so far comes out with the head and the rest follows in parts: the client gets every wire
  // byte, the message keeps the first part of the decoded body.
  const std::size_t size = kMaxBodyLength + 70000;
  std::string body(size, 'w');
  body[kMaxBodyLength - 1] = 'L';
  std::string chunked;
  for (std::size_t at = 0; at < size; at += 100000) {
    const std::string piece = body.substr(at, 100000);
    char line[16];
    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
    chunked += line + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string wireBody;
    bool untilClose = false;
  };
  const std::vector<Case> cases = {
      {"fixed length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n", body},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunked},
      {"until the close", "HTTP/1.0 200 OK\r\n\r\n", body, true},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{0}, std::size_t{65536}, std::size_t{1000003}}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      Parts got = feed(c.head + c.wireBody, step, c.untilClose, false, true);
      EXPECT_TRUE(got.overLimit);
      EXPECT_EQ(got.head, c.head);
      EXPECT_TRUE(got.relayed == c.wireBody) << got.relayed.size() << " of " << c.wireBody.size();
      ASSERT_FALSE(got.kinds.empty());
      EXPECT_TRUE(got.withHead.front());
      EXPECT_EQ(got.kinds.back(), StreamPart::end);
      ASSERT_TRUE(got.streamed && got.streamed->body);
      ASSERT_EQ(got.streamed->body->size(), kMaxBodyLength);
      EXPECT_EQ(got.streamed->body->back(), 'L');
      EXPECT_TRUE(got.cut);
    }
  }
  // Within the limit nothing changes: one whole message.
  Parts small = feed("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 1, false, false, true);
  EXPECT_EQ(small.kinds, std::vector<StreamPart>{StreamPart::none});
  EXPECT_FALSE(small.overLimit);
}

TEST(HttpResponseStream, ACutStreamEndsNothingAndBadFramingFails) {
  // The upstream ends within a fixed or chunked body: no end part.
  Parts cut = feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 1, true);
  EXPECT_EQ(cut.kinds.back(), StreamPart::body);
  EXPECT_EQ(toString(*cut.message->body), "abc");
  EXPECT_THROW(feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0), ParseException);
}

TEST(HttpResponseStream, StreamsUnderWayShareOneReportBudget) {
  // All but 1000 bytes of the budget are spent elsewhere.
  HttpResponse elsewhere(HttpStatus::valueOf(200));
  takeBodyShare(elsewhere, kReportBodyBudget - bodySharesHeld() - 1000);
  const std::size_t spent = bodySharesHeld();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n";
  const std::string body = std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c');

  auto start = [&](HttpResponseCodec& codec) {
    codec.deferDecoding(true);
    auto request = std::make_shared<HttpRequest>(HttpMethod::get, "/big");
    request->responseStreams = true;
    codec.expectResponse(request);
  };
  auto decode = [](HttpResponseCodec& codec, ByteBuf& buffer, std::string_view bytes) {
    buffer.add(asBytes(bytes));
    DecoderResult r = codec.decode(buffer);
    buffer.clearRead();
    return r;
  };

  {
    HttpResponseCodec codec;
    start(codec);
    ByteBuf buffer;
    DecoderResult first = decode(codec, buffer, head + body.substr(0, 1500));
    std::shared_ptr<HttpMessage> message = first.message;
    ASSERT_TRUE(message && message->body);
    EXPECT_EQ(bodySharesHeld(), kReportBodyBudget);
    DecoderResult last = decode(codec, buffer, body.substr(1500));
    EXPECT_EQ(last.stream, StreamPart::end);
    EXPECT_TRUE(last.bodyCut) << "the report is marked partial";
    EXPECT_EQ(toString(first.bytes) + toString(last.bytes), body) << "every byte passes";
    EXPECT_EQ(toString(*message->body), body.substr(0, 1000)) << "the report keeps what the budget granted";
    EXPECT_EQ(bodySharesHeld(), spent) << "a finished body gives its share back, though the message lives on";
  }
  {
    // A connection gone mid-body gives its share back with its decoder.
    std::shared_ptr<HttpMessage> message;
    {
      HttpResponseCodec codec;
      start(codec);
      ByteBuf buffer;
      message = decode(codec, buffer, head + body.substr(0, 600)).message;
      EXPECT_EQ(bodySharesHeld(), spent + 600);
    }
    EXPECT_EQ(bodySharesHeld(), spent);
    EXPECT_EQ(message->body->size(), 600u);
  }
}
