#include "network/http/h2/http2_codec.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "tests/network/http/h2/h2_test_util.h"
#include "base/compress.h"

using namespace lumiqo;
using h2test::concat;
using h2test::frame;
using h2test::hex;
using h2test::toHex;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint8_t kEndStream = FrameFlag::endStream;
constexpr std::uint8_t kEndHeaders = FrameFlag::endHeaders;

Bytes block(const Fields& fields) {
  std::vector<Header> headers;
  for (const auto& [n, v] : fields) headers.emplace_back(n, v);
  return HPACKEncoder().encode(headers);
}

Bytes headersFrame(std::uint32_t stream, std::uint8_t flags, const Fields& fields) {
  return frame(FrameType::headers, flags, stream, block(fields));
}

Bytes dataFrame(std::uint32_t stream, std::uint8_t flags, std::string_view data) {
  return frame(FrameType::data, flags, stream, asBytes(data));
}

Bytes windowUpdate(std::uint32_t stream, std::uint32_t increment) {
  return frame(FrameType::windowUpdate, 0, stream, FrameHeader::intToBytes(increment, 4));
}

Bytes settingsFrame(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> entries) {
  Bytes payload;
  for (auto [id, value] : entries) {
    auto a = FrameHeader::intToBytes(id, 2);
    auto b = FrameHeader::intToBytes(value, 4);
    payload.insert(payload.end(), a.begin(), a.end());
    payload.insert(payload.end(), b.begin(), b.end());
  }
  return frame(FrameType::settings, 0, 0, payload);
}

const Fields kGet = {{":method", "GET"}, {":scheme", "https"}, {":authority", "media.test"}, {":path", "/"}};

// A frame as parsed back out of encoder output.
struct ParsedFrame {
  FrameHeader header;
  Bytes payload;
};

std::vector<ParsedFrame> parseFrames(ByteView bytes) {
  ByteBuf buf(bytes);
  std::vector<ParsedFrame> out;
  while (auto h = readFrameHeader(buf)) {
    auto p = readFramePayload(buf, h->length);
    EXPECT_TRUE(p) << "truncated frame";
    if (!p) break;
    out.push_back({*h, Bytes(p->begin(), p->end())});
  }
  EXPECT_EQ(buf.readableBytes(), 0u);
  return out;
}

// What a sequence of reads produced, calling decode again while the result is done (as the
// pipeline does).
struct Collected {
  std::vector<std::shared_ptr<HttpMessage>> messages;
  Bytes forward;
  Bytes reply;
};

class Http2CodecTest : public ::testing::Test {
 protected:
  Collected feed(Http2Codec& codec, ByteBuf& buffer, ByteView bytes, std::size_t chunk = SIZE_MAX) {
    Collected out;
    for (std::size_t off = 0; off < bytes.size(); off += chunk) {
      buffer.add(bytes.subspan(off, std::min(chunk, bytes.size() - off)));
      while (true) {
        DecoderResult r = codec.decode(buffer);
        buffer.clearRead();
        if (!r.isDone) {
          EXPECT_TRUE(r.forward.empty() && r.reply.empty() && !r.message);
          break;
        }
        if (r.message) out.messages.push_back(r.message);
        out.forward.insert(out.forward.end(), r.forward.begin(), r.forward.end());
        out.reply.insert(out.reply.end(), r.reply.begin(), r.reply.end());
      }
    }
    return out;
  }
  Collected fromClient(ByteView bytes, std::size_t chunk = SIZE_MAX) { return feed(requests, clientBuf, bytes, chunk); }
  Collected fromServer(ByteView bytes, std::size_t chunk = SIZE_MAX) {
    return feed(responses, serverBuf, bytes, chunk);
  }

  // A request decoded from the client on `stream`, with the target the pipeline would set.
  std::shared_ptr<HttpRequest> clientRequest(std::uint32_t stream, const Fields& fields = kGet) {
    auto got = fromClient(headersFrame(stream, kEndStream | kEndHeaders, fields));
    EXPECT_EQ(got.messages.size(), 1u);
    auto request = std::dynamic_pointer_cast<HttpRequest>(got.messages.at(0));
    request->hostAndPort = HostAndPort("https://", "media.test", 443);
    return request;
  }

