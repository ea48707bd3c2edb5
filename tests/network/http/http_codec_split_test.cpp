// Decoding must not depend on how the bytes were split into reads: every two-way split and
// byte-by-byte feeding give the same messages as the whole input.
#include <gtest/gtest.h>

#include "network/http/codec_test_util.h"
#include "network/http/http_codec.h"
#include "base/compress.h"

using namespace lumiqo;
using codec_test::Outcome;

namespace {

std::string gz(std::string_view text) { return toString(compress::gzipEncode(asBytes(text))); }

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

struct SplitCase {
  const char* name;
  bool response;
  std::vector<HttpMethod> methods;  // requests written before, for a response codec
  std::string input;
  std::size_t expectedMessages;
  bool end = false;  // the stream ends after the input
  std::string error = "";
};

std::unique_ptr<Codec> make(const SplitCase& c) {
  if (!c.response) return std::make_unique<HttpRequestCodec>();
  auto codec = std::make_unique<HttpResponseCodec>();
  for (auto m : c.methods) codec->expectResponse(m);
  return codec;
}

std::vector<SplitCase> cases() {
  std::string zipped = gz("a gzip body that is long enough to matter");
  return {
      {"fixed length", false, {}, "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello", 1},
      {"chunked with extensions and trailers",
       true,
       {},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\nT: t\r\n\r\n",
       1},
      {"gzip content",
       true,
       {},
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) + "\r\n\r\n" +
           zipped,
       1},
      {"gzip, chunked transfer codings",
       false,
       {},
       "PUT / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + hex(10) + "\r\n" + zipped.substr(0, 10) + "\r\n" +
           hex(zipped.size() - 10) + "\r\n" + zipped.substr(10) + "\r\n0\r\n\r\n",
       1},
      {"pipelined requests with empty lines between",
       false,
       {},
       "GET /a HTTP/1.1\r\nHost: a\r\n\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyzHEAD /c HTTP/1.1\r\n\r\n",
       3},
      {"pipelined answers to HEAD and GET",
       true,
       {HttpMethod::head, HttpMethod::get},
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
       2},
      {"100 Continue then the final answer",
       true,
       {HttpMethod::post},
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       2},
      {"close-delimited", true, {}, "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nthe rest of the stream", 1, true},
      {"malformed chunk size after a good chunk",
       true,
       {},
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n",
       0,
       false,
       "ParseException: Invalid hexadecimal value zz"},
  };
}

}  // namespace

TEST(HttpCodecSplits, EverySplitDecodesLikeTheWholeInput) {
  for (const auto& c : cases()) {
    auto whole = make(c);
    Outcome expected = codec_test::runWhole(*whole, c.input, c.end);
    ASSERT_EQ(expected.messages.size(), c.expectedMessages) << c.name << "\n" << expected;
    ASSERT_EQ(expected.error, c.error) << c.name;
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      auto codec = make(c);
      ASSERT_EQ(codec_test::run(*codec, c.input, {cut}, c.end), expected) << c.name << " cut at " << cut;
    }
    auto bytewise = make(c);
    EXPECT_EQ(codec_test::run(*bytewise, c.input, codec_test::everyByte(c.input.size()), c.end), expected) << c.name;
  }
}

// Decoded messages written by the encoder are accepted by a strict decoder as the same message,
// with the length named exactly once and no transfer coding left.
TEST(HttpCodecSplits, RoundTripGivesWireBytesAStrictPeerAccepts) {
  for (const auto& c : cases()) {
    if (!c.error.empty()) continue;
    auto decoder = make(c);
    ByteBuf buffer(asBytes(c.input));
    std::vector<std::shared_ptr<HttpMessage>> messages;
    auto collect = [&](DecoderResult r) {
      if (r.isDone) messages.push_back(r.message);
      return r.isDone;
    };
    while (collect(decoder->decode(buffer))) {
    }
    if (c.end) collect(decoder->decodeEnd(buffer));
    ASSERT_EQ(messages.size(), c.expectedMessages) << c.name;

    for (std::size_t i = 0; i < messages.size(); ++i) {
      HttpMessage& m = *messages[i];
      std::optional<HttpMethod> method;
      if (c.response && i < c.methods.size()) method = c.methods[i];
      std::shared_ptr<HttpRequest> req;
      if (method) {
        req = std::make_shared<HttpRequest>(*method, "/");
        static_cast<HttpResponse&>(m).request = req;
      }
      std::string before = m.body ? toString(*m.body) : "";
      Bytes wire = c.response ? HttpResponseCodec().encode(m) : HttpRequestCodec().encode(m);

      std::unique_ptr<Codec> peer;
      if (c.response) {
        auto rc = std::make_unique<HttpResponseCodec>();
        if (method) rc->expectResponse(*method);
        peer = std::move(rc);
      } else {
        peer = std::make_unique<HttpRequestCodec>();
      }
      ByteBuf received(wire);
      DecoderResult back = peer->decode(received);
      ASSERT_TRUE(back.isDone) << c.name << " #" << i << "\n" << toString(wire);
      EXPECT_EQ(back.wireSize, wire.size()) << c.name << " #" << i;
      EXPECT_FALSE(back.message->headers.contains("Transfer-Encoding")) << c.name;
      const auto* lengths = back.message->headers.getList("Content-Length");
      bool bodyless = back.message->body == std::nullopt;
      if (!bodyless && !before.empty()) {
        ASSERT_NE(lengths, nullptr) << c.name;
        EXPECT_EQ(lengths->size(), 1u) << c.name;
      }
      EXPECT_EQ(back.message->body ? toString(*back.message->body) : "", before) << c.name << " #" << i;
      EXPECT_EQ(back.message->headers.contentEncoding(), m.headers.contentEncoding()) << c.name;
    }
  }
}
