#include "network/http/host_port.h"

#include <gtest/gtest.h>

#include "network/http/http_message.h"
#include "base/strings.h"

using namespace lumiqo;

TEST(HostAndPort, Of) {
  struct Case {
    const char* text;
    std::optional<bool> ssl;
    HostAndPort expected;
  };
  const Case cases[] = {
      {"h:443", std::nullopt, {"https://", "h", 443}},
      {"h:443", false, {"http://", "h", 443}},
      {"h:8443", true, {"https://", "h", 8443}},
      {"h:8080", std::nullopt, {"http://", "h", 8080}},
      {"h", std::nullopt, {"http://", "h", 80}},
      {"h", true, {"https://", "h", 443}},
      {"h", false, {"http://", "h", 80}},
      {"a:b:c", std::nullopt, {"http://", "a", 80}},
      {"https://MiXeD.Example", std::nullopt, {"https://", "mixed.example", 443}},
      {"http://h:8080/x?y", std::nullopt, {"http://", "h", 8080}},
      {"ws://h/chat", std::nullopt, {"ws://", "h", 80}},
      {"wss://h/chat", std::nullopt, {"wss://", "h", 443}},
      {"http://[::1]:8080/", std::nullopt, {"http://", "::1", 8080}},
      {"[::1]:8080", std::nullopt, {"http://", "::1", 8080}},
      {"[::1]:443", std::nullopt, {"https://", "::1", 443}},
      {"[::1]", true, {"https://", "::1", 443}},
      // A URL that does not parse falls back to the authority after the prefix.
      {"http://bad host:81/x", std::nullopt, {"http://", "bad host", 81}},
      {"https://[zz]/x", std::nullopt, {"https://", "zz", 443}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostAndPort::of(c.text, c.ssl), c.expected) << c.text;
  }
  EXPECT_THROW(HostAndPort::of("h:abc"), FormatException);
  EXPECT_THROW(HostAndPort::of("h:99999"), FormatException);
  EXPECT_EQ(HostAndPort::of("http://[::1]:8080/"), HostAndPort::of("[::1]:8080"));
}

TEST(HostAndPort, DomainDropsOnlyTheSchemesOwnDefaultPort) {
  struct Case {
    HostAndPort target;
    const char* domain;
  };
  const Case cases[] = {
      {{"https://", "h", 443}, "https://h"},       {{"http://", "h", 80}, "http://h"},
      {{"http://", "h", 443}, "http://h:443"},     {{"https://", "h", 80}, "https://h:80"},
      {{"https://", "h", 8443}, "https://h:8443"}, {{"ws://", "h", 80}, "ws://h"},
      {{"wss://", "h", 443}, "wss://h"},           {{"http://", "::1", 8080}, "http://[::1]:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.target.domain(), c.domain);
  EXPECT_EQ(HostAndPort("http://", "::1", 8080).hostPort(), "[::1]:8080");
}

TEST(HostAndPort, SslCopyAndFactory) {
  EXPECT_TRUE(HostAndPort("https://", "h", 1).isSsl());
  EXPECT_FALSE(HostAndPort("wss://", "h", 443).isSsl());
  EXPECT_EQ(HostAndPort("https://", "h", 443).copyWith(std::nullopt, "wss://"), HostAndPort("wss://", "h", 443));
  EXPECT_EQ(HostAndPort::fromHost("h", 443), HostAndPort("https://", "h", 443));
  EXPECT_EQ(HostAndPort::fromHost("h", 8080), HostAndPort("http://", "h", 8080));
  EXPECT_TRUE(HostAndPort::startsWithScheme("wss://x"));
  EXPECT_FALSE(HostAndPort::startsWithScheme("HTTP://x"));
}

TEST(HostAndPort, RequestTarget) {
  HttpRequest r(HttpMethod::get, "/a");
  EXPECT_THROW(getHostAndPort(r, false), FormatException);
  r.headers.add("Host", "example.com:8443");
  EXPECT_EQ(getHostAndPort(r, true), HostAndPort("https://", "example.com", 8443));
  HttpRequest abs(HttpMethod::get, "http://x.test/a");
  EXPECT_EQ(getHostAndPort(abs, false), HostAndPort("http://", "x.test", 80));
}

TEST(UriHelpers, MapToQueryAndBuild) {
  TextMap m;
  m["a"] = "x y";
  m["b"] = "&";
  EXPECT_EQ(UriUtils::mapToQuery(&m), "a=x%20y&b=%26");
  TextMap empty;
  EXPECT_EQ(UriUtils::mapToQuery(&empty), "");
  EXPECT_EQ(UriUtils::mapToQuery(nullptr), "");

  TextMap b;
  b["b"] = "3";
  auto built = UriBuild::build("http://h/p?a=1&b=2", &b);
  auto url = Url::parse(built);
  ASSERT_TRUE(url);
  auto q = parseQuery(*url->query);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q["a"], "1");
  EXPECT_EQ(q["b"], "3");
  EXPECT_THROW(UriBuild::build("not a url", &b), std::invalid_argument);
}

TEST(Url, ParseAcceptsAndRejects) {
  const char* good[] = {"http://h",        "http://u:p@h:1/p?q#f",          "https://[::1]:443/",
                        "http://h/a|b{c}", "http://[2001:db8::192.0.2.1]/", "http://h:/x"};
  for (auto t : good) EXPECT_TRUE(Url::parse(t)) << t;
  const char* bad[] = {"http://", "http://h h/",  "http://h:99999/", "http://[::1/", "http://[::g]/",
                       "h:80",    "http://h/a b", "http://h:8x/",    "/path"};
  for (auto t : bad) EXPECT_FALSE(Url::parse(t)) << t;
  auto u = Url::parse("HTTP://User@EXAMPLE.com:8080/P?Q=1#F");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->userInfo, "User");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/P");
  EXPECT_EQ(u->query, "Q=1");
  EXPECT_EQ(u->fragment, "F");
}
