#include "network/http/next_leg.h"

#include <gtest/gtest.h>

using namespace lumiqo;

namespace {

HttpHeaders headersOf(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  HttpHeaders headers;
  for (const auto& [name, value] : pairs) headers.add(name, value);
  return headers;
}

std::string lines(const HttpHeaders& headers) {
  std::string out;
  headers.forEach([&](const std::string& name, const HeaderValues& values) {
    for (const auto& v : values) out += name + ": " + v + "\n";
  });
  return out;
}

}  // namespace

TEST(NextLeg, OriginFormOfARequestTarget) {
  struct Case {
    const char* name;
    HttpMethod method;
    const char* uri;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"absolute URL: path and query", HttpMethod::get, "http://a.test:8080/x/y?q=1&r=2", "/x/y?q=1&r=2"},
      {"https URL", HttpMethod::get, "https://a.test/small", "/small"},
      {"no path", HttpMethod::get, "http://a.test", "/"},
      {"query without a path", HttpMethod::get, "http://a.test?q=1", "/?q=1"},
      {"fragment dropped", HttpMethod::get, "http://a.test/p#frag", "/p"},
      {"userinfo dropped with the authority", HttpMethod::get, "http://u:p@a.test/p", "/p"},
      {"IPv6 authority", HttpMethod::get, "http://[::1]:81/v6", "/v6"},
      {"already origin form", HttpMethod::get, "/x?u=http://b.test/", "/x?u=http://b.test/"},
      {"a scheme later in the path is no authority", HttpMethod::get, "/r/http://b.test/z", "/r/http://b.test/z"},
      {"OPTIONS *", HttpMethod::options, "*", "*"},
      {"OPTIONS of a whole server", HttpMethod::options, "http://a.test", "*"},
      {"OPTIONS of a path", HttpMethod::options, "http://a.test/p", "/p"},
      {"URL the parser refuses: the rest after the authority", HttpMethod::get, "http://a_b^.test/p|q?x", "/p|q?x"},
  };
  for (const auto& c : cases) {
    HttpRequest request(c.method, c.uri);
    EXPECT_EQ(originForm(request), c.expected) << c.name;
  }
}

TEST(NextLeg, AuthorityForAHostHeader) {
  EXPECT_EQ(authorityOf("http://a.test/x"), "a.test");
  EXPECT_EQ(authorityOf("http://a.test:80/x"), "a.test");
  EXPECT_EQ(authorityOf("https://a.test:8443/x"), "a.test:8443");
  EXPECT_EQ(authorityOf("http://[::1]:81/"), "[::1]:81");
  EXPECT_EQ(authorityOf("/x"), std::nullopt);
  EXPECT_EQ(authorityOf("/r/http://b.test/"), std::nullopt);
}

TEST(NextLeg, WhetherAConnectionEndsAfterAMessage) {
  struct Case {
    const char* name;
    bool request;
    const char* version;
    HttpHeaders headers;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 keeps its connection", true, "HTTP/1.1", {}, false},
      {"Connection: close", true, "HTTP/1.1", headersOf({{"Connection", "close"}}), true},
      {"close among other tokens, any case", false, "HTTP/1.1", headersOf({{"Connection", "TE, Close"}}), true},
      {"close in a second field", false, "HTTP/1.1", headersOf({{"Connection", "te"}, {"connection", "close"}}), true},
      {"a token that only holds close", false, "HTTP/1.1", headersOf({{"Connection", "closed"}}), false},
      {"HTTP/1.0 without keep-alive", false, "HTTP/1.0", {}, true},
      {"HTTP/1.0 with keep-alive", false, "HTTP/1.0", headersOf({{"Connection", "Keep-Alive"}}), false},
      {"HTTP/1.0 client with Proxy-Connection: keep-alive", true, "HTTP/1.0",
       headersOf({{"Proxy-Connection", "keep-alive"}}), false},
      {"Proxy-Connection is no answer's field", false, "HTTP/1.0", headersOf({{"Proxy-Connection", "keep-alive"}}),
       true},
      {"HTTP/1.0 keep-alive and close", true, "HTTP/1.0", headersOf({{"Connection", "keep-alive, close"}}), true},
  };
  for (const auto& c : cases) {
    std::unique_ptr<HttpMessage> message;
    if (c.request)
      message = std::make_unique<HttpRequest>(HttpMethod::get, "/", c.version);
    else
      message = std::make_unique<HttpResponse>(HttpStatus::valueOf(200), c.version);
    message->headers = c.headers;
    EXPECT_EQ(endsConnection(*message), c.ends) << c.name;
  }
}

