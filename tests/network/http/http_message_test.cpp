#include "network/http/http_message.h"

#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "support/brotli_encode.h"
#include "base/compress.h"

using namespace lumiqo;

TEST(HttpRequest, DerivedValues) {
  struct Case {
    const char* uri;
    std::optional<HostAndPort> target;
    const char* requestUrl;
    std::optional<std::string> domain;
    const char* domainPath;
    const char* path;
  };
  const Case cases[] = {
      {"/a/b?x=1&y=%20z", HostAndPort("http://", "h", 8080), "http://h:8080/a/b?x=1&y=%20z", "http://h:8080",
       "http://h:8080/a/b", "/a/b"},
      {"/a?x=1", HostAndPort("https://", "h", 443), "https://h/a?x=1", "https://h", "https://h/a", "/a"},
      {"/a", HostAndPort("http://", "h", 443), "http://h:443/a", "http://h:443", "http://h:443/a", "/a"},
      {"http://h:80/p?q", std::nullopt, "http://h:80/p?q", "http://h", "http://h/p", "/p"},
      {"http://h:8443/p", std::nullopt, "http://h:8443/p", "http://h:8443", "http://h:8443/p", "/p"},
      {"http://h:443/x", std::nullopt, "http://h:443/x", "http://h:443", "http://h:443/x", "/x"},
      {"http://[::1]:8080/v", std::nullopt, "http://[::1]:8080/v", "http://[::1]:8080", "http://[::1]:8080/v", "/v"},
      {"/only-path", std::nullopt, "/only-path", std::nullopt, "", ""},
      {"http://bad host/", std::nullopt, "http://bad host/", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    HttpRequest r(HttpMethod::get, c.uri);
    r.hostAndPort = c.target;
    EXPECT_EQ(r.requestUrl(), c.requestUrl) << c.uri;
    EXPECT_EQ(r.remoteDomain(), c.domain) << c.uri;
    EXPECT_EQ(r.domainPath(), c.domainPath) << c.uri;
    EXPECT_EQ(r.path(), c.path) << c.uri;
  }
}

// The URL is kept between calls: each change of what it is made of must show in the next one,
// also on a copy of the request.
TEST(HttpRequest, RequestUrlFollowsTargetAndHostChanges) {
  HttpRequest r(HttpMethod::get, "/a");
  r.hostAndPort = HostAndPort("http://", "h", 80);
  ASSERT_EQ(r.requestUrl(), "http://h/a");
  struct Step {
    const char* what;
    std::function<void(HttpRequest&)> change;
    const char* url;
  };
  const Step steps[] = {
      {"same again", [](HttpRequest&) {}, "http://h/a"},
      {"port", [](HttpRequest& q) { q.hostAndPort->port = 8080; }, "http://h:8080/a"},
      {"host", [](HttpRequest& q) { q.hostAndPort->host = "other.example"; }, "http://other.example:8080/a"},
      {"scheme", [](HttpRequest& q) { q.hostAndPort->scheme = "https://"; }, "https://other.example:8080/a"},
      {"target", [](HttpRequest& q) { q.setUri("/b?c"); }, "https://other.example:8080/b?c"},
      {"whole hostAndPort", [](HttpRequest& q) { q.hostAndPort = HostAndPort("https://", "x", 443); }, "https://x/b?c"},
      {"absolute target", [](HttpRequest& q) { q.setUri("http://y/z"); }, "http://y/z"},
      {"path again", [](HttpRequest& q) { q.setUri("/p"); }, "https://x/p"},
      {"no hostAndPort", [](HttpRequest& q) { q.hostAndPort.reset(); }, "/p"},
      {"hostAndPort back", [](HttpRequest& q) { q.hostAndPort = HostAndPort("https://", "x", 443); }, "https://x/p"},
  };
  for (const auto& step : steps) {
    step.change(r);
    EXPECT_EQ(r.requestUrl(), step.url) << step.what;
    auto copy = r.detachedCopy();
    EXPECT_EQ(copy->requestUrl(), step.url) << step.what << " (copy)";
    copy->hostAndPort = HostAndPort("http://", "copy", 81);
    const std::string copyUrl = r.uri().starts_with("/") ? "http://copy:81" + r.uri() : r.uri();
    EXPECT_EQ(copy->requestUrl(), copyUrl) << step.what << " (changed copy)";
    EXPECT_EQ(r.requestUrl(), step.url) << step.what << " (after the copy changed)";
  }
}

TEST(HttpRequest, Queries) {
  HttpRequest r(HttpMethod::get, "http://h/p?a=1&b=x+y%21&a=2&flag&=dropped&c=");
  auto q = r.queries();
  ASSERT_EQ(q.size(), 3u + 1u);
  EXPECT_EQ(q["a"], "2");
  EXPECT_EQ(q["b"], "x y!");
  EXPECT_EQ(q["flag"], "");
  EXPECT_EQ(q["c"], "");
  EXPECT_TRUE(HttpRequest(HttpMethod::get, "/nothing").queries().empty());
}

TEST(HttpRequest, UriSetterDropsTheParsedUrl) {
  HttpRequest r(HttpMethod::get, "http://a/x");
  ASSERT_NE(r.requestUri(), nullptr);
  EXPECT_EQ(r.requestUri()->host, "a");
  r.setUri("http://b/y");
  EXPECT_EQ(r.requestUri()->host, "b");
  EXPECT_EQ(r.path(), "/y");
}

TEST(HttpRequest, CopySharesHeadersAndBodyButNotIdentity) {
  HttpRequest src(HttpMethod::post, "/x", "HTTP/1.0");
  src.headers.add("X-A", "1");
  src.headers.add("X-A", "2");
  src.headers.add("Host", "h");
  src.body = toBytes("body");
  src.packageSize = 10;
  src.remoteHost = "1.2.3.4";
  src.attributes["k"] = 1;

  auto c = src.copy("https://other.test:8443/y");
  EXPECT_EQ(c->method, HttpMethod::post);
  EXPECT_EQ(c->protocolVersion, "HTTP/1.0");
  EXPECT_EQ(c->headers.toJson(), src.headers.toJson());
  EXPECT_EQ(c->body, src.body);
  EXPECT_EQ(c->hostAndPort, HostAndPort("https://", "other.test", 8443));
  EXPECT_NE(c->requestId, src.requestId);
  EXPECT_FALSE(c->packageSize);
  EXPECT_FALSE(c->remoteHost);
  EXPECT_TRUE(c->attributes.empty());
  EXPECT_EQ(src.copy("/z")->hostAndPort, std::nullopt);
}

TEST(HttpRequest, RequestIdsAreBase36AndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    auto id = newRequestId();
    for (char ch : id) ASSERT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z')) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
  }
}