  static Bytes preface() { return toBytes(connectionPreface()); }

  std::shared_ptr<Http2Connection> connection = std::make_shared<Http2Connection>();
  Http2RequestDecoder requests{connection};    // reads the client, writes requests to the server
  Http2ResponseDecoder responses{connection};  // reads the server, writes responses to the client
  ByteBuf clientBuf;
  ByteBuf serverBuf;
};

}  // namespace

TEST_F(Http2CodecTest, PrefaceSettingsAndFirstRequestInOneRead) {
  Bytes settings = hex("000006040000000000000300000064");
  Bytes wire = concat({preface(), settings, headersFrame(1, kEndStream | kEndHeaders, kGet)});
  // The same bytes in one read, and cut into small reads (the preface and frames split).
  for (std::size_t chunk : {wire.size(), std::size_t{5}, std::size_t{1}}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk));
    connection = std::make_shared<Http2Connection>();
    Http2RequestDecoder decoder(connection);
    ByteBuf buffer;
    Collected got = feed(decoder, buffer, wire, chunk);
    EXPECT_EQ(got.forward, concat({preface(), settings}));
    EXPECT_TRUE(got.reply.empty());
    ASSERT_EQ(got.messages.size(), 1u);
    auto request = std::dynamic_pointer_cast<HttpRequest>(got.messages[0]);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, HttpMethod::get);
    EXPECT_EQ(request->uri(), "/");
    EXPECT_EQ(request->protocolVersion, "HTTP/2");
    EXPECT_FALSE(request->body);
    EXPECT_EQ(request->streamId, 1);
    EXPECT_TRUE(request->headers.empty());  // pseudo-header fields stay out of the headers
    EXPECT_EQ(connection->getStreamRequest(1), request);
    EXPECT_TRUE(connection->setting(Http2Side::client).received);
  }
}

TEST_F(Http2CodecTest, BrokenPrefaceFails) {
  ByteBuf buffer(asBytes("PRI * HTTP/1.1\r\n\r\nSM\r\n\r\n"));
  EXPECT_THROW(requests.decode(buffer), ParseException);
}

TEST_F(Http2CodecTest, HeaderBlockOverContinuationFrames) {
  Fields fields = kGet;
  fields.emplace_back("user-agent", "lumiqo-test");
  fields.emplace_back(":version", "HTTP/2.0");
  fields.emplace_back("x-long", std::string(200, 'x'));
  Bytes b = block(fields);
  // HEADERS with padding and priority fields, then two CONTINUATION frames.
  Bytes first = concat({hex("03"), hex("0000000010"), Bytes(b.begin(), b.begin() + 10), hex("000000")});
  Bytes wire = concat({frame(FrameType::headers, kEndStream | FrameFlag::padded | FrameFlag::priority, 1, first),
                       frame(FrameType::continuation, 0, 1, ByteView(b).subspan(10, 50)),
                       frame(FrameType::continuation, kEndHeaders, 1, ByteView(b).subspan(60))});
  Collected got = fromClient(wire, 7);
  ASSERT_EQ(got.messages.size(), 1u);
  const auto& request = static_cast<const HttpRequest&>(*got.messages[0]);
  EXPECT_EQ(request.protocolVersion, "HTTP/2.0");
  EXPECT_EQ(request.headers.get("user-agent"), "lumiqo-test");
  EXPECT_EQ(request.headers.get("x-long")->size(), 200u);
  EXPECT_EQ(request.packageSize, static_cast<std::int64_t>(wire.size()));
}

