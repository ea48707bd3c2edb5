#include "network/http_client.h"

#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "base/errors.h"
#include "base/strings.h"
#include "network/transport/tls_transport.h"
#include "network/services/certificate_manager.h"
#include "network/services/system_proxy.h"
#include "support/test_engine.h"
#include "support/test_ports.h"

using namespace lumiqo;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

enum class OriginMode { answer, silent, hangUp };

// A loopback origin: answers each request with its request line as the body, stays silent, or
// closes right after the request. With `tls` it speaks TLS with a leaf of the engine's authority.
class TestOrigin {
 public:
  TestOrigin(TestEngine& loop, OriginMode mode, bool tls = false)
      : acceptor_(loop.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        engine_(loop.engine),
        mode_(mode),
        tls_(tls) {
    asio::co_spawn(loop.executor(), serve(), asio::detached);
  }
  // The acceptor belongs to the engine's loop: it is closed there.
  ~TestOrigin() {
    asio::post(acceptor_.get_executor(), asio::use_future([this] { acceptor_.close(); })).get();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> heads;
  std::vector<bool> resumed;  // per TLS connection: the client resumed a session

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      std::error_code ec;
      auto socket = co_await acceptor_.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), handle(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> handle(tcp::socket socket) {
    std::unique_ptr<Transport> t = std::make_unique<TcpTransport>(std::move(socket));
    if (tls_) {
      auto context = co_await engine_.certificates().getCertificateContext("localhost");
      auto ssl = co_await tls::handshakeServer(*t, context.get(), {}, std::nullopt);
      resumed.push_back(SSL_session_reused(ssl.get()) == 1);
      t = std::make_unique<TlsTransport>(std::move(t), std::move(ssl));
    }
    std::string data;
    std::array<std::uint8_t, 4096> buf;
    while (data.find("\r\n\r\n") == std::string::npos) {
      std::size_t n = co_await t->read(buf);
      if (n == 0) co_return;
      data.append(reinterpret_cast<char*>(buf.data()), n);
    }
    heads.push_back(data.substr(0, data.find("\r\n\r\n")));
    if (mode_ == OriginMode::hangUp) {
      t->close();
      co_return;
    }
    if (mode_ == OriginMode::silent) {
      asio::steady_timer wait(acceptor_.get_executor(), std::chrono::seconds(30));
      std::error_code ec;
      co_await wait.async_wait(asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    std::string line = data.substr(0, data.find("\r\n"));
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) + "\r\n\r\n" + line;
    co_await t->write(asBytes(answer));
  }

  tcp::acceptor acceptor_;
  Engine& engine_;
  OriginMode mode_;
  bool tls_;
};

class Recorder final : public EventListener {
 public:
  std::vector<std::string> urls;
  void onRequest(const std::shared_ptr<HttpRequest>& r) override { urls.push_back(r->requestUrl()); }
  void onResponse(const std::shared_ptr<HttpResponse>&) override {}
};

class FixedSystemProxy final : public SystemProxy {
 public:
  std::optional<ProxyInfo> proxy;
  asio::awaitable<void> applyProxy(std::string, int, bool) override { co_return; }
  asio::awaitable<void> switchOff() override { co_return; }
  asio::awaitable<void> writePassDomains(std::string) override { co_return; }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return proxy; }
};

ProxyInfo localProxy(int port) {
  ProxyInfo p;
  p.enabled = true;
  p.host = "127.0.0.1";
  p.port = port;
  return p;
}

std::string failureText(TestEngine& loop, asio::awaitable<std::shared_ptr<HttpResponse>> work) {
  try {
    loop.run(std::move(work));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

class HttpClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = std::make_shared<FixedSystemProxy>();
    SystemProxy::setInstance(system);
  }
  void TearDown() override { SystemProxy::setInstance(nullptr); }

  std::shared_ptr<ProxyServer> startProxy() {
    config.enableSystemProxy = false;
    config.port = 0;  // any free port: proxyPort is the one it got
    auto proxy = loop.call([this] { return loop.engine.makeServer(); });
    proxy->listeners->push_back(recorder);
    loop.run(proxy->start());
    proxyPort = proxy->server->port();
    return proxy;
  }

  TestEngine loop;
  Configuration& config = *loop.call([this] { return &loop.engine.configuration(); });
  std::shared_ptr<FixedSystemProxy> system;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  int proxyPort = 0;  // the port of the proxy startProxy() started
};

std::shared_ptr<HttpRequest> get(const std::string& url) { return std::make_shared<HttpRequest>(HttpMethod::get, url); }

}  // namespace

TEST_F(HttpClientsTest, DirectRequestGetsItsHostAndTheFirstResponse) {
  TestOrigin origin(loop, OriginMode::answer);
  std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/a?b=1";
  auto response = loop.run(HttpClients::proxyRequest(get(url), std::nullopt, std::chrono::seconds(5)));
  EXPECT_EQ(response->status.code, 200);
  // An origin gets the origin form, and the single request's connection ends with its answer.
  EXPECT_EQ(toString(*response->body), "GET /a?b=1 HTTP/1.1");
  ASSERT_EQ(origin.heads.size(), 1u);
  EXPECT_NE(origin.heads[0].find("Host: 127.0.0.1:" + std::to_string(origin.port())), std::string::npos);
  EXPECT_NE(origin.heads[0].find("Connection: close"), std::string::npos);
}

TEST_F(HttpClientsTest, ThroughTheLocalProxyTheRequestIsTunnelledAndCaptured) {
  TestOrigin origin(loop, OriginMode::answer);
  auto proxy = startProxy();
  std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/through";
  auto response = loop.run(HttpClients::proxyRequest(get(url), localProxy(proxyPort), std::chrono::seconds(5)));
  EXPECT_EQ(response->status.code, 200);
  EXPECT_EQ(recorder->urls, std::vector<std::string>{url});
  loop.run(proxy->stop());
}

TEST_F(HttpClientsTest, HttpsThroughTheLocalProxyTrustsTheApplicationsOwnRoot) {
  // The engine checks the origin against SSL_CERT_FILE; the origin's leaf comes from the same
  // authority, so both hops verify.
  loop.run(loop.call([this] { return &loop.engine.certificates(); })->initCAConfig());
  ::setenv("SSL_CERT_FILE", loop.call([this] { return loop.engine.certificates().certificatePath(); }).c_str(), 1);
  tls::resetClientContexts();
  TestOrigin origin(loop, OriginMode::answer, true);
  auto proxy = startProxy();
  std::string url = "https://localhost:" + std::to_string(origin.port()) + "/secure";
  auto response = loop.run(HttpClients::proxyRequest(get(url), localProxy(proxyPort), std::chrono::seconds(10)));
  EXPECT_EQ(toString(*response->body), "GET /secure HTTP/1.1");  // origin form inside TLS
  EXPECT_EQ(recorder->urls, std::vector<std::string>{url});

  // Directly, the application's own root is not trusted.
  ::unsetenv("SSL_CERT_FILE");
  tls::resetClientContexts();
  EXPECT_NE(failureText(loop, HttpClients::proxyRequest(get(url), std::nullopt, std::chrono::seconds(5),
                                                        HttpClients::Route::direct))
                .find("TLS handshake with localhost failed"),
            std::string::npos);
  loop.run(proxy->stop());
}

// The local proxy answers an origin it cannot reach with its own 502 and Proxy-Status: the
// client takes that as the failure it names, not as the origin's answer.
TEST_F(HttpClientsTest, ThroughTheLocalProxyADownOriginIsTheProxysFailure) {
  test::ClosedPort closed;
  auto proxy = startProxy();
  const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/down";
  std::string text =
      failureText(loop, HttpClients::proxyRequest(get(url), localProxy(proxyPort), std::chrono::seconds(10)));
  EXPECT_NE(toLowerAscii(text).find("refused"), std::string::npos) << text;
  loop.run(proxy->stop());
}

TEST_F(HttpClientsTest, ASecondConnectionToTheSameServerResumesItsSession) {
  loop.run(loop.call([this] { return &loop.engine.certificates(); })->initCAConfig());
  ::setenv("SSL_CERT_FILE", loop.call([this] { return loop.engine.certificates().certificatePath(); }).c_str(), 1);
  tls::resetClientContexts();
  TestOrigin origin(loop, OriginMode::answer, true);
  TestOrigin other(loop, OriginMode::answer, true);
  auto at = [](const TestOrigin& o) { return "https://localhost:" + std::to_string(o.port()) + "/r"; };
  for (int i = 0; i < 2; ++i) {
    loop.run(
        HttpClients::proxyRequest(get(at(origin)), std::nullopt, std::chrono::seconds(5), HttpClients::Route::direct));
  }
  loop.run(
      HttpClients::proxyRequest(get(at(other)), std::nullopt, std::chrono::seconds(5), HttpClients::Route::direct));
  ::unsetenv("SSL_CERT_FILE");
  tls::resetClientContexts();
  EXPECT_EQ(origin.resumed, (std::vector<bool>{false, true}));
  EXPECT_EQ(other.resumed, (std::vector<bool>{false})) << "a session is kept per server";
}

TEST_F(HttpClientsTest, SilenceTimesOutAndAClosedConnectionFailsAtOnce) {
  TestOrigin silent(loop, OriginMode::silent);
  TestOrigin hangUp(loop, OriginMode::hangUp);
  auto at = [](const TestOrigin& o) { return "http://127.0.0.1:" + std::to_string(o.port()) + "/"; };
  EXPECT_NE(failureText(loop, HttpClients::proxyRequest(get(at(silent)), std::nullopt, std::chrono::milliseconds(300)))
                .find("no response within 300 ms"),
            std::string::npos);
  EXPECT_NE(failureText(loop, HttpClients::proxyRequest(get(at(hangUp)), std::nullopt, std::chrono::seconds(15)))
                .find("Connection closed before a response arrived"),
            std::string::npos);
}

TEST_F(HttpClientsTest, RefusedTunnelNamesTheTargetAndTheAnswer) {
  tcp::acceptor upstream(loop.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int upstreamPort = upstream.local_endpoint().port();
  asio::co_spawn(
      loop.executor(),
      [&upstream]() -> asio::awaitable<void> {
        auto s = co_await upstream.async_accept(use_awaitable);
        asio::streambuf buf;
        co_await asio::async_read_until(s, buf, "\r\n\r\n", use_awaitable);
        std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
        co_await asio::async_write(s, asio::buffer(answer), use_awaitable);
      },
      asio::detached);
  std::string text = failureText(loop, HttpClients::proxyRequest(get("http://target.test:81/x"),
                                                                 localProxy(upstreamPort), std::chrono::seconds(5)));
  EXPECT_EQ(text.rfind("http://target.test:81 Proxy failed to establish tunnel (407 HttpResponse{status: 407", 0), 0u)
      << text;
}

TEST_F(HttpClientsTest, SystemProxyRouteFollowsTheSettingAndDirectIgnoresIt) {
  TestOrigin origin(loop, OriginMode::answer);
  auto proxy = startProxy();
  system->proxy = localProxy(proxyPort);
  std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/sys";
  loop.run(HttpClients::proxyRequest(get(url), std::nullopt, std::chrono::seconds(5)));
  EXPECT_EQ(recorder->urls.size(), 1u);  // went through the proxy the setting names
  loop.run(HttpClients::proxyRequest(get(url), std::nullopt, std::chrono::seconds(5), HttpClients::Route::direct));
  EXPECT_EQ(recorder->urls.size(), 1u);  // did not
  loop.run(proxy->stop());
}