TEST(HttpRequest, RequestIdsNeverRepeatAcrossThreads) {
  // More threads than the ids have lanes of their own: the last ones share one.
  constexpr int kThreads = 24;
  constexpr int kEach = 3000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(newRequestId());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& ids : made) {
    for (const auto& id : ids) ASSERT_TRUE(seen.insert(id).second) << "repeated id " << id;
  }
}

TEST(HttpMethod, ValueOfAndLists) {
  EXPECT_EQ(methodValueOf("get"), HttpMethod::get);
  EXPECT_EQ(methodValueOf("GET"), HttpMethod::get);
  EXPECT_EQ(methodValueOf("Delete"), HttpMethod::delete_);
  EXPECT_THROW(methodValueOf("PRI"), std::invalid_argument);
  EXPECT_EQ(methodToString(HttpMethod::get), "HttpMethod.get");
  EXPECT_EQ(methods().size(), 9u);
  EXPECT_EQ(methods().back(), HttpMethod::connect);
}

TEST(HttpStatus, ValueOf) {
  EXPECT_EQ(HttpStatus::valueOf(200).reasonPhrase, "OK");
  EXPECT_EQ(HttpStatus::valueOf(504).reasonPhrase, "Gateway Timeout");
  EXPECT_EQ(HttpStatus::valueOf(201).reasonPhrase, "");
  EXPECT_EQ(HttpStatus::valueOf(402).reasonPhrase, "");
  EXPECT_EQ(HttpStatus::valueOf(200).toString(), "200  OK");
}