TEST_F(Http2CodecTest, MalformedFramesFail) {
  struct Case {
    std::string name;
    Bytes wire;
    std::string error;  // "" when only the failure matters
  };
  Bytes b = block(kGet);
  const Case cases[] = {
      {"interleaved frame", concat({frame(FrameType::headers, 0, 1, b), frame(FrameType::ping, 0, 0, Bytes(8))}), ""},
      {"continuation of another stream",
       concat({frame(FrameType::headers, 0, 1, b), frame(FrameType::continuation, kEndHeaders, 3, {})}), ""},
      {"continuation without headers", frame(FrameType::continuation, kEndHeaders, 1, b), ""},
      {"padding beyond the payload", frame(FrameType::headers, kEndHeaders | FrameFlag::padded, 1, hex("05aabb")),
       "headerBlockLength < 0"},
      {"settings length", frame(FrameType::settings, 0, 0, hex("0001000010")), "Invalid SETTINGS frame length"},
      {"no :method", headersFrame(1, kEndStream | kEndHeaders, {{":path", "/"}}), "HTTP/2 request without :method"},
      {"unknown method", headersFrame(1, kEndStream | kEndHeaders, {{":method", "BREW"}, {":path", "/"}}), ""},
      {"data without a stream", dataFrame(9, kEndStream, "x"), ""},
      {"bad index", frame(FrameType::headers, kEndStream | kEndHeaders, 1, hex("ff00")), "Invalid index: 127"},
      {"push promise from a client", frame(FrameType::pushPromise, kEndHeaders, 1, hex("00000002")), ""},
      // Passed on, these would make the engine break the protocol towards the server.
      {"priority of stream 0", frame(FrameType::priority, 0, 0, hex("00000003 10")), "PRIORITY frame on stream 0"},
      {"reset of stream 0", frame(FrameType::rstStream, 0, 0, hex("00000008")), "RST_STREAM frame on stream 0"},
      {"settings on a stream", frame(FrameType::settings, 0, 3, {}), "SETTINGS frame on stream 3"},
      {"ping on a stream", frame(FrameType::ping, 0, 1, Bytes(8)), "PING frame on stream 1"},
      // Fields no HTTP message may carry: the encoders would refuse to pass them on.
      {"an empty field name",
       headersFrame(1, kEndStream | kEndHeaders, {{":method", "GET"}, {":path", "/"}, {"", "x"}}),
       "Invalid header name: \"\""},
      {"a line feed in a value",
       headersFrame(1, kEndStream | kEndHeaders, {{":method", "GET"}, {":path", "/"}, {"x-a", "1\ninjected: 2"}}),
       "Invalid header value of x-a: a line feed at character 2"},
      {"a space in a name",
       headersFrame(1, kEndStream | kEndHeaders, {{":method", "GET"}, {":path", "/"}, {"x a", "1"}}),
       "Invalid header name: \"x a\""},
  };
  for (const auto& c : cases) {
    auto conn = std::make_shared<Http2Connection>();
    Http2RequestDecoder decoder(conn);
    ByteBuf buffer(c.wire);
    try {
      while (decoder.decode(buffer).isDone) {
      }
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const ProxyException& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.name;
      }
    }
  }
  // A header block past the limit, however it is split, stops at "header too long".
  auto conn = std::make_shared<Http2Connection>();
  Http2RequestDecoder decoder(conn);
  ByteBuf buffer(frame(FrameType::headers, 0, 1, b));
  decoder.decode(buffer);
  Bytes chunk(16384, 0x82);
  try {
    for (int i = 0; i < 8; ++i) {
      buffer.add(frame(FrameType::continuation, 0, 1, chunk));
      decoder.decode(buffer);
    }
    ADD_FAILURE() << "no limit";
  } catch (const ParseException& e) {
    EXPECT_STREQ(e.what(), "header too long");
  }
}

