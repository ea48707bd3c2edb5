// The HTTP/1.1 encoders: framing headers, bodies as they came, what never reaches the wire.
#include "network/http/http_codec.h"

#include <gtest/gtest.h>

#include "network/http/codec_test_util.h"
#include "base/compress.h"

using namespace lumiqo;
using codec_test::gz;
using codec_test::Outcome;
using codec_test::runWhole;

namespace {

std::string encodeText(Codec& codec, HttpMessage& m) { return toString(codec.encode(m)); }

std::shared_ptr<HttpRequest> request(HttpMethod method, std::string uri,
                                     std::vector<std::pair<std::string, std::string>> headers,
                                     std::optional<std::string> body = std::nullopt) {
  auto r = std::make_shared<HttpRequest>(method, std::move(uri));
  for (auto& [n, v] : headers) r->headers.add(n, v);
  if (body) r->body = toBytes(*body);
  return r;
}

}  // namespace

TEST(HttpEncode, FramingHeaders) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"absent body keeps a zero length",
       {{"Content-Length", "0"}},
       std::nullopt,
       "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"absent body drops a stale length", {{"Content-Length", "12"}}, std::nullopt, "POST / HTTP/1.1\r\n\r\n"},
      {"empty body drops a stale length", {{"Content-Length", "12"}}, "", "POST / HTTP/1.1\r\n\r\n"},
      {"chunked body goes out with its length",
       {{"Transfer-Encoding", "chunked"}, {"X", "1"}},
       "0123456789",
       "POST / HTTP/1.1\r\nX: 1\r\nContent-Length: 10\r\n\r\n0123456789"},
      {"empty chunked body gets length 0",
       {{"Transfer-Encoding", "chunked"}},
       "",
       "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"length is corrected in place",
       {{"content-length", "99"}, {"X", "1"}},
       "abc",
       "POST / HTTP/1.1\r\ncontent-length: 3\r\nX: 1\r\n\r\nabc"},
      {"characters above U+00FF go out as UTF-8, the others as one byte",
       {{"X", "\xc3\xa9\xe2\x82\xac"}},
       std::nullopt,
       "POST / HTTP/1.1\r\nX: \xe9\xe2\x82\xac\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpRequestCodec codec;
    auto r = request(HttpMethod::post, "/", c.headers, c.body);
    EXPECT_EQ(encodeText(codec, *r), c.expected) << c.name;
  }
  HttpRequestCodec codec;
  auto bad = request(HttpMethod::post, "/", {{"Content-Length", "ten"}});
  EXPECT_THROW(codec.encode(*bad), ParseException);
}

