#include "network/services/system_proxy.h"

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "network/bin/configuration.h"
#include "platform/process.h"
#include "support/recording_runner.h"
#include "support/loop.h"
#include "support/temp_dir.h"

using namespace lumiqo;
using platform::Command;
using platform::ProcessResult;

namespace {

// Runs the call and then everything it started without waiting for.
template <typename T>
T settle(asio::awaitable<T> work) {
  TestLoop loop;
  auto drain = [&] {
    loop.io.restart();
    loop.io.run();
  };
  if constexpr (std::is_void_v<T>) {
    loop.run(std::move(work));
    drain();
  } else {
    T result = loop.run(std::move(work));
    drain();
    return result;
  }
}

const std::string kKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

struct WindowsFixture {
  std::shared_ptr<RecordingRunner> runner;
  std::vector<std::pair<std::string, std::string>> setProxyCalls;

  explicit WindowsFixture(RecordingRunner::Answer answer = nullptr)
      : runner(std::make_shared<RecordingRunner>(std::move(answer))) {
    SystemProxy::setInstance(std::make_shared<WindowsSystemProxy>(
        runner, [this](const std::string& address, const std::string& type) { setProxyCalls.emplace_back(address, type); }));
  }
  ~WindowsFixture() { SystemProxy::setInstance(nullptr); }
};

TEST(WindowsSystemProxy, CommandsCarryTheExactArgumentLists) {
  {
    WindowsFixture f;
    settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com;192.168.0.*;<local>"));
    EXPECT_EQ(f.setProxyCalls, (decltype(f.setProxyCalls){{"127.0.0.1:9099", "https"}}));
    EXPECT_EQ(f.runner->commands,
              (std::vector<Command>{{"reg", {"add", kKey, "/v", "ProxyOverride", "/t", "REG_SZ", "/d",
                                             "a.com;192.168.0.*;<local>", "/f"}}}));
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
  const std::string on = "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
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
      {"ProxyEnable REG_DWORD 0x1", true},                       // no indentation, single blanks
      {"\tProxyEnable\tREG_DWORD\t0x1   \r\n", true},              // tabs and trailing blanks
      {"\r\nHKCU\\x\r\n    ProxyEnable    REG_DWORD    0x0\r\n    ProxyEnable    REG_DWORD    0x1\r\n", false},
      {"    ProxyEnable    REG_DWORD\r\n", false},                 // no value after the type
      {"    ProxyEnable    REG_DWORD    zzz\r\n", false},
      {"HKCU\\x\n    ProxyEnable    REG_DWORD    0x1\n", true},    // bare line feeds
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
      {"    ProxyServer    REG_SZ\r\n", nullptr, 0},                          // empty value
      {"    ProxyServer    REG_SZ    127.0.0.1\r\n", nullptr, 0},             // no port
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

TEST(GnomeSystemProxy, BypassListBecomesIgnoreHosts) {
  EXPECT_EQ(GnomeSystemProxy::ignoreHosts(Configuration::kDefaultPassDomains),
            (std::vector<std::string>{"192.168.0.0/24", "10.0.0.0/24", "172.16.0.0/24", "127.0.0.1", "localhost", "*.local"}));
  EXPECT_EQ(GnomeSystemProxy::ignoreHosts(" 10.* ; 10.1.*.* ;;*;1.2.3.4;300.1.*;a.*;1.*.3.*"),
            (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/16", "*", "1.2.3.4", "300.1.*", "a.*", "1.*.3.*"}));
  EXPECT_TRUE(GnomeSystemProxy::ignoreHosts("").empty());
}

TEST(GnomeSystemProxy, QuotesAndReadsGVariantText) {
  const std::vector<std::string> items = {"plain", "it's", "back\\slash", "\"double\""};
  std::string quoted = GnomeSystemProxy::quoteArray(items);
  EXPECT_EQ(GnomeSystemProxy::parseStringArray(quoted), items);
  EXPECT_EQ(GnomeSystemProxy::quoteArray({}), "@as []");
  EXPECT_EQ(GnomeSystemProxy::parseStringArray("@as []"), std::vector<std::string>{});
  EXPECT_EQ(GnomeSystemProxy::parseStringArray(R"(['a', "b'c"])"), (std::vector<std::string>{"a", "b'c"}));
  EXPECT_EQ(GnomeSystemProxy::parseString("'127.0.0.1'\n"), "127.0.0.1");
  for (const char* bad : {"['a'", "'a", "a", "['a' 'b']", "'a' x"}) {
    EXPECT_FALSE(GnomeSystemProxy::parseStringArray(bad)) << bad;
    EXPECT_FALSE(GnomeSystemProxy::parseString(bad)) << bad;
  }
}

TEST(GnomeSystemProxy, DoesNothingWhereTheSettingsAreMissing) {
  auto runner = std::make_shared<RecordingRunner>(
      [](const Command&) { return ProcessResult{1, "", "No such schema \xe2\x80\x9corg.gnome.system.proxy\xe2\x80\x9d", false}; });
  GnomeSystemProxy proxy(runner);
  settle(proxy.applyProxy("127.0.0.1", 9099, true));
  settle(proxy.switchOff());
  EXPECT_FALSE(settle(proxy.currentProxy()));
  EXPECT_EQ(runner->commands.size(), 1u) << "only the one probe";
}

// A system proxy whose writes take a while, as the gsettings runs behind them do: it notes
// whether two writes ever ran at once and what the mode ends as.
class SlowProxy : public SystemProxy {
 public:
  std::string mode = "none";
  bool overlapped = false;
  std::vector<std::string> writes;

  asio::awaitable<void> applyProxy(std::string, int, bool) override { co_await write("on", 30, "manual"); }
  asio::awaitable<void> switchOff() override { co_await write("off", 5, "none"); }
  asio::awaitable<void> writePassDomains(std::string) override { co_await write("bypass", 20, std::nullopt); }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override { co_return std::nullopt; }

 private:
  // The mode is stored at the end, as the last of a write's commands.
  asio::awaitable<void> write(std::string what, int ms, std::optional<std::string> newMode) {
    if (++running_ > 1) overlapped = true;
    writes.push_back(what);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
    co_await timer.async_wait(asio::use_awaitable);
    if (newMode) mode = *newMode;
    --running_;
  }
  int running_ = 0;
};

// The engine starts switching the system proxy on without waiting for it; a stop that comes
// while that is still writing (the proxy itself, or the bypass list after it) must switch the
// proxy off after it, not under it.
TEST(SystemProxy, AStopSwitchesOffAfterTheSwitchOnThatIsStillWriting) {
  struct Case {
    const char* when;
    int stopAfterMs;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"while the proxy is written", 0, {"on", "off", "bypass"}},
      {"while the bypass list is written", 40, {"on", "bypass", "off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    auto proxy = std::make_shared<SlowProxy>();
    SystemProxy::setInstance(proxy);
    settle([](int stopAfterMs) -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex, SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"), asio::detached);
      co_await asio::post(ex, asio::use_awaitable);  // the switch-on has begun
      asio::steady_timer timer(ex, std::chrono::milliseconds(stopAfterMs));
      co_await timer.async_wait(asio::use_awaitable);
      co_await SystemProxy::restore(std::nullopt, true, "a.com");
    }(c.stopAfterMs));
    EXPECT_FALSE(proxy->overlapped);
    EXPECT_EQ(proxy->writes, c.writes);
    EXPECT_EQ(proxy->mode, "none");
    EXPECT_EQ(SystemProxy::operationsRunning(), 0u);
    SystemProxy::setInstance(nullptr);
  }
}

// A real gsettings in a throw-away keyfile store: the desktop's own settings are never touched.
TEST(GnomeSystemProxy, RoundTripThroughGsettings) {
  TempDir tmp;
  platform::ProcessOptions options;
  options.environment = {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", tmp.path().string()}};
  try {
    auto probe = platform::runProcess("gsettings", {"get", "org.gnome.system.proxy", "mode"}, options);
    if (probe.exitCode != 0) GTEST_SKIP() << "no GNOME proxy schema: " << probe.err;
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no gsettings: " << e.what();
  }
  auto runner = std::make_shared<platform::ProcessCommandRunner>(options);
  SystemProxy::setInstance(std::make_shared<GnomeSystemProxy>(runner));
  auto get = [&](const char* schema, const char* key) {
    return trim(platform::runProcess("gsettings", {"get", schema, key}, options).out);
  };

  settle(SystemProxy::setSystemProxyEnable(9099, true, true, Configuration::kDefaultPassDomains));
  auto current = settle(SystemProxy::getSystemProxy());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->host, "127.0.0.1");
  EXPECT_EQ(current->port, 9099);
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(get("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  EXPECT_EQ(get("org.gnome.system.proxy.https", "port"), "9099");
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"),
            "['192.168.0.0/24', '10.0.0.0/24', '172.16.0.0/24', '127.0.0.1', 'localhost', '*.local']");
  EXPECT_TRUE(std::filesystem::exists(tmp / "glib-2.0/settings/keyfile"));

  settle(SystemProxy::setProxyPassDomains("it's;<local>"));
  EXPECT_EQ(get("org.gnome.system.proxy", "ignore-hosts"), R"(["it's"])");

  settle(SystemProxy::setSystemProxyEnable(9099, false, true, ""));
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_FALSE(settle(SystemProxy::getSystemProxy()));
  SystemProxy::setInstance(nullptr);
}

}  // namespace