TEST_F(Http2CodecTest, RepeatedFieldsAndCookies) {
  Fields fields = kGet;
  fields.insert(fields.end(),
                {{"cookie", "a=1"}, {"accept", "x"}, {"cookie", "b=2"}, {"accept", "y"}, {"x-bin", "caf\xe9"}});
  auto request = clientRequest(1, fields);
  EXPECT_EQ(request->headers.get("cookie"), "a=1; b=2");
  ASSERT_TRUE(request->headers.getList("accept"));
  EXPECT_EQ(*request->headers.getList("accept"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(request->headers.get("x-bin"), "caf\u00e9");  // one character per octet

  connection->upstreamIdFor(1);
  Collected got = fromServer(
      headersFrame(1, kEndStream | kEndHeaders, {{":status", "200"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}}));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(*got.messages[0]->headers.getList("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
}

TEST_F(Http2CodecTest, RequestBodyIsHeldAndCredited) {
  Bytes wire = concat({headersFrame(1, kEndHeaders, {{":method", "POST"}, {":path", "/up"}}), dataFrame(1, 0, "hello "),
                       frame(FrameType::data, FrameFlag::padded, 1, concat({hex("03"), toBytes("big"), hex("000000")})),
                       dataFrame(1, kEndStream, " world")});
  Collected got = fromClient(wire);
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(toString(*got.messages[0]->body), "hello big world");
  // Everything the client sent counts: padding included, the stream only while it is open.
  auto updates = parseFrames(got.reply);
  std::map<std::uint32_t, std::uint32_t> credit;
  for (const auto& f : updates) {
    EXPECT_EQ(f.header.type, FrameType::windowUpdate);
    credit[f.header.streamId()] += (f.payload[0] << 24) | (f.payload[1] << 16) | (f.payload[2] << 8) | f.payload[3];
  }
  EXPECT_EQ(credit[0], 6u + 7u + 6u);
  EXPECT_EQ(credit[1], 6u + 7u);
  EXPECT_TRUE(got.forward.empty());
}

TEST_F(Http2CodecTest, TwoRequestsInOneReadComeOneByOne) {
  Bytes wire =
      concat({headersFrame(1, kEndStream | kEndHeaders, kGet), headersFrame(3, kEndStream | kEndHeaders, kGet)});
  clientBuf.add(wire);
  DecoderResult first = requests.decode(clientBuf);
  ASSERT_TRUE(first.isDone);
  EXPECT_EQ(first.message->streamId, 1);
  EXPECT_TRUE(clientBuf.isReadable());  // the second request waits in the buffer
  DecoderResult second = requests.decode(clientBuf);
  ASSERT_TRUE(second.isDone);
  EXPECT_EQ(second.message->streamId, 3);
  EXPECT_FALSE(requests.decode(clientBuf).isDone);
}

TEST_F(Http2CodecTest, ExchangePairsByStreamAndRenumbersUpstream) {
  // Stream 1 is an upload still under way while stream 3 completes: stream 3 reaches the server
  // first and must get the lower server-side identifier.
  fromClient(concat({headersFrame(1, kEndHeaders, {{":method", "POST"}, {":path", "/up"}}), dataFrame(1, 0, "part")}));
  auto get = clientRequest(3);
  Bytes toServer3 = requests.encode(*get);
  auto frames3 = parseFrames(toServer3);
  ASSERT_EQ(frames3.size(), 1u);
  EXPECT_EQ(frames3[0].header.streamId(), 1u);
  EXPECT_EQ(frames3[0].header.flags, kEndStream | kEndHeaders);

  Collected done = fromClient(dataFrame(1, kEndStream, "-end"));
  ASSERT_EQ(done.messages.size(), 1u);
  auto post = std::dynamic_pointer_cast<HttpRequest>(done.messages[0]);
  post->hostAndPort = HostAndPort("https://", "media.test", 443);
  auto frames1 = parseFrames(requests.encode(*post));
  ASSERT_EQ(frames1.size(), 2u);
  EXPECT_EQ(frames1[0].header.streamId(), 3u);
  EXPECT_EQ(toString(frames1[1].payload), "part-end");

  // The server answers its stream 3 (the client's 1) first, then its 1 (the client's 3).
  Collected answers =
      fromServer(concat({headersFrame(3, kEndHeaders, {{":status", "201"}}), dataFrame(3, kEndStream, "ok"),
                         headersFrame(1, kEndStream | kEndHeaders, {{":status", "404"}})}));
  ASSERT_EQ(answers.messages.size(), 2u);
  auto r1 = std::dynamic_pointer_cast<HttpResponse>(answers.messages[0]);
  auto r3 = std::dynamic_pointer_cast<HttpResponse>(answers.messages[1]);
  EXPECT_EQ(r1->status.code, 201);
  EXPECT_EQ(r1->streamId, 1);
  EXPECT_EQ(r1->request.lock(), post);
  EXPECT_EQ(post->response, r1);
  EXPECT_EQ(r1->requestId, post->requestId);
  EXPECT_EQ(toString(*r1->body), "ok");
  EXPECT_EQ(r3->status.code, 404);
  EXPECT_EQ(r3->streamId, 3);
  EXPECT_EQ(r3->request.lock(), get);

  // Written back to the client on the client's own stream identifiers; then the streams are gone.
  auto back = parseFrames(responses.encode(*r3));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].header.streamId(), 3u);
  responses.encode(*r1);
  EXPECT_EQ(connection->streamCount(), 0u);
}

TEST_F(Http2CodecTest, ResponseWireFormExamples) {
  struct Case {
    int status;
    Fields headers;
    std::optional<std::string> body;
    std::uint32_t stream;
    std::string wire;
  };
  const Case cases[] = {
      {204,
       {},
       std::nullopt,
       1,
       "000001010500000001"
       "89"},
      {200,
       {{"content-length", "2"}},
       "ok",
       3,
       "000005010400000003"
       "880f0d0132"
       "000002000100000003"
       "6f6b"},
      {200,
       {},
       "",
       5,
       "000001010400000005"
       "88"
       "000000000100000005"},
  };
  for (const auto& c : cases) {
    connection->putStreamRequest(c.stream, std::make_shared<HttpRequest>(HttpMethod::get, "/"));
    HttpResponse response(HttpStatus::valueOf(c.status), "HTTP/2");
    for (const auto& [n, v] : c.headers) response.headers.add(n, v);
    if (c.body) response.body = toBytes(*c.body);
    response.streamId = static_cast<int>(c.stream);
    EXPECT_EQ(toHex(responses.encode(response)), c.wire) << c.status;
  }
}

TEST_F(Http2CodecTest, LargeBodySplitsIntoMaximumFrames) {
  // The client's window is raised first so that the whole body may go out at once.
  fromClient(concat({settingsFrame({{StreamSetting::initialWindowSizeId, 1 << 20}}), windowUpdate(0, 1 << 20)}));
  connection->putStreamRequest(1, std::make_shared<HttpRequest>(HttpMethod::get, "/"));
  connection->openOutbound(Http2Side::client, 1);
  HttpResponse response(HttpStatus::valueOf(200), "HTTP/2");
  response.body = Bytes(40000, 'v');
  response.streamId = 1;
  auto frames = parseFrames(responses.encode(response));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].header.type, FrameType::headers);
  EXPECT_EQ(frames[0].header.flags, kEndHeaders);
  const std::pair<std::uint32_t, std::uint8_t> data[] = {{16384, 0}, {16384, 0}, {7232, kEndStream}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i + 1].header.type, FrameType::data);
    EXPECT_EQ(frames[i + 1].header.length, data[i].first);
    EXPECT_EQ(frames[i + 1].header.flags, data[i].second);
  }
}

