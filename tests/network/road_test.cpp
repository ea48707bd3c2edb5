#include "network/road.h"

#include <gtest/gtest.h>

#include "network/http/http_message.h"
#include "support/loop.h"

using namespace lumiqo;

namespace {

HostAndPort https(const char* host) { return HostAndPort("https://", host, 443); }
HostAndPort http(const char* host, int port = 80) { return HostAndPort("http://", host, port); }

}  // namespace

TEST(Road, ConnectionRoads) {
  struct Case {
    const char* name;
    RoadFacts facts;
    Road road;
  };
  const std::optional<HostAndPort> none;
  const Case cases[] = {
      // first bytes, no target yet
      {"plain request", {none, false, true, false, TlsAnswer::no}, Road::decode},
      {"plain request, upstream relay", {none, false, true, true, TlsAnswer::no}, Road::upstreamRelay},
      {"ClientHello", {none, false, true, false, TlsAnswer::yes}, Road::interceptTls},
      {"ClientHello, upstream relay: TLS first, then relayed",
       {none, false, true, true, TlsAnswer::yes},
       Road::interceptTls},
      {"ClientHello, interception off", {none, false, false, false, TlsAnswer::yes}, Road::relay},
      {"half a ClientHello", {none, false, true, false, TlsAnswer::needMore}, Road::collect},
      // after a CONNECT to an https target
      {"CONNECT, then TLS", {https("a.test"), false, true, false, TlsAnswer::yes}, Road::interceptTls},
      {"CONNECT, exempt", {https("a.test"), true, true, false, TlsAnswer::yes}, Road::relay},
      {"CONNECT, exempt, half a ClientHello", {https("a.test"), true, true, false, TlsAnswer::needMore}, Road::relay},
      {"CONNECT, interception off", {https("a.test"), false, false, false, TlsAnswer::yes}, Road::relay},
      {"CONNECT, interception off, plain bytes", {https("a.test"), false, false, false, TlsAnswer::no}, Road::relay},
      {"CONNECT to https, bytes not TLS", {https("a.test"), false, true, false, TlsAnswer::no}, Road::interceptTls},
      // after a CONNECT to a plain target, or a plain request that named its target
      {"plain target", {http("a.test"), false, true, false, TlsAnswer::no}, Road::decode},
      {"plain target, exempt", {http("a.test"), true, true, false, TlsAnswer::no}, Road::relay},
      {"plain target, TLS bytes", {http("a.test", 8443), false, true, false, TlsAnswer::yes}, Road::interceptTls},
      {"plain target, TLS bytes, interception off",
       {http("a.test", 8443), false, false, false, TlsAnswer::yes},
       Road::relay},
      {"plain target, upstream relay", {http("a.test"), false, true, true, TlsAnswer::no}, Road::upstreamRelay},
      {"exempt wins over the upstream relay", {http("a.test"), true, true, true, TlsAnswer::no}, Road::relay},
  };
  for (const auto& c : cases) EXPECT_EQ(roadName(decideRoad(c.facts)), roadName(c.road)) << c.name;
}