TEST(HttpEncode, ResponsesAlwaysNameTheirLengthUnlessBodyless) {
  struct Case {
    const char* name;
    int code;
    std::optional<HttpMethod> requestMethod;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"no body still tells the client the length",
       200,
       HttpMethod::get,
       {{"Content-Length", "12"}},
       std::nullopt,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"close-delimited body gets its length",
       200,
       std::nullopt,
       {},
       "abc",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      {"answer to HEAD keeps its length",
       200,
       HttpMethod::head,
       {{"Content-Length", "100"}, {"Transfer-Encoding", "chunked"}},
       std::nullopt,
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"},
      {"304 keeps its length and sends no body",
       304,
       HttpMethod::get,
       {{"Content-Length", "50"}},
       "ignored",
       "HTTP/1.1 304 \r\nContent-Length: 50\r\n\r\n"},
      {"101 gets no length",
       101,
       HttpMethod::get,
       {{"Upgrade", "websocket"}},
       std::nullopt,
       "HTTP/1.1 101 \r\nUpgrade: websocket\r\n\r\n"},
      {"2xx to CONNECT gets no length", 200, HttpMethod::connect, {}, std::nullopt, "HTTP/1.1 200 OK\r\n\r\n"},
  };
  for (const auto& c : cases) {
    HttpResponseCodec codec;
    auto res = std::make_shared<HttpResponse>(HttpStatus::valueOf(c.code));
    for (auto& [n, v] : c.headers) res->headers.add(n, v);
    if (c.body) res->body = toBytes(*c.body);
    std::shared_ptr<HttpRequest> req;
    if (c.requestMethod) {
      req = request(*c.requestMethod, "/", {});
      res->request = req;
    }
    EXPECT_EQ(encodeText(codec, *res), c.expected) << c.name;
  }
}

TEST(HttpEncode, GzipBodiesAreCompressedOnceOnTheWayOut) {
  HttpResponseCodec decoder;
  std::string z = gz("captured plain");
  ByteBuf buffer(asBytes("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + [&] {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", z.size());
    return std::string(size);
  }() + "\r\n" + z + "\r\n0\r\n\r\n"));
  DecoderResult r = decoder.decode(buffer);
  ASSERT_TRUE(r.isDone);
  EXPECT_EQ(toString(*r.message->body), "captured plain");

  HttpResponseCodec encoder;
  Bytes wire = encoder.encode(*r.message);
  HttpResponseCodec client;
  ByteBuf received(wire);
  DecoderResult back = client.decode(received);
  ASSERT_TRUE(back.isDone);
  EXPECT_EQ(back.wireSize, wire.size());
  EXPECT_FALSE(back.message->headers.contains("Transfer-Encoding"));
  EXPECT_EQ(toString(*back.message->body), "captured plain");

  // A body that did not decode goes out exactly as it came.
  HttpResponseCodec d2;
  ByteBuf bad(
      asBytes("HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\nContent-Length: 6\r\n\r\n" + z.substr(0, 6)));
  DecoderResult partial = d2.decode(bad);
  ASSERT_TRUE(partial.isDone);
  std::string out = toString(HttpResponseCodec().encode(*partial.message));
  EXPECT_EQ(out,
            "HTTP/1.1 206 Partial Content\r\nContent-Encoding: gzip\r\nContent-Length: 6\r\n\r\n" + z.substr(0, 6));
}

