// The Windows system proxy: its registry commands and what it reads back.
#include "network/services/system_proxy.h"

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "network/util/file_util.h"
#include "network/bin/configuration.h"
#include "platform/process.h"
#include "support/recording_runner.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using platform::Command;
using platform::ProcessResult;

#include "network/services/system_proxy_support.h"

using system_proxy_test::settle;

namespace {

const std::string kKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

struct WindowsFixture {
  std::shared_ptr<RecordingRunner> runner;
  std::vector<std::pair<std::string, std::string>> setProxyCalls;

  explicit WindowsFixture(RecordingRunner::Answer answer = nullptr)
      : runner(std::make_shared<RecordingRunner>(std::move(answer))) {
    SystemProxy::setInstance(std::make_shared<WindowsSystemProxy>(
        runner,
        [this](const std::string& address, const std::string& type) { setProxyCalls.emplace_back(address, type); }));
  }
  ~WindowsFixture() { SystemProxy::setInstance(nullptr); }
};

TEST(WindowsSystemProxy, CommandsCarryTheExactArgumentLists) {
  {
    WindowsFixture f;
    settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com;192.168.0.*;<local>"));
    EXPECT_EQ(f.setProxyCalls, (decltype(f.setProxyCalls){{"127.0.0.1:9099", "https"}}));
    EXPECT_EQ(
        f.runner->commands,
        (std::vector<Command>{
            {"reg", {"add", kKey, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", "a.com;192.168.0.*;<local>", "/f"}}}));
  }
  {
    WindowsFixture f;
    settle(SystemProxy::setSystemProxyEnable(9099, false, true, "x"));
    EXPECT_TRUE(f.setProxyCalls.empty());
    EXPECT_EQ(f.runner->commands,
              (std::vector<Command>{{"reg", {"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/f", "/d", "0"}}}));
  }
  {
    WindowsFixture f;
    settle(SystemProxy::setSystemProxyEnable(8080, true, false, ""));
    EXPECT_EQ(f.setProxyCalls, (decltype(f.setProxyCalls){{"127.0.0.1:8080", "http"}}));
  }
}

TEST(WindowsSystemProxy, HandOverUsesTheUpstreamHostOrSwitchesOffWithoutAPort) {
  ProxyInfo upstream;
  upstream.enabled = true;
  upstream.host = "10.0.0.5";
  upstream.port = 7890;
  {
    WindowsFixture f;
    settle(SystemProxy::handOverTo(upstream, false, "b"));
    EXPECT_EQ(f.setProxyCalls, (decltype(f.setProxyCalls){{"10.0.0.5:7890", "http"}}));
    ASSERT_EQ(f.runner->commands.size(), 1u);
    EXPECT_EQ(f.runner->commands[0].args[3], "ProxyOverride");
  }
  {
    WindowsFixture f;
    upstream.port.reset();
    settle(SystemProxy::handOverTo(upstream, false, "b"));
    EXPECT_TRUE(f.setProxyCalls.empty());
    ASSERT_EQ(f.runner->commands.size(), 1u);
    EXPECT_EQ(f.runner->commands[0], WindowsSystemProxy::switchOffCommand());
  }
}

TEST(WindowsSystemProxy, ReadsTheProxyThatIsOn) {
  auto answer = [](std::string enable, std::string server) {
    return [=](const Command& c) {
      return ProcessResult{0, c.args.back() == "ProxyEnable" ? enable : server, "", false};
    };
  };
  const std::string on =
      "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
      "    ProxyEnable    REG_DWORD    0x1\r\n\r\n";
  const std::string server = "\r\nHKEY_CURRENT_USER\\...\r\n    ProxyServer    REG_SZ    127.0.0.1:7890\r\n\r\n";
  {
    WindowsFixture f(answer(on, server));
    auto proxy = settle(SystemProxy::getSystemProxy());
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->enabled);
    EXPECT_TRUE(proxy->capturePacket);
    EXPECT_EQ(proxy->host, "127.0.0.1");
    EXPECT_EQ(proxy->port, 7890);
    EXPECT_FALSE(proxy->username);
    EXPECT_EQ(f.runner->commands, (std::vector<Command>{{"reg", {"query", kKey, "/v", "ProxyEnable"}},
                                                        {"reg", {"query", kKey, "/v", "ProxyServer"}}}));
  }
  {
    // No ProxyEnable value at all means no system proxy, not an error.
    WindowsFixture f(answer("ERROR: The system was unable to find the specified registry key or value.\r\n", server));
    EXPECT_FALSE(settle(SystemProxy::getSystemProxy()));
    EXPECT_EQ(f.runner->commands.size(), 1u);
  }
}

TEST(WindowsSystemProxy, ParsesRegQueryOutput) {
  struct EnableCase {
    const char* output;
    std::optional<bool> on;
  };
  const EnableCase enableCases[] = {
      {"    ProxyEnable    REG_DWORD    0x1\r\n", true},
      {"    ProxyEnable    REG_DWORD    0x0\r\n", false},
      {"ProxyEnable REG_DWORD 0x1", true},             // no indentation, single blanks
      {"\tProxyEnable\tREG_DWORD\t0x1   \r\n", true},  // tabs and trailing blanks
      {"\r\nHKCU\\x\r\n    ProxyEnable    REG_DWORD    0x0\r\n    ProxyEnable    REG_DWORD    0x1\r\n", false},
      {"    ProxyEnable    REG_DWORD\r\n", false},  // no value after the type
      {"    ProxyEnable    REG_DWORD    zzz\r\n", false},
      {"HKCU\\x\n    ProxyEnable    REG_DWORD    0x1\n", true},  // bare line feeds
      {"", std::nullopt},
      {"ERROR: value not found\r\n", std::nullopt},
  };
  for (const auto& c : enableCases) {
    EXPECT_EQ(WindowsSystemProxy::parseProxyEnable(c.output), c.on) << c.output;
  }

  struct ServerCase {
    const char* output;
    const char* host;  // nullptr: none
    int port;
  };
  const ServerCase serverCases[] = {
      {"    ProxyServer    REG_SZ    127.0.0.1:7890\r\n", "127.0.0.1", 7890},
      {"    ProxyServer    REG_SZ    http://127.0.0.1:7890\r\n", "127.0.0.1", 7890},
      {"    ProxyServer    REG_SZ    https://127.0.0.1:7890\r\n", "127.0.0.1", 7890},
      {"ProxyServer REG_SZ proxy.lan:3128", "proxy.lan", 3128},
      {"\r\nHKCU\\x\r\n\tProxyServer\tREG_SZ\t10.1.1.1:80\t\r\n", "10.1.1.1", 80},
      {"    ProxyServer    REG_SZ\r\n", nullptr, 0},               // empty value
      {"    ProxyServer    REG_SZ    127.0.0.1\r\n", nullptr, 0},  // no port
      {"    ProxyServer    REG_SZ    127.0.0.1:abc\r\n", nullptr, 0},
      {"    ProxyServer    REG_SZ    127.0.0.1:99999\r\n", nullptr, 0},
      {"    ProxyServer    REG_SZ    http=1.2.3.4:80;https=1.2.3.4:443\r\n", nullptr, 0},
      {"    ProxyServer    REG_SZ    [::1]:8080\r\n", nullptr, 0},
      {"ERROR: value not found\r\n", nullptr, 0},
  };
  for (const auto& c : serverCases) {
    auto info = WindowsSystemProxy::parseProxyServer(c.output);
    if (c.host == nullptr) {
      EXPECT_FALSE(info) << c.output;
      continue;
    }
    ASSERT_TRUE(info) << c.output;
    EXPECT_EQ(info->host, c.host) << c.output;
    EXPECT_EQ(info->port, c.port) << c.output;
  }
}

}  // namespace