TEST(HttpMessage, GetBodyStringCharsetRules) {
  const Bytes ffd8 = {0xFF, 0xD8};
  const std::string latin = "\xC3\xBF\xC3\x98";  // U+00FF U+00D8
  const Bytes utf8Text = toBytes("h\xC3\xA9");   // "hé" in UTF-8
  struct Case {
    bool request;
    std::optional<std::string> contentType;
    Bytes body;
    std::optional<std::string> charset;
    std::string expected;
  };
  const Case cases[] = {
      {false, "image/png", ffd8, std::nullopt, latin},
      {true, "image/png", ffd8, std::nullopt, latin},  // tries UTF-8, falls back
      {false, "text/html; charset=GBK", utf8Text, std::nullopt, latin1ToUtf8(utf8Text)},
      {false, "text/html", utf8Text, std::nullopt, "h\xC3\xA9"},  // default utf-8
      {false, "text/html; charset=\"utf-8\"", utf8Text, std::nullopt, latin1ToUtf8(utf8Text)},
      {false, std::nullopt, utf8Text, std::nullopt, "h\xC3\xA9"},
      {false, "image/png", utf8Text, std::nullopt, latin1ToUtf8(utf8Text)},
      {false, "image/png", utf8Text, "utf8", "h\xC3\xA9"},
      {false, "not a media type", utf8Text, std::nullopt, latin1ToUtf8(utf8Text)},
      {true, "not a media type", utf8Text, std::nullopt, "h\xC3\xA9"},
      {false, "text/plain", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<HttpMessage> m;
    if (c.request)
      m = std::make_unique<HttpRequest>(HttpMethod::post, "/");
    else
      m = std::make_unique<HttpResponse>(HttpStatus::valueOf(200));
    if (c.contentType) m->headers.add("Content-Type", *c.contentType);
    m->body = c.body;
    EXPECT_EQ(m->getBodyString(c.charset), c.expected) << c.contentType.value_or("<none>");
  }
  HttpResponse none(HttpStatus::valueOf(200));
  EXPECT_EQ(none.getBodyString(), "");
}

TEST(HttpMessage, BrotliBodiesAreDecodedForDisplayOnly) {
  HttpResponse r(HttpStatus::valueOf(200));
  r.headers.add("Content-Type", "text/plain");
  r.headers.add("Content-Encoding", "br");
  r.body = brotliEncodeForTest("hello");
  EXPECT_EQ(r.getBodyString(), "hello");
  r.body = Bytes{0x01, 0x02, 0xE9};
  EXPECT_EQ(r.getBodyString(), latin1ToUtf8(Bytes{0x01, 0x02, 0xE9}));
}

TEST(HttpMessage, CharsetFailsOnAnInvalidMediaType) {
  HttpRequest r(HttpMethod::get, "/");
  EXPECT_EQ(r.charset(), "utf-8");
  r.headers.add("Content-Type", "bogus");
  EXPECT_THROW(r.charset(), InvalidMediaTypeException);
}

TEST(HttpMessage, IsWebSocketIsCaseSensitive) {
  HttpResponse r(HttpStatus::valueOf(101));
  r.headers.add("Upgrade", "WebSocket");
  EXPECT_FALSE(r.isWebSocket());
  r.headers.set("Upgrade", "websocket");
  EXPECT_TRUE(r.isWebSocket());
}

TEST(WebSocketFrame, PayloadAsString) {
  EXPECT_EQ(WebSocketFrame(8, toBytes("bye")).payloadDataAsString(), "[连接关闭]");
  EXPECT_EQ(WebSocketFrame(2, toBytes("abc")).payloadDataAsString(), "[二进制数据]");
  EXPECT_EQ(WebSocketFrame(1, toBytes("h\xC3\xA9")).payloadDataAsString(), "h\xC3\xA9");
  EXPECT_EQ(WebSocketFrame(1, Bytes{0x41, 0xE9}).payloadDataAsString(), "A\xC3\xA9");
}

namespace {
std::shared_ptr<HttpRequest> sampleRequest() {
  auto r = std::make_shared<HttpRequest>(HttpMethod::post, "/upload?x=1");
  r->hostAndPort = HostAndPort("https://", "api.test", 8443);
  r->headers.add("Host", "api.test:8443");
  r->headers.add("X-Multi", "a");
  r->headers.add("X-Multi", "b");
  r->body = toBytes("hi");
  r->packageSize = 120;
  r->requestTime = fromEpochMillis(1700000000123);
  return r;
}
}  // namespace

TEST(HttpMessageJson, RequestFixedText) {
  auto r = sampleRequest();
  EXPECT_EQ(r->toJson().dump(),
            R"({"_class":"HttpRequest","uri":"https://api.test:8443/upload?x=1","method":"POST","packageSize":120,)"
            R"("headers":{"Host":["api.test:8443"],"X-Multi":["a","b"]},"body":"hi","requestTime":1700000000123})");
  r->body.reset();
  r->packageSize.reset();
  EXPECT_EQ(r->toJson()["body"], nullptr);
  EXPECT_EQ(r->toJson()["packageSize"], nullptr);
  r->body = Bytes{};
  EXPECT_EQ(r->toJson()["body"], "");
}

TEST(HttpMessageJson, ResponseFixedText) {
  HttpResponse r(HttpStatus{404, "Not Found"}, "HTTP/1.0");
  r.headers.add("Content-Type", "text/plain");
  r.responseTime = fromEpochMillis(5);
  EXPECT_EQ(r.toJson().dump(),
            R"({"_class":"HttpResponse","protocolVersion":"HTTP/1.0","packageSize":null,)"
            R"("status":{"code":404,"reasonPhrase":"Not Found"},"headers":{"Content-Type":["text/plain"]},)"
            R"("body":null,"responseTime":5})");
}

TEST(HttpMessageJson, RoundTripKeepsEveryByteAndField) {
  auto r = sampleRequest();
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  r->body = all;
  // A header value carrying bytes >= 0x80 from the wire survives as text.
  r->headers.add("X-Raw", latin1ToUtf8(Bytes{0x61, 0xE9, 0xFF}));

  auto text = r->toJson().dump();
  auto back = HttpMessage::fromJson(Json::parse(text));
  ASSERT_TRUE(back->isRequest());
  auto req = std::static_pointer_cast<HttpRequest>(back);
  EXPECT_EQ(req->method, HttpMethod::post);
  EXPECT_EQ(req->uri(), "https://api.test:8443/upload?x=1");
  EXPECT_EQ(req->headers.toJson(), r->headers.toJson());
  EXPECT_EQ(req->body, all);
  EXPECT_EQ(toEpochMillis(req->requestTime), 1700000000123);
  EXPECT_EQ(req->packageSize, 120);
  EXPECT_NE(req->requestId, r->requestId);
  EXPECT_EQ(utf8ToLatin1(*req->headers.get("X-Raw")), (Bytes{0x61, 0xE9, 0xFF}));

  HttpResponse resp(HttpStatus::valueOf(200));
  resp.body = all;
  auto rb = HttpMessage::fromJson(Json::parse(resp.toJson().dump()));
  ASSERT_FALSE(rb->isRequest());
  auto rr = std::static_pointer_cast<HttpResponse>(rb);
  EXPECT_EQ(rr->status, HttpStatus::valueOf(200));
  EXPECT_EQ(rr->body, all);
}

TEST(HttpMessageJson, FromJsonFailsAsAWholeOnTypeErrors) {
  const char* bad[] = {
      R"({"_class":"HttpRequest","uri":"/","headers":{}})",       // no method
      R"({"_class":"HttpRequest","method":"GET","headers":{}})",  // no uri
      R"({"_class":"HttpRequest","method":"GET","uri":"/"})",     // no headers
      R"({"_class":"HttpRequest","method":1,"uri":"/","headers":{}})",
      R"({"_class":"HttpRequest","method":"GET","uri":5,"headers":{}})",
      R"({"_class":"HttpRequest","method":"GET","uri":"/","headers":{"a":"b"}})",
      R"({"_class":"HttpRequest","method":"GET","uri":"/","headers":{},"body":3})",
      R"({"_class":"HttpRequest","method":"GET","uri":"/","headers":{},"requestTime":"x"})",
      R"({"_class":"HttpRequest","method":"GET","uri":"/","headers":{},"packageSize":1.5})",
      R"({"headers":{},"protocolVersion":"HTTP/1.1"})",  // no status
      R"({"status":{"code":200},"headers":{},"protocolVersion":"HTTP/1.1"})",
      R"({"status":{"code":"200","reasonPhrase":""},"headers":{},"protocolVersion":"HTTP/1.1"})",
      R"({"status":{"code":200,"reasonPhrase":"OK"},"headers":{}})",  // no version
      R"({"status":5,"headers":{},"protocolVersion":"HTTP/1.1"})",
  };
  for (auto text : bad) {
    EXPECT_THROW(HttpMessage::fromJson(Json::parse(text)), nlohmann::json::type_error) << text;
  }
  EXPECT_THROW(HttpMessage::fromJson(Json::parse(R"({"_class":"HttpRequest","method":"PRI","uri":"/","headers":{}})")),
               std::invalid_argument);
  auto ok = HttpMessage::fromJson(
      Json::parse(R"({"status":{"code":200,"reasonPhrase":"X"},"headers":{},"protocolVersion":"HTTP/1.1"})"));
  EXPECT_FALSE(ok->isRequest());
}

TEST(HttpMessage, DiagnosticTextForms) {
  HttpRequest r(HttpMethod::get, "/x");
  r.headers.add("Content-Length", "3");
  r.body = toBytes("abc");
  EXPECT_EQ(r.toString(),
            "HttpRequest{version: HTTP/1.1, uri: /x, method: GET, headers: HttpHeaders{{Content-Length: [3]}}, "
            "contentLength: 3, bodyLength: 3}");
  HttpResponse s(HttpStatus::valueOf(204));
  EXPECT_EQ(s.toString(), "HttpResponse{status: 204, headers: HttpHeaders{{}}, contentLength: 0, bodyLength: null}");
}

TEST(HttpMessageJson, WrittenDirectlyAsTheJsonFormDumps) {
  auto request = std::make_shared<HttpRequest>(HttpMethod::post, "http://a.test/p?q=\"x\"");
  request->headers.add("X-Quote", "a\"b\\c");
  request->headers.add("X-Ctl", std::string("tab\there\x01", 10));
  request->headers.add("X-Zh", "中文");
  request->headers.add("X-Many", "1");
  request->headers.add("X-Many", "2");
  request->body = Bytes{'{', '"', 'k', '"', ':', 0x00, 0x7F, 0x80, 0xE9, 0xFF, '\n', '}'};
  request->packageSize = 123;
  auto empty = std::make_shared<HttpRequest>(HttpMethod::get, "/");
  auto response = std::make_shared<HttpResponse>(HttpStatus{-2, "SSL handshake failed, 请检查"}, "HTTP/1.0");
  response->body = Bytes(3000, 'x');
  auto bodiless = std::make_shared<HttpResponse>(HttpStatus::valueOf(204));
  for (const std::shared_ptr<HttpMessage>& message :
       std::initializer_list<std::shared_ptr<HttpMessage>>{request, empty, response, bodiless}) {
    std::string written;
    message->writeJson(written);
    EXPECT_EQ(written, message->toJson().dump()) << message->toString();
  }
}

TEST(HttpMessageJson, ABodyWrittenInBase64ReadsBackByteForByte) {
  // Every byte value, NUL included, which one character per byte writes as \u0000.
  Bytes all;
  for (int i = 0; i < 4096; ++i) all.push_back(static_cast<std::uint8_t>(i * 37));
  auto request = std::make_shared<HttpRequest>(HttpMethod::post, "http://a.test/up");
  request->headers.add("Content-Type", "application/octet-stream");
  request->body = all;
  auto response = std::make_shared<HttpResponse>(HttpStatus::valueOf(200));
  response->body = Bytes(9000, 0);
  auto bodiless = std::make_shared<HttpResponse>(HttpStatus::valueOf(204));
  for (const std::shared_ptr<HttpMessage>& message :
       std::initializer_list<std::shared_ptr<HttpMessage>>{request, response, bodiless}) {
    std::string written;
    message->writeJson(written, true);
    Json json = Json::parse(written);
    EXPECT_FALSE(json.contains("body") && !json["body"].is_null()) << "the body is in one form only";
    if (message->body) {
      EXPECT_LT(written.size(), message->body->size() * 4 / 3 + 600) << "a third longer than the bytes";
    }
    auto back = HttpMessage::fromJson(json);
    EXPECT_EQ(back->body, message->body) << message->toString();
    EXPECT_EQ(back->headers.entries().size(), message->headers.entries().size());
  }
  Json bad =
      Json::parse(R"({"_class":"HttpResponse","protocolVersion":"HTTP/1.1","status":{"code":200,"reasonPhrase":"OK"},)"
                  R"("headers":{},"bodyBase64":"not base64!"})");
  EXPECT_THROW(HttpMessage::fromJson(bad), std::invalid_argument);
}
