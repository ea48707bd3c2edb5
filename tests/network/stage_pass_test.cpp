// Requests pass the stages by while no rule, mapping or script is switched on; one switched on
// while a connection is open applies to that connection's next request.
#include <asio/detached.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/components/manager/hosts_manager.h"
#include "network/components/manager/request_block_manager.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/server.h"
#include "support/test_engine.h"

using namespace lumiqo;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// An origin on the engine's control loop that answers every request "ok" and keeps the heads.
struct HeadOrigin {
  explicit HeadOrigin(const asio::any_io_executor& ex)
      : acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  void start() { asio::co_spawn(acceptor.get_executor(), serve(), asio::detached); }
  asio::awaitable<void> serve() {
    for (;;) {
      std::error_code ec;
      auto socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(
          acceptor.get_executor(),
          [this, s = std::move(socket)]() mutable -> asio::awaitable<void> {
            asio::streambuf buf;
            for (;;) {
              std::error_code e;
              std::size_t n =
                  co_await asio::async_read_until(s, buf, "\r\n\r\n", asio::redirect_error(use_awaitable, e));
              if (e) co_return;
              {
                std::lock_guard<std::mutex> lock(mutex);
                seen.emplace_back(asio::buffers_begin(buf.data()),
                                  asio::buffers_begin(buf.data()) + static_cast<long>(n));
              }
              buf.consume(n);
              std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
              co_await asio::async_write(s, asio::buffer(answer), asio::redirect_error(use_awaitable, e));
              if (e) co_return;
            }
          },
          asio::detached);
    }
  }
  int port() const { return acceptor.local_endpoint().port(); }
  tcp::acceptor acceptor;
  std::mutex mutex;
  std::vector<std::string> seen;
};

// One keep-alive client connection to the proxy; "" for an answer when the proxy closed it.
struct ProxyClient {
  explicit ProxyClient(int port) : socket(io) {
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  std::string get(const std::string& host, int port, const std::string& path) {
    std::string authority = host + ":" + std::to_string(port);
    std::string request = "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    std::error_code ec;
    asio::read_until(socket, buf, "ok", ec);
    if (ec) return "";
    std::string answer(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    buf.consume(buf.size());
    return answer;
  }
  asio::io_context io;
  tcp::socket socket;
  asio::streambuf buf;
};

struct SwitchOnCase {
  const char* name;
  // Switches something on while the client's connection is open (on the control loop).
  std::function<void(TestEngine&)> switchOn;
  // The second request's host ("127.0.0.1" unless the case maps another).
  std::string secondHost;
  // What the answer to the second request and the origin's heads show.
  std::function<void(const std::string& answer, const std::vector<std::string>& heads)> check;
};

bool anyHeadHas(const std::vector<std::string>& heads, const std::string& text) {
  for (const auto& h : heads) {
    if (h.find(text) != std::string::npos) return true;
  }
  return false;
}

void PrintTo(const SwitchOnCase& c, std::ostream* out) { *out << c.name; }

class StagePass : public ::testing::TestWithParam<SwitchOnCase> {};

TEST_P(StagePass, SomethingSwitchedOnAppliesToTheNextRequestOnAnOpenConnection) {
  const SwitchOnCase& c = GetParam();
  TestEngine loop;
  Configuration& config = *loop.call([&] { return &loop.engine.configuration(); });
  config.enableSystemProxy = false;
  config.port = 0;  // the server reports the port it got
  HeadOrigin origin(loop.executor());
  origin.start();
  auto server = loop.call([&] { return loop.engine.makeServer(); });
  int port = loop.run(server->start())->port();
  ASSERT_GT(port, 0);

  ProxyClient client(port);
  EXPECT_NE(client.get("127.0.0.1", origin.port(), "/one").find("200 OK"), std::string::npos);
  c.switchOn(loop);
  std::string answer = client.get(c.secondHost, origin.port(), "/two");
  c.check(answer, origin.heads());
  EXPECT_FALSE(anyHeadHas({origin.heads().front()}, "X-Stage")) << "the first request passed the stages by";

  loop.run(server->stop());
  loop.call([&] { origin.acceptor.close(); });
}

INSTANTIATE_TEST_SUITE_P(
    Stores, StagePass,
    ::testing::Values(
        SwitchOnCase{"rewrite",
                     [](TestEngine& loop) {
                       loop.call([&] {
                         auto rule = std::make_shared<RequestRewriteRule>(RuleType::requestUpdate, "/two");
                         loop.engine.rewrites().addRule(
                             rule,
                             {RewriteItem(RewriteType::addHeader, true, Json{{"key", "X-Stage"}, {"value", "rule"}})});
                       });
                     },
                     "127.0.0.1",
                     [](const std::string& answer, const std::vector<std::string>& heads) {
                       EXPECT_NE(answer.find("200 OK"), std::string::npos);
                       EXPECT_TRUE(anyHeadHas(heads, "X-Stage: rule")) << "the rule changed the second request";
                     }},
        SwitchOnCase{"block",
                     [](TestEngine& loop) {
                       loop.call([&] {
                         loop.engine.blocks().list.push_back(
                             RequestBlockItem(true, "http://127.0.0.1:*/two", BlockType::blockRequest));
                       });
                     },
                     "127.0.0.1",
                     [](const std::string& answer, const std::vector<std::string>& heads) {
                       EXPECT_EQ(answer, "") << "a blocked request closes the connection";
                       EXPECT_FALSE(anyHeadHas(heads, "/two")) << "the origin never saw it";
                     }},
        SwitchOnCase{"hosts",
                     [](TestEngine& loop) {
                       loop.call([&] {
                         loop.engine.hosts().list.push_back(HostsItem::fromJson(
                             Json{{"enabled", true}, {"host", "mapped.stage.test"}, {"toAddress", "127.0.0.1"}}));
                       });
                     },
                     "mapped.stage.test",
                     [](const std::string& answer, const std::vector<std::string>& heads) {
                       EXPECT_NE(answer.find("200 OK"), std::string::npos) << "the mapping connected the new name";
                       EXPECT_TRUE(anyHeadHas(heads, "Host: mapped.stage.test"));
                     }},
        SwitchOnCase{"script",
                     [](TestEngine& loop) {
                       loop.run([](TestEngine& l) -> asio::awaitable<void> {
                         auto scripts = co_await l.engine.scripts();
                         scripts->addScript(std::make_shared<ScriptItem>(true, "stage", "/two"),
                                            "function onRequest(c, r) { r.headers['X-Stage'] = 'script'; return r; }\n"
                                            "function onResponse(c, q, r) { return r; }");
                       }(loop));
                     },
                     "127.0.0.1",
                     [](const std::string& answer, const std::vector<std::string>& heads) {
                       EXPECT_NE(answer.find("200 OK"), std::string::npos);
                       EXPECT_TRUE(anyHeadHas(heads, "X-Stage: script")) << "the script changed the second request";
                     }}),
    [](const ::testing::TestParamInfo<SwitchOnCase>& info) { return std::string(info.param.name); });

}  // namespace