TEST_F(Http2CodecTest, WritesFollowTheReceiversWindowsAndFrameSize) {
  // The client allows 10 bytes per stream and larger frames; the body waits for its credit.
  Collected s =
      fromClient(settingsFrame({{StreamSetting::initialWindowSizeId, 10}, {StreamSetting::maxFrameSizeId, 20000}}));
  EXPECT_EQ(s.forward.size(), 9u + 12u);
  clientRequest(1);
  HttpResponse response(HttpStatus::valueOf(200), "HTTP/2");
  response.body = toBytes("0123456789abcdefghijklmno");
  response.headers.add("x-long", std::string(30000, 'h'));  // a block beyond one frame
  response.streamId = 1;
  auto first = parseFrames(responses.encode(response));
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].header.type, FrameType::headers);
  EXPECT_EQ(first[0].header.length, 20000u);
  EXPECT_EQ(first[0].header.flags, 0);
  EXPECT_EQ(first[1].header.type, FrameType::continuation);
  EXPECT_EQ(first[1].header.flags, kEndHeaders);
  EXPECT_EQ(toString(first[2].payload), "0123456789");
  EXPECT_EQ(first[2].header.flags, 0);

  Collected more = fromClient(windowUpdate(1, 10));
  EXPECT_TRUE(more.forward.empty());  // the client's credit is the engine's, not the server's
  auto second = parseFrames(more.reply);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(toString(second[0].payload), "abcdefghij");

  // The connection window limits as well: with it spent, stream credit alone moves nothing.
  EXPECT_EQ(connection->connectionWindow(Http2Side::client), 65535 - 20);
  auto last = parseFrames(fromClient(concat({windowUpdate(1, 100)})).reply);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(toString(last[0].payload), "klmno");
  EXPECT_EQ(last[0].header.flags, kEndStream);
  EXPECT_EQ(connection->queuedBytes(Http2Side::client), 0u);

  // Our split block decodes back with an independent decoder state.
  HPACKDecoder decoder;
  Bytes blockBytes = concat({first[0].payload, first[1].payload});
  auto fields = decoder.decode(blockBytes);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].value.size(), 30000u);
}

