#include "network/proxy_server.h"

#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "network/bin/configuration.h"
#include "network/services/certificate_manager.h"
#include "network/services/system_proxy.h"
#include "support/test_engine.h"

using namespace lumiqo;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// Records what the engine asks of the system proxy instead of touching the desktop.
class RecordingSystemProxy final : public SystemProxy {
 public:
  std::vector<std::string> calls;
  asio::awaitable<void> applyProxy(std::string host, int port, bool ssl) override {
    calls.push_back("apply " + host + ":" + std::to_string(port) + (ssl ? " https" : " http"));
    co_return;
  }
  asio::awaitable<void> switchOff() override {
    calls.push_back("off");
    co_return;
  }
  asio::awaitable<void> writePassDomains(std::string) override {
    calls.push_back("bypass");
    co_return;
  }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }
};

class Recorder final : public EventListener {
 public:
  std::vector<std::string> seen;
  void onRequest(const std::shared_ptr<HttpRequest>& r) override { seen.push_back("req " + r->requestUrl()); }
  void onResponse(const std::shared_ptr<HttpResponse>& r) override {
    seen.push_back("resp " + std::to_string(r->status.code));
  }
};

// An origin that answers every request on a connection with a small fixed response.
asio::awaitable<void> serveOrigin(tcp::acceptor& acceptor) {
  for (;;) {
    std::error_code ec;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(
        acceptor.get_executor(),
        [s = std::move(socket)]() mutable -> asio::awaitable<void> {
          asio::streambuf buf;
          for (;;) {
            std::error_code e;
            co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::redirect_error(use_awaitable, e));
            if (e) co_return;
            buf.consume(buf.size());
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            co_await asio::async_write(s, asio::buffer(answer), asio::redirect_error(use_awaitable, e));
            if (e) co_return;
          }
        },
        asio::detached);
  }
}

asio::awaitable<std::string> ask(tcp::socket& s, int originPort, const std::string& path) {
  std::string req = "GET http://127.0.0.1:" + std::to_string(originPort) + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(originPort) + "\r\n\r\n";
  co_await asio::async_write(s, asio::buffer(req), use_awaitable);
  asio::streambuf buf;
  co_await asio::async_read_until(s, buf, "ok", use_awaitable);
  co_return std::string(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
}

class ProxyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system = std::make_shared<RecordingSystemProxy>();
    SystemProxy::setInstance(system);
    config.enableSystemProxy = false;
  }
  void TearDown() override { SystemProxy::setInstance(nullptr); }

  std::shared_ptr<ProxyServer> makeServer() {
    return loop.call([this] { return loop.engine.makeServer(); });
  }

  std::shared_ptr<RecordingSystemProxy> system;
  TestEngine loop;
  Configuration& config = *loop.call([this] { return &loop.engine.configuration(); });
};

}  // namespace

TEST_F(ProxyServerTest, StopBeforeAnyStartDoesNothing) {
  auto server = makeServer();
  ProxyServer& proxy = *server;
  config.enableSystemProxy = true;
  EXPECT_EQ(loop.run(proxy.stop()), nullptr);
  EXPECT_TRUE(system->calls.empty());
}

TEST_F(ProxyServerTest, StartOnABusyPortFailsAndKeepsTheServerItHad) {
  tcp::acceptor busy(loop.executor(), tcp::endpoint(asio::ip::address_v4::any(), 0));
  auto server = makeServer();
  ProxyServer& proxy = *server;
  config.port = busy.local_endpoint().port();
  EXPECT_THROW(loop.run(proxy.start()), std::exception);
  EXPECT_EQ(proxy.server, nullptr);

  config.port = 0;  // any free port
  auto first = loop.run(proxy.start());
  ASSERT_TRUE(first && first->running());
  config.port = busy.local_endpoint().port();
  EXPECT_THROW(loop.run(proxy.start()), std::exception);
  EXPECT_EQ(proxy.server, first);
  EXPECT_TRUE(proxy.running());
  loop.run(proxy.stop());
}

TEST_F(ProxyServerTest, SystemProxyFollowsTheSettingAndHandsOverToAnUpstream) {
  config.enableSystemProxy = true;
  config.port = 0;  // the system proxy is pointed at the port the server got
  config.enableSsl = true;
  auto server = makeServer();
  ProxyServer& proxy = *server;
  loop.run(proxy.start());
  loop.run([]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await t.async_wait(use_awaitable);
  }());
  ASSERT_FALSE(system->calls.empty());
  ASSERT_GT(proxy.server->port(), 0);
  EXPECT_EQ(system->calls.front(), "apply 127.0.0.1:" + std::to_string(proxy.server->port()) + " https");

  system->calls.clear();
  ProxyInfo upstream;
  upstream.enabled = true;
  upstream.host = "10.1.2.3";
  upstream.port = 3128;
  config.externalProxy = upstream;
  loop.run(proxy.stop());
  ASSERT_FALSE(system->calls.empty());
  EXPECT_EQ(system->calls.front(), "apply 10.1.2.3:3128 https");
  system->calls.clear();
  EXPECT_NE(loop.run(proxy.stop()), nullptr);  // a second stop does nothing more
  EXPECT_TRUE(system->calls.empty());
}