TEST(HttpEncode, DeferredBodiesGoOnAsTheyCame) {
  // A proxy connection's decoder leaves codings on; the encoder writes the wire form whatever
  // the message holds beside it, unless a stage replaced the body or its content coding.
  const std::string z = gz("zipped twice over");
  const std::string te = gz(z);
  char size[16];
  std::snprintf(size, sizeof size, "%zx", te.size());
  const std::string wire = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                           std::string(size) + "\r\n" + te + "\r\n0\r\n\r\n";
  auto decodeDeferred = [&] {
    HttpResponseCodec decoder;
    decoder.deferDecoding(true);
    ByteBuf buffer(asBytes(wire));
    DecoderResult r = decoder.decode(buffer);
    EXPECT_TRUE(r.isDone);
    return r.message;
  };
  auto message = decodeDeferred();
  EXPECT_TRUE(toString(*message->body) == te) << "chunked framing undone, codings left on";
  EXPECT_EQ(message->transferCodings, std::vector<std::string>{"gzip"});
  EXPECT_TRUE(message->bodyStillEncoded);

  struct Case {
    const char* name;
    std::function<void(HttpMessage&)> stage;
    std::string head;  // the head the client gets (framing included)
    std::string body;  // the body bytes after the head
  };
  const std::string chunk = std::string(size) + "\r\n" + te + "\r\n0\r\n\r\n";
  const std::vector<Case> cases = {
      {"never decoded", [](HttpMessage&) {},
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", chunk},
      {"decoded beside its wire form",
       [](HttpMessage& m) {
         m.wireBody = m.body;
         m.wireGzip = true;
         m.body = toBytes("zipped twice over");
         m.bodyStillEncoded = false;
       },
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", chunk},
      {"a stage dropped the content coding",
       [](HttpMessage& m) {
         m.wireBody = m.body;
         m.wireGzip = true;
         m.body = toBytes("zipped twice over");
         m.bodyStillEncoded = false;
         m.headers.remove("Content-Encoding");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n", "zipped twice over"},
      {"a stage replaced the body",
       [](HttpMessage& m) {
         m.headers.remove("Content-Encoding");
         m.replaceBody(toBytes("new"));
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "new"},
  };
  for (const auto& c : cases) {
    auto m = decodeDeferred();
    c.stage(*m);
    EXPECT_EQ(toString(HttpResponseCodec().encode(*m)), c.head + c.body) << c.name;
  }
}

TEST(HttpEncode, NoLineEndOrNulInsideAFieldOrTheStartLineReachesTheWire) {
  // Whatever put it there (a rule, a script, the editor), the encoder refuses the message.
  struct Case {
    const char* name;
    std::function<void(HttpRequest&)> change;
  };
  const Case cases[] = {
      {"LF in a value", [](HttpRequest& r) { r.headers.add("X-A", "v\nSet-Cookie: sid=1"); }},
      {"CR LF in a value", [](HttpRequest& r) { r.headers.add("X-A", "v\r\n\r\nGET /other HTTP/1.1"); }},
      {"NUL in a value", [](HttpRequest& r) { r.headers.add("X-A", std::string("v\0w", 3)); }},
      {"LF in a name", [](HttpRequest& r) { r.headers.add("X-A\nX-B", "1"); }},
      {"colon in a name", [](HttpRequest& r) { r.headers.add("Host: evil", "1"); }},
      {"empty name", [](HttpRequest& r) { r.headers.add("", "1"); }},
      {"line end in the target", [](HttpRequest& r) { r.setUri("/a HTTP/1.1\r\nX-B: 1\r\n\r\nGET /b"); }},
  };
  for (const Case& c : cases) {
    HttpRequest request(HttpMethod::get, "/");
    request.headers.add("Host", "example.com");
    c.change(request);
    HttpRequestCodec codec;
    EXPECT_THROW(codec.encode(request), ParseException) << c.name;
  }
  HttpResponse response(HttpStatus{200, "OK\r\nX-B: 1"});
  HttpResponseCodec codec;
  EXPECT_THROW(codec.encode(response), ParseException);
  // Tabs, text beyond ASCII and names that are no tokens but came from the wire still go out.
  HttpRequest fine(HttpMethod::get, "/");
  fine.headers.add("X-A", "a\tb \xC3\xA9");
  fine.headers.add("X(odd)", "1");
  HttpRequestCodec ok;
  EXPECT_NO_THROW(ok.encode(fine));
}

TEST(HttpEncode, AbsoluteTargetFollowsTheHostHeader) {
  struct Case {
    std::string uri;
    std::optional<std::string> host;
    std::string target;
  };
  std::vector<Case> cases = {
      {"http://a.com/x?q=1", "b.com", "http://b.com/x?q=1"},
      {"http://a.com:8080/x", "b.com:9090", "http://b.com:9090/x"},
      {"http://a.com:8080/x", "b.com", "http://b.com/x"},
      {"http://a.com:8080/x", "a.com", "http://a.com:8080/x"},
      {"http://a.com:8080/x", "A.com:8080", "http://a.com:8080/x"},
      {"http://[::1]:8080/x", "[::2]:81", "http://[::2]:81/x"},
      {"http://[::1]:8080/x", "[::1]", "http://[::1]:8080/x"},
      {"http://a.com?q", "b.com", "http://b.com?q"},
      {"http://user@a.com/x", "b.com", "http://user@b.com/x"},
      {"http://a.com/x", std::nullopt, "http://a.com/x"},
      {"/x", "b.com", "/x"},
      {"https://a.com/x", "b.com", "https://a.com/x"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.host) headers.emplace_back("Host", *c.host);
    auto r = request(HttpMethod::get, c.uri, headers);
    EXPECT_EQ(HttpRequestCodec().initialLine(*r), "GET " + c.target + " HTTP/1.1\r\n") << c.uri;
  }
}