TEST_F(Http2CodecTest, RequestTowardsServerDropsConnectionHeaders) {
  auto request = clientRequest(1, {{":method", "POST"}, {":path", "/a?b=1"}, {":authority", "x"}});
  request->hostAndPort = HostAndPort("https://", "media.test", 8443);
  for (const char* name : {"Connection", "Keep-Alive", "Proxy-Connection", "Transfer-Encoding", "Upgrade", "Host"}) {
    request->headers.add(name, "x");
  }
  request->headers.add("X-Kept", "1");
  request->headers.add("Content-Length", "99");  // set right from the body
  request->body = toBytes("abc");
  auto frames = parseFrames(requests.encode(*request));
  ASSERT_EQ(frames.size(), 2u);
  HPACKDecoder decoder;
  std::vector<Header> want = {{":method", "POST"}, {":scheme", "https"}, {":authority", "media.test:8443"},
                              {":path", "/a?b=1"}, {"x-kept", "1"},      {"content-length", "3"}};
  EXPECT_EQ(decoder.decode(frames[0].payload), want);
  EXPECT_EQ(toString(frames[1].payload), "abc");

  // A request without a known target cannot be written.
  auto bare = clientRequest(3);
  bare->hostAndPort.reset();
  EXPECT_THROW(requests.encode(*bare), std::invalid_argument);
}

TEST_F(Http2CodecTest, TrailersFollowTheBody) {
  auto request = clientRequest(1);
  requests.encode(*request);
  Collected got = fromServer(concat({headersFrame(1, kEndHeaders, {{":status", "200"}}), dataFrame(1, 0, "body"),
                                     headersFrame(1, kEndStream | kEndHeaders, {{"grpc-status", "0"}})}));
  ASSERT_EQ(got.messages.size(), 1u);
  auto response = std::dynamic_pointer_cast<HttpResponse>(got.messages[0]);
  EXPECT_EQ(toString(*response->body), "body");
  EXPECT_FALSE(response->headers.contains("grpc-status"));

  auto frames = parseFrames(responses.encode(*response));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].header.type, FrameType::data);
  EXPECT_EQ(frames[1].header.flags, 0);
  EXPECT_EQ(frames[2].header.type, FrameType::headers);
  EXPECT_EQ(frames[2].header.flags, kEndStream | kEndHeaders);
  HPACKDecoder decoder;
  EXPECT_EQ(decoder.decode(frames[2].payload), (std::vector<Header>{{"grpc-status", "0"}}));
}

TEST_F(Http2CodecTest, InterimResponsesAreSkipped) {
  auto request = clientRequest(1);
  requests.encode(*request);
  Collected got = fromServer(concat({headersFrame(1, kEndHeaders, {{":status", "100"}}),
                                     headersFrame(1, kEndStream | kEndHeaders, {{":status", "200"}})}));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(static_cast<HttpResponse&>(*got.messages[0]).status.code, 200);
}