// A system proxy whose switch-off takes a while and can fail.
class SlowSystemProxy final : public SystemProxy {
 public:
  std::vector<std::string> calls;
  bool fail = false;
  asio::awaitable<void> applyProxy(std::string host, int port, bool) override {
    calls.push_back("apply " + host + ":" + std::to_string(port));
    co_return;
  }
  asio::awaitable<void> switchOff() override {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(30));
    co_await t.async_wait(use_awaitable);
    if (fail) throw std::runtime_error("gsettings is gone");
    calls.push_back("off done");
  }
  asio::awaitable<void> writePassDomains(std::string) override {
    calls.push_back("bypass");
    co_return;
  }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }
};

TEST_F(ProxyServerTest, RestoringTheSystemProxyIsWaitedForAndReportsItsFailure) {
  auto slow = std::make_shared<SlowSystemProxy>();
  SystemProxy::setInstance(slow);
  auto server = makeServer();
  ProxyServer& proxy = *server;
  // Whatever enableSystemProxy says, the call itself waits for the platform.
  loop.run(proxy.restoreSystemProxy());
  EXPECT_EQ(slow->calls, std::vector<std::string>{"off done"});

  ProxyInfo upstream;
  upstream.enabled = true;
  upstream.host = "127.0.0.9";
  upstream.port = 3128;
  config.externalProxy = upstream;
  slow->calls.clear();
  loop.run(proxy.restoreSystemProxy());
  EXPECT_EQ(slow->calls, (std::vector<std::string>{"apply 127.0.0.9:3128", "bypass"}));
  config.externalProxy->enabled = false;

  slow->fail = true;
  EXPECT_THROW(loop.run(proxy.restoreSystemProxy()), std::runtime_error);

  // A stop waits for the switch-off; a failed one is logged and the server stops all the same.
  config.enableSystemProxy = true;
  config.port = 0;
  loop.run(proxy.start());
  slow->fail = false;
  slow->calls.clear();
  loop.run(proxy.stop());
  EXPECT_FALSE(proxy.running());
  EXPECT_EQ(slow->calls.back(), "off done");
  loop.run(proxy.start());
  slow->fail = true;
  EXPECT_NO_THROW(loop.run(proxy.stop()));
  EXPECT_FALSE(proxy.running());
}

TEST_F(ProxyServerTest, StopKeepsEstablishedConnectionsAndLateListenersSeeThem) {
  tcp::acceptor origin(loop.executor(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  int originPort = origin.local_endpoint().port();
  asio::co_spawn(loop.executor(), serveOrigin(origin), asio::detached);
  config.port = 0;
  auto server = makeServer();
  ProxyServer& proxy = *server;
  loop.run(proxy.start());
  const auto port = static_cast<unsigned short>(proxy.server->port());

  tcp::socket client(loop.executor());
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  EXPECT_NE(loop.run(ask(client, originPort, "/before")).find("200 OK"), std::string::npos);

  auto late = std::make_shared<Recorder>();
  proxy.listeners->push_back(late);  // after the connection was accepted
  loop.run(proxy.stop());
  EXPECT_FALSE(proxy.running());
  EXPECT_NE(loop.run(ask(client, originPort, "/after")).find("200 OK"), std::string::npos);
  ASSERT_EQ(late->seen.size(), 2u);
  EXPECT_EQ(late->seen[0], "req http://127.0.0.1:" + std::to_string(originPort) + "/after");
  EXPECT_EQ(late->seen[1], "resp 200");

  tcp::socket refused(loop.executor());
  std::error_code ec;
  refused.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_TRUE(ec);
  loop.call([&] { origin.close(); });
}

TEST(CombinedEventListener, ChangingTheListDuringAReportFailsClearly) {
  auto list = std::make_shared<ListenerList>();
  struct Adder final : EventListener {
    std::shared_ptr<ListenerList> list;
    void onRequest(const std::shared_ptr<HttpRequest>&) override { list->push_back(std::make_shared<Recorder>()); }
    void onResponse(const std::shared_ptr<HttpResponse>&) override {}
  };
  auto adder = std::make_shared<Adder>();
  adder->list = list;
  auto after = std::make_shared<Recorder>();
  list->push_back(adder);
  list->push_back(after);
  CombinedEventListener combined(list);
  EXPECT_THROW(combined.onRequest(std::make_shared<HttpRequest>(HttpMethod::get, "http://x/")),
               ConcurrentModificationError);
  EXPECT_TRUE(after->seen.empty());
  combined.onResponse(std::make_shared<HttpResponse>(HttpStatus::valueOf(200)));
  EXPECT_EQ(after->seen.size(), 1u);
}