TEST(NextLeg, HopByHopFieldsAreReplacedByTheEnginesOwnConnection) {
  struct Case {
    const char* name;
    HttpHeaders headers;
    bool close;
    bool webSocket;
    bool dropProxyAuthorization;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"curl's proxy request",
       headersOf({{"Host", "a.test"}, {"User-Agent", "curl"}, {"Proxy-Connection", "Keep-Alive"}, {"Accept", "*/*"}}),
       false, false, true, "Host: a.test\nUser-Agent: curl\nAccept: */*\nConnection: keep-alive\n"},
      {"Connection and the fields it names",
       headersOf({{"Connection", "keep-alive, X-Hop"}, {"X-Hop", "1"}, {"Keep-Alive", "timeout=5"}, {"X-End", "2"}}),
       false, false, true, "X-End: 2\nConnection: keep-alive\n"},
      {"the client's close goes on", headersOf({{"Connection", "close"}, {"A", "1"}}), true, false, true,
       "A: 1\nConnection: close\n"},
      {"TE keeps trailers only", headersOf({{"TE", "gzip, trailers"}, {"A", "1"}}), false, false, true,
       "A: 1\nTE: trailers\nConnection: keep-alive, TE\n"},
      {"TE without trailers goes", headersOf({{"TE", "gzip"}}), false, false, true, "Connection: keep-alive\n"},
      {"an upgrade other than WebSocket goes, with what Connection named",
       headersOf({{"Connection", "Upgrade, HTTP2-Settings"}, {"Upgrade", "h2c"}, {"HTTP2-Settings", "AAMA"}}), false,
       false, true, "Connection: keep-alive\n"},
      {"a WebSocket upgrade keeps Upgrade",
       headersOf({{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}}), false, true, true,
       "Upgrade: websocket\nSec-WebSocket-Key: k\nConnection: Upgrade\n"},
      {"proxy credentials meant for this proxy go", headersOf({{"Proxy-Authorization", "Basic eDp5"}, {"A", "1"}}),
       false, false, true, "A: 1\nConnection: keep-alive\n"},
      {"credentials inside a tunnel stay", headersOf({{"Proxy-Authorization", "Basic eDp5"}}), false, false, false,
       "Proxy-Authorization: Basic eDp5\nConnection: keep-alive\n"},
  };
  for (const auto& c : cases) {
    HttpHeaders headers = c.headers;
    prepareHeadersForNextLeg(headers, c.close, c.webSocket, c.dropProxyAuthorization);
    EXPECT_EQ(lines(headers), c.expected) << c.name;
  }
}

TEST(NextLeg, WireViewRestoresWhatTheSenderWrote) {
  auto request = std::make_shared<HttpRequest>(HttpMethod::get, "http://a.test/x?q=1");
  request->headers.add("Proxy-Connection", "keep-alive");
  const std::string urlBefore = request->requestUrl();
  {
    WireView wire(*request);
    prepareHeadersForNextLeg(wire.headers(), false, false, true);
    wire.setTarget(originForm(*request));
    EXPECT_EQ(request->uri(), "/x?q=1");
    EXPECT_FALSE(request->headers.contains("Proxy-Connection"));
  }
  EXPECT_EQ(request->uri(), "http://a.test/x?q=1");
  EXPECT_EQ(request->requestUrl(), urlBefore);
  EXPECT_EQ(request->headers.get("Proxy-Connection"), "keep-alive");
  EXPECT_FALSE(request->headers.contains("Connection"));
}

TEST(NextLeg, WebSocketUpgradeRequests) {
  HttpRequest upgrade(HttpMethod::get, "/ws");
  upgrade.headers.add("Connection", "keep-alive, Upgrade");
  upgrade.headers.add("Upgrade", "WebSocket");
  EXPECT_TRUE(isWebSocketUpgradeRequest(upgrade));
  HttpRequest h2c(HttpMethod::get, "/");
  h2c.headers.add("Connection", "Upgrade");
  h2c.headers.add("Upgrade", "h2c");
  EXPECT_FALSE(isWebSocketUpgradeRequest(h2c));
  HttpRequest unnamed(HttpMethod::get, "/");
  unnamed.headers.add("Upgrade", "websocket");
  EXPECT_FALSE(isWebSocketUpgradeRequest(unnamed));
}