TEST_F(Http2CodecTest, ControlFramesCrossTranslated) {
  auto request = clientRequest(5);
  requests.encode(*request);  // the server knows it as stream 1
  Bytes ping = frame(FrameType::ping, 0, 0, asBytes("12345678"));
  Bytes unknown = frame(static_cast<FrameType>(0x0a), 0x3, 0, asBytes("ext"));
  Collected c = fromClient(concat({ping, unknown, frame(static_cast<FrameType>(0xbe), 0, 5, asBytes("s")),
                                   frame(static_cast<FrameType>(0xbe), 0, 7, asBytes("s")), windowUpdate(0, 100)}));
  EXPECT_EQ(c.forward, concat({ping, unknown, frame(static_cast<FrameType>(0xbe), 0, 1, asBytes("s"))}));

  // GOAWAY from the server names the client's stream.
  Collected g = fromServer(frame(FrameType::goaway, 0, 0, hex("00000001 00000000")));
  EXPECT_EQ(toHex(g.forward), toHex(frame(FrameType::goaway, 0, 0, hex("00000005 00000000"))));
}

TEST_F(Http2CodecTest, ResetStreams) {
  // Reset before the request reached the server: nothing to tell the server, nothing written.
  auto early = clientRequest(1);
  Collected r1 = fromClient(frame(FrameType::rstStream, 0, 1, hex("00000008")));
  EXPECT_TRUE(r1.forward.empty());
  EXPECT_TRUE(requests.encode(*early).empty());
  // Reset after it did: the server hears of it under its own identifier.
  auto sent = clientRequest(3);
  requests.encode(*sent);
  Collected r3 = fromClient(frame(FrameType::rstStream, 0, 3, hex("00000008")));
  EXPECT_EQ(toHex(r3.forward), toHex(frame(FrameType::rstStream, 0, 1, hex("00000008"))));
  EXPECT_EQ(connection->streamCount(), 0u);
  // Frames the server had in flight for it are dropped, not a failure.
  Collected late =
      fromServer(concat({headersFrame(1, kEndHeaders, {{":status", "200"}}), dataFrame(1, kEndStream, "x")}));
  EXPECT_TRUE(late.messages.empty());
  EXPECT_EQ(parseFrames(late.reply).size(), 1u);  // the connection window is still credited
}

TEST_F(Http2CodecTest, PushedStreamsAreRefused) {
  auto request = clientRequest(1);
  requests.encode(*request);
  // The promise's block enters a field into the server's table that its response then uses.
  Bytes promiseBlock =
      concat({hex("82 87 84 41 0a"), toBytes("media.test"), hex("40 06"), toBytes("x-push"), hex("01"), toBytes("1")});
  Collected got =
      fromServer(concat({frame(FrameType::pushPromise, kEndHeaders, 1, concat({hex("00000002"), promiseBlock})),
                         frame(FrameType::headers, kEndStream | kEndHeaders, 1, hex("88 be"))}));
  EXPECT_TRUE(got.forward.empty());
  EXPECT_EQ(toHex(got.reply), toHex(frame(FrameType::rstStream, 0, 2, hex("00000007"))));
  ASSERT_EQ(got.messages.size(), 1u);
  EXPECT_EQ(got.messages[0]->headers.get("x-push"), "1");
  // A promise of stream 0 cannot be refused, as RST_STREAM needs a stream: the connection fails.
  EXPECT_THROW(fromServer(frame(FrameType::pushPromise, kEndHeaders, 1, hex("00000000 82"))), ParseException);
}

TEST_F(Http2CodecTest, GzipBodiesAreDecodedAndWrittenCompressed) {
  auto request = clientRequest(1);
  requests.encode(*request);
  Bytes gz = compress::gzipEncode(asBytes("hello hello hello"));
  Collected got = fromServer(concat(
      {headersFrame(1, kEndHeaders,
                    {{":status", "200"}, {"content-encoding", "gzip"}, {"content-length", std::to_string(gz.size())}}),
       frame(FrameType::data, kEndStream, 1, gz)}));
  ASSERT_EQ(got.messages.size(), 1u);
  auto response = std::dynamic_pointer_cast<HttpResponse>(got.messages[0]);
  EXPECT_EQ(toString(*response->body), "hello hello hello");
  EXPECT_EQ(response->packageSize,
            static_cast<std::int64_t>(
                9 +
                block({{":status", "200"}, {"content-encoding", "gzip"}, {"content-length", std::to_string(gz.size())}})
                    .size() +
                9 + gz.size()));

  response->body = toBytes("changed by a rule");
  auto frames = parseFrames(responses.encode(*response));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(toString(compress::gzipDecode(frames[1].payload)), "changed by a rule");
  EXPECT_EQ(response->headers.get("content-length"), std::to_string(frames[1].payload.size()));
}