TEST(Road, RequestRoads) {
  struct Case {
    const char* name;
    RequestFacts facts;
    RequestRoad road;
  };
  const int port = 9099;
  const Case cases[] = {
      {"certificate by its host name",
       {"http://lumiqo.cert/ssl", "http://lumiqo.cert/ssl", port, http("lumiqo.cert")},
       RequestRoad::certificate},
      {"certificate at the proxy's loopback address",
       {"/ssl", "http://127.0.0.1:9099/ssl", port, http("127.0.0.1", port), true},
       RequestRoad::certificate},
      {"another path of the proxy itself",
       {"/x", "http://127.0.0.1:9099/x", port, http("127.0.0.1", port), true},
       RequestRoad::local},
      {"this machine, proxy port, exempt host",
       {"/", "http://10.0.0.5:9099/", port, http("10.0.0.5", port), true, true},
       RequestRoad::local},
      {"a CONNECT to the proxy itself",
       {"127.0.0.1:9099", "http://127.0.0.1:9099", port, http("127.0.0.1", port), true, false, true},
       RequestRoad::local},
      {"this machine on another port",
       {"/", "http://127.0.0.1:8080/", port, http("127.0.0.1", 8080), true},
       RequestRoad::intercept},
      {"another machine on the proxy's port",
       {"/", "http://10.9.9.9:9099/", port, http("10.9.9.9", port), false},
       RequestRoad::intercept},
      {"exempt host", {"/", "http://a.test/", port, http("a.test"), false, true}, RequestRoad::passThrough},
      {"exempt CONNECT still opens its tunnel",
       {"a.test:443", "https://a.test", port, https("a.test"), false, true, true},
       RequestRoad::intercept},
      {"ordinary request", {"/", "http://a.test/", port, http("a.test")}, RequestRoad::intercept},
      {"/ssl on a longer port",
       {"/ssl", "http://127.0.0.1:90990/ssl", port, http("127.0.0.1", 90990), true},
       RequestRoad::intercept},
      {"/ssl on a shorter port",
       {"/ssl", "http://127.0.0.1:909/ssl", port, http("127.0.0.1", 909), true},
       RequestRoad::intercept},
      {"a longer path than /ssl",
       {"http://lumiqo.cert/sslx", "http://lumiqo.cert/sslx", port, http("lumiqo.cert")},
       RequestRoad::intercept},
      {"a longer host name",
       {"http://lumiqo.certs/ssl", "http://lumiqo.certs/ssl", port, http("lumiqo.certs")},
       RequestRoad::intercept},
  };
  for (const auto& c : cases) EXPECT_EQ(requestRoadName(decideRequest(c.facts)), requestRoadName(c.road)) << c.name;
}

TEST(Road, ThisMachineLiterals) {
  const std::vector<std::string> local = {"192.168.7.20", "10.1.2.3"};
  struct Case {
    const char* host;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.5.6.7", true},
      {"0.0.0.0", true},
      {"::", true},
      {"[::]", true},
      {"::1", true},
      {"[::1]", true},
      {"::ffff:127.0.0.1", true},
      {"[::FFFF:127.0.0.1]", true},
      {"::ffff:0.0.0.0", true},
      {"localhost", true},
      {"LocalHost", true},
      {"a.localhost", true},
      {"192.168.7.20", true},
      {"[::ffff:10.1.2.3]", true},
      {"10.1.2.4", false},
      {"8.8.8.8", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isThisMachineLiteral(c.host, local), c.local) << c.host;
}

TEST(Road, NamesAreLookedUpOnlyWhenNeeded) {
  TestLoop loop;
  EXPECT_TRUE(loop.run(isThisMachine("localhost")));
  EXPECT_TRUE(loop.run(isThisMachine("0.0.0.0")));
  EXPECT_FALSE(loop.run(isThisMachine("192.0.2.1")));  // another machine's address: no lookup
}

TEST(Road, RequestTargets) {
  struct Case {
    const char* name;
    const char* uri;
    const char* hostHeader;  // nullptr: none
    std::optional<HostAndPort> tunnel;
    bool tls;
    HostAndPort target;
  };
  const Case cases[] = {
      {"absolute form: the URL decides", "http://a.test:8080/x", "b.test", std::nullopt, false, http("a.test", 8080)},
      {"absolute form with a matching Host", "http://a.test/x", "a.test", std::nullopt, false, http("a.test")},
      {"origin form: the Host header", "/x", "b.test:81", std::nullopt, false, http("b.test", 81)},
      {"origin form inside TLS", "/x", "b.test", std::nullopt, true, https("b.test")},
      {"tunnel: its target, the Host header's host", "/x", "c.test", https("a.test"), true, https("c.test")},
      {"tunnel: a Host header with a port keeps the target", "/x", "c.test:444", https("a.test"), true,
       https("a.test")},
      {"tunnel: absolute form keeps the tunnel's target", "http://x.test/", "y.test", http("a.test", 81), false,
       http("a.test", 81)},
  };
  for (const auto& c : cases) {
    HttpRequest request(HttpMethod::get, c.uri);
    if (c.hostHeader != nullptr) request.headers.add("Host", c.hostHeader);
    EXPECT_EQ(requestTarget(request, c.tunnel, c.tls), c.target) << c.name;
  }
  HttpRequest noHost(HttpMethod::get, "/x");
  EXPECT_ANY_THROW(requestTarget(noHost, std::nullopt, false));
}