TEST_F(Http2CodecTest, BodyLimit) {
  fromClient(headersFrame(1, kEndHeaders, {{":method", "POST"}, {":path", "/"}}));
  Bytes chunk(16384, 'b');
  int frames = 0;
  try {
    for (; frames < 300; ++frames) fromClient(frame(FrameType::data, 0, 1, chunk));
    ADD_FAILURE() << "no limit";
  } catch (const ParserException& e) {
    EXPECT_EQ(e.message(), "Body length exceeds 4096000");
  }
  EXPECT_EQ(frames, 250);  // 250 frames are 4,096,000 bytes; the next one is refused
}

TEST_F(Http2CodecTest, HeaderTableFollowsAdvertisedLimit) {
  // The server advertised 256: the client may shrink to it or grow back to it, not beyond.
  fromServer(settingsFrame({{StreamSetting::headerTableSizeId, 256}}));
  Collected ok = fromClient(frame(FrameType::headers, kEndStream | kEndHeaders, 1, hex("3fe101 82 84")));  // 256
  ASSERT_EQ(ok.messages.size(), 1u);
  EXPECT_EQ(requests.hpackDecoder().table().maxSize(), 256u);
  EXPECT_THROW(fromClient(frame(FrameType::headers, kEndStream | kEndHeaders, 3, hex("3fe201 82 84"))), ParseException);
}

TEST_F(Http2CodecTest, DecodesIndependentlyEncodedStreams) {
  if (!h2test::HpackPeer::available()) GTEST_SKIP() << "python3-hpack is not installed";
  const std::vector<Fields> blocks = {
      {{":method", "GET"},
       {":scheme", "https"},
       {":authority", "media.test"},
       {":path", "/a.m3u8"},
       {"user-agent", "peer/1"},
       {"cookie", "s=1"},
       {"cookie", "t=2"}},
      {{":method", "GET"},
       {":scheme", "https"},
       {":authority", "media.test"},
       {":path", "/b.ts"},
       {"user-agent", "peer/1"},
       {"cookie", "s=1"},
       {"cookie", "t=2"}},
  };
  auto encoded = h2test::HpackPeer::encode(blocks);
  ASSERT_EQ(encoded.size(), 2u);
  Collected got = fromClient(concat({preface(), frame(FrameType::headers, kEndStream | kEndHeaders, 1, encoded[0]),
                                     frame(FrameType::headers, kEndStream | kEndHeaders, 3, encoded[1])}),
                             3);
  ASSERT_EQ(got.messages.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& r = static_cast<const HttpRequest&>(*got.messages[i]);
    EXPECT_EQ(r.uri(), i == 0 ? "/a.m3u8" : "/b.ts");
    EXPECT_EQ(r.headers.get("user-agent"), "peer/1");
    EXPECT_EQ(r.headers.get("cookie"), "s=1; t=2");
  }

  // And the peer reads what we write towards the server.
  auto request = std::dynamic_pointer_cast<HttpRequest>(got.messages[1]);
  request->hostAndPort = HostAndPort("https://", "media.test", 443);
  auto frames = parseFrames(requests.encode(*request));
  ASSERT_EQ(frames.size(), 1u);
  auto decoded = h2test::HpackPeer::decode({frames[0].payload});
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], (Fields{{":method", "GET"},
                                {":scheme", "https"},
                                {":authority", "media.test"},
                                {":path", "/b.ts"},
                                {"user-agent", "peer/1"},
                                {"cookie", "s=1; t=2"}}));
}
