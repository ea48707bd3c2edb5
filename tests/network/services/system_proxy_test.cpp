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

TEST(GnomeSystemProxy, BypassListBecomesIgnoreHosts) {
  EXPECT_EQ(GnomeSystemProxy::ignoreHosts(Configuration::kDefaultPassDomains),
            (std::vector<std::string>{"192.168.0.0/24", "10.0.0.0/24", "172.16.0.0/24", "127.0.0.1", "localhost",
                                      "*.local"}));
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

TEST(GnomeSystemProxy, RefusesToSwitchOnAndLeavesTheRestAloneWhereTheSettingsAreMissing) {
  auto runner = std::make_shared<RecordingRunner>([](const Command&) {
    return ProcessResult{1, "", "No such schema \xe2\x80\x9corg.gnome.system.proxy\xe2\x80\x9d", false};
  });
  GnomeSystemProxy proxy(runner);
  EXPECT_THROW(settle(proxy.applyProxy("127.0.0.1", 9099, true)), SystemProxyUnavailable);
  EXPECT_THROW(settle(proxy.snapshot()), SystemProxyUnavailable);
  settle(proxy.switchOff());
  EXPECT_FALSE(settle(proxy.currentProxy()));
  EXPECT_EQ(runner->commands.size(), 1u) << "only the one probe";
}

// gsettings that takes every value but stores none (a read-only store): the switch fails.
TEST(GnomeSystemProxy, AValueThatDoesNotReadBackIsAFailure) {
  auto runner = std::make_shared<RecordingRunner>([](const Command& c) {
    if (c.args[0] == "get" && c.args[2] == "mode") return ProcessResult{0, "'none'\n", "", false};
    return ProcessResult{0, c.args[0] == "get" ? "''\n" : "", "", false};
  });
  GnomeSystemProxy proxy(runner);
  try {
    settle(proxy.applyProxy("127.0.0.1", 9099, true));
    ADD_FAILURE() << "the switch did not fail";
  } catch (const SystemProxyUnavailable&) {
    ADD_FAILURE() << "a failure, not a missing back end";
  } catch (const std::runtime_error&) {
  }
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

// A user behind a company proxy: what gsettings holds after a switch and a stop is theirs again.
TEST(GnomeSystemProxy, PutsTheUsersCompanyProxyBackThroughGsettings) {
  TempDir tmp;
  platform::ProcessOptions options;
  options.environment = {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", tmp.path().string()}};
  try {
    auto probe = platform::runProcess("gsettings", {"get", "org.gnome.system.proxy", "mode"}, options);
    if (probe.exitCode != 0) GTEST_SKIP() << "no GNOME proxy schema: " << probe.err;
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no gsettings: " << e.what();
  }
  auto gs = [&](std::vector<std::string> args) { return trim(platform::runProcess("gsettings", args, options).out); };
  gs({"set", "org.gnome.system.proxy.http", "host", "10.9.9.9"});
  gs({"set", "org.gnome.system.proxy.http", "port", "3128"});
  gs({"set", "org.gnome.system.proxy.https", "host", "10.9.9.9"});
  gs({"set", "org.gnome.system.proxy.https", "port", "3128"});
  gs({"set", "org.gnome.system.proxy", "ignore-hosts", "['localhost', '*.corp.example']"});
  gs({"set", "org.gnome.system.proxy", "mode", "manual"});
  const std::vector<std::pair<const char*, const char*>> keys = {
      {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy", "ignore-hosts"},
      {"org.gnome.system.proxy.http", "host"},  {"org.gnome.system.proxy.http", "port"},
      {"org.gnome.system.proxy.https", "host"}, {"org.gnome.system.proxy.https", "port"}};
  std::vector<std::string> before;
  for (const auto& [schema, key] : keys) before.push_back(gs({"get", schema, key}));

  SystemProxy::setInstance(
      std::make_shared<GnomeSystemProxy>(std::make_shared<platform::ProcessCommandRunner>(options)));
  SystemProxy::setSavedFile(tmp / "settings" / "systemProxy.saved");
  settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"));
  EXPECT_EQ(gs({"get", "org.gnome.system.proxy.http", "host"}), "'127.0.0.1'");
  EXPECT_EQ(gs({"get", "org.gnome.system.proxy", "ignore-hosts"}), "['a.com']");
  settle(SystemProxy::restore(std::nullopt, true, "a.com"));
  std::vector<std::string> after;
  for (const auto& [schema, key] : keys) after.push_back(gs({"get", schema, key}));
  EXPECT_EQ(after, before);
  EXPECT_EQ(before[0], "'manual'");
  EXPECT_EQ(before[1], "['localhost', '*.corp.example']");
  EXPECT_FALSE(std::filesystem::exists(tmp / "settings" / "systemProxy.saved"));
  SystemProxy::setSavedFile({});
  SystemProxy::setInstance(nullptr);
}

// ---- the user's own settings put back ----

// A back end that keeps its settings in memory: what a switch-on overwrites, what a switch back
// writes, and a put-back that can be made to fail.
class MemoryProxy : public SystemProxy {
 public:
  std::string name = "memory";
  std::string mode = "manual";
  std::string host = "10.9.9.9";
  int port = 3128;
  std::string bypass = "localhost;*.corp.example";
  bool failPutBack = false;
  int putBacks = 0;

  asio::awaitable<void> applyProxy(std::string h, int p, bool) override {
    host = std::move(h);
    port = p;
    mode = "manual";
    co_return;
  }
  asio::awaitable<void> switchOff() override {
    mode = "none";
    co_return;
  }
  asio::awaitable<void> writePassDomains(std::string passDomains) override {
    bypass = std::move(passDomains);
    co_return;
  }
  asio::awaitable<std::optional<ProxyInfo>> currentProxy() override {
    if (mode != "manual") co_return std::nullopt;
    ProxyInfo info;
    info.host = host;
    info.port = port;
    co_return info;
  }
  std::string backEnd() const override { return name; }
  asio::awaitable<std::optional<nlohmann::json>> snapshot() override {
    co_return nlohmann::json{{"backEnd", name},
                             {"values", {{"mode", mode}, {"host", host}, {"port", port}, {"bypass", bypass}}}};
  }
  asio::awaitable<bool> putBack(const nlohmann::json& saved) override {
    if (saved.value("backEnd", "") != name) co_return false;
    if (failPutBack) throw std::runtime_error("the store is locked");
    ++putBacks;
    const auto& v = saved["values"];
    mode = v["mode"];
    host = v["host"];
    port = v["port"];
    bypass = v["bypass"];
    co_return true;
  }
  std::string state() const { return mode + " " + host + ":" + std::to_string(port) + " " + bypass; }
};

// The saved file in a throw-away folder, the back end and the observer's reports.
struct SavedFixture {
  TempDir dir;
  std::filesystem::path saved = dir / "settings" / "systemProxy.saved";
  std::shared_ptr<MemoryProxy> proxy = std::make_shared<MemoryProxy>();
  std::vector<SystemProxyReport> reports;

  SavedFixture() {
    SystemProxy::setInstance(proxy);
    SystemProxy::setSavedFile(saved);
    SystemProxy::setObserver([this](const SystemProxyReport& r) { reports.push_back(r); });
  }
  ~SavedFixture() {
    SystemProxy::setObserver(nullptr);
    SystemProxy::setSavedFile({});
    SystemProxy::setInstance(nullptr);
  }
  nlohmann::json savedJson() const { return nlohmann::json::parse(files::readText(saved).value_or("")); }
};

TEST(SystemProxySaved, TheUsersOwnProxyIsSavedBeforeTheSwitchAndPutBackByEveryWayBack) {
  const std::string users = "manual 10.9.9.9:3128 localhost;*.corp.example";
  struct Way {
    const char* name;
    std::function<asio::awaitable<void>()> back;
  };
  ProxyInfo upstream;
  upstream.enabled = true;
  upstream.host = "10.0.0.5";
  upstream.port = 7890;
  const std::vector<Way> ways = {
      {"a stop or Repair Network", [] { return SystemProxy::restore(std::nullopt, true, "a.com"); }},
      {"a stop with an upstream proxy", [upstream] { return SystemProxy::restore(upstream, true, "a.com"); }},
      {"a switch-off", [] { return SystemProxy::setSystemProxyEnable(9099, false, true, "a.com"); }},
      {"a hand-over", [upstream] { return SystemProxy::handOverTo(upstream, true, "a.com"); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    SavedFixture f;
    settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"));
    EXPECT_EQ(f.proxy->state(), "manual 127.0.0.1:9099 a.com");
    ASSERT_TRUE(std::filesystem::exists(f.saved));
    EXPECT_EQ(std::filesystem::status(f.saved).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(f.savedJson()["values"]["host"], "10.9.9.9");

    settle(way.back());
    EXPECT_EQ(f.proxy->state(), users) << "the saved settings win over the upstream proxy and over off";
    EXPECT_FALSE(std::filesystem::exists(f.saved));
  }
}

TEST(SystemProxySaved, WhatARunThatDidNotSwitchBackLeftIsWhatGoesBack) {
  struct Case {
    const char* name;
    bool fileLeft;         // the last run saved the user's settings and did not put them back
    std::string leftMode;  // what the system proxy is at this start
    int leftPort;
    std::string after;  // what the stop leaves
  };
  const std::vector<Case> cases = {
      // The file holds the user's settings; the system proxy still points at this proxy.
      {"a file left by a crash", true, "manual", 9099, "manual 10.9.9.9:3128 localhost;*.corp.example"},
      // No file (an older version crashed): settings that point at this proxy give "no proxy".
      {"no file, the proxy pointing here", false, "manual", 9099, "none 127.0.0.1:9099 a.com"},
      // No file and another proxy on: it is the user's.
      {"no file, another proxy", false, "manual", 8888, "manual 127.0.0.1:8888 a.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavedFixture f;
    if (c.fileLeft) {
      settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"));  // the run that crashed
    }
    f.proxy->mode = c.leftMode;
    f.proxy->host = "127.0.0.1";
    f.proxy->port = c.leftPort;
    f.proxy->bypass = "a.com";
    settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"));
    settle(SystemProxy::restore(std::nullopt, true, "a.com"));
    EXPECT_EQ(f.proxy->state(), c.after);
    EXPECT_FALSE(std::filesystem::exists(f.saved));
  }
}

TEST(SystemProxySaved, AFailedPutBackKeepsTheFileAndIsReportedAndAnotherBackEndsFileIsKept) {
  {
    SavedFixture f;
    settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"));
    f.proxy->failPutBack = true;
    EXPECT_THROW(settle(SystemProxy::restore(std::nullopt, true, "a.com")), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(f.saved)) << "kept for the next try";
    ASSERT_EQ(f.reports.size(), 2u);
    EXPECT_EQ(f.reports[1].action, SystemProxyReport::Action::back);
    EXPECT_EQ(f.reports[1].result, SystemProxyReport::Result::failed);
    EXPECT_EQ(f.reports[1].detail, "the store is locked");
    // Repair Network tries again.
    f.proxy->failPutBack = false;
    settle(SystemProxy::restore(std::nullopt, true, "a.com"));
    EXPECT_EQ(f.proxy->mode, "manual");
    EXPECT_EQ(f.proxy->host, "10.9.9.9");
    EXPECT_FALSE(std::filesystem::exists(f.saved));
  }
  {
    // Saved on another desktop: this back end cannot put it back; it switches off and keeps it.
    SavedFixture f;
    settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"));
    f.proxy->name = "other";
    settle(SystemProxy::restore(std::nullopt, true, "a.com"));
    EXPECT_EQ(f.proxy->mode, "none");
    EXPECT_TRUE(std::filesystem::exists(f.saved));
    EXPECT_EQ(f.proxy->putBacks, 0);
  }
  {
    // A file that is not a saved proxy is neither put back nor removed.
    SavedFixture f;
    files::writeAtomic(f.saved, "not json");
    settle(SystemProxy::restore(std::nullopt, true, "a.com"));
    EXPECT_EQ(f.proxy->mode, "none");
    EXPECT_TRUE(std::filesystem::exists(f.saved));
  }
}

// ---- KDE Plasma's kioslaverc ----

TEST(KdeSystemProxy, EditsOnlyItsKeyInItsGroupAndReadsKdesEscapes) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> value;
    std::string after;
  };
  const std::string other = "[Other]\nProxyType=7\n";
  const std::vector<Case> cases = {
      {"an empty file", "", "1", "[Proxy Settings]\nProxyType=1\n"},
      {"the group missing", other, "1", other + "\n[Proxy Settings]\nProxyType=1\n"},
      {"the key replaced, the rest kept",
       "# comment\n[Proxy Settings]\nAuthMode=0\nProxyType = 0\nNoProxyFor=x\n\n" + other, "1",
       "# comment\n[Proxy Settings]\nAuthMode=0\nProxyType=1\nNoProxyFor=x\n\n" + other},
      {"the key added at the group's end", "[Proxy Settings]\nAuthMode=0\n\n" + other, "1",
       "[Proxy Settings]\nAuthMode=0\nProxyType=1\n\n" + other},
      {"a repeated key once", "[Proxy Settings]\nProxyType=0\nProxyType=3\n", "1", "[Proxy Settings]\nProxyType=1\n"},
      {"the key removed", "[Proxy Settings]\nProxyType=0\nAuthMode=0\n" + other, std::nullopt,
       "[Proxy Settings]\nAuthMode=0\n" + other},
      {"nothing to remove", other, std::nullopt, other},
      {"escaped as KDE writes", "", " a\\b\nc ", "[Proxy Settings]\nProxyType=\\sa\\\\b\\nc\\s\n"},
      {"Windows line ends read", "[Proxy Settings]\r\nProxyType=0\r\n", "1", "[Proxy Settings]\nProxyType=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string after = KdeSystemProxy::withValue(c.before, "Proxy Settings", "ProxyType", c.value);
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(KdeSystemProxy::readValue(after, "Proxy Settings", "ProxyType"), c.value);
  }
  EXPECT_EQ(KdeSystemProxy::readValue("[Proxy Settings]\nhttpProxy=http://a\\x20b 1\n", "Proxy Settings", "httpProxy"),
            "http://a b 1");
  EXPECT_EQ(KdeSystemProxy::readValue(other, "Proxy Settings", "ProxyType"), std::nullopt);
}

TEST(KdeSystemProxy, ReadsTheProxyValuesKdeWrites) {
  struct Case {
    const char* value;
    std::optional<std::pair<std::string, int>> proxy;
  };
  const std::vector<Case> cases = {
      {"http://10.9.9.9 3128", std::pair<std::string, int>{"10.9.9.9", 3128}},
      {"http://proxy.corp.example:8080/", std::pair<std::string, int>{"proxy.corp.example", 8080}},
      {"10.9.9.9:3128", std::pair<std::string, int>{"10.9.9.9", 3128}},
      {"http://[::1] 9099", std::pair<std::string, int>{"::1", 9099}},
      {"http://[::1]:9099", std::pair<std::string, int>{"::1", 9099}},
      {"", std::nullopt},
      {"http://host", std::nullopt},
      {"http://host 0", std::nullopt},
      {"http://host 70000", std::nullopt},
      {"http://host port", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = KdeSystemProxy::parseProxyValue(c.value);
    ASSERT_EQ(got.has_value(), c.proxy.has_value());
    if (got) {
      EXPECT_EQ(got->host, c.proxy->first);
      EXPECT_EQ(got->port, c.proxy->second);
    }
  }
}

// A kioslaverc in a throw-away folder with a user's company proxy, and a runner that plays
// kwriteconfig (when `tool` is set) by editing that file as the real one would.
struct KdeFixture {
  TempDir dir;
  std::filesystem::path file = dir / "config" / "kioslaverc";
  std::string tool;
  std::shared_ptr<RecordingRunner> runner;
  static constexpr const char* kUsers =
      "[$Version]\nupdate_info=kioslave.upd:esc-to-escape\n\n"
      "[Proxy Settings]\nAuthMode=0\nNoProxyFor=localhost,.corp.example\nProxyType=1\n"
      "httpProxy=http://10.9.9.9 3128\nhttpsProxy=http://10.9.9.9 3128\n\n[Other]\nkey=value\n";

  explicit KdeFixture(std::string settingsTool = {}) : tool(std::move(settingsTool)) {
    runner = std::make_shared<RecordingRunner>([this](const Command& c) -> ProcessResult {
      if (c.program == "gdbus") return {0, "", "", false};
      if (c.program != tool) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
      if (c.args == std::vector<std::string>{"--help"}) return {0, "Usage: kwriteconfig", "", false};
      // --file F --group G --key K (V | --delete)
      std::optional<std::string> value;
      if (c.args[6] != "--delete") value = c.args[6];
      std::string text = files::readText(c.args[1]).value_or("");
      files::writeAtomic(c.args[1], KdeSystemProxy::withValue(text, c.args[3], c.args[5], value));
      return {0, "", "", false};
    });
    files::writeAtomic(file, kUsers);
  }
  std::optional<std::string> get(const char* key) const {
    return KdeSystemProxy::readValue(files::readText(file).value_or(""), "Proxy Settings", key);
  }
  std::vector<Command> commandsOf(const std::string& program) const {
    std::vector<Command> out;
    for (const auto& c : runner->commands) {
      if (c.program == program && c.args != std::vector<std::string>{"--help"}) out.push_back(c);
    }
    return out;
  }
};

TEST(KdeSystemProxy, SwitchesTheProxyAndPutsTheUsersBackWithOrWithoutKwriteconfig) {
  for (const char* tool : {"", "kwriteconfig6", "kwriteconfig5"}) {
    SCOPED_TRACE(*tool ? tool : "written directly");
    KdeFixture f(tool);
    auto proxy = std::make_shared<KdeSystemProxy>(f.file, f.runner);
    SavedFixture saved;
    SystemProxy::setInstance(proxy);

    settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com;192.168.0.*;<local>"));
    EXPECT_EQ(f.get("ProxyType"), "1");
    EXPECT_EQ(f.get("httpProxy"), "http://127.0.0.1 9099");
    EXPECT_EQ(f.get("httpsProxy"), "http://127.0.0.1 9099");
    EXPECT_EQ(f.get("NoProxyFor"), "a.com,192.168.0.0/24");
    EXPECT_EQ(f.get("ReversedException"), "false");
    auto current = settle(SystemProxy::getSystemProxy());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->host, "127.0.0.1");
    EXPECT_EQ(current->port, 9099);
    ASSERT_EQ(saved.reports.size(), 1u);
    EXPECT_EQ(saved.reports[0].result, SystemProxyReport::Result::switched);
    EXPECT_EQ(saved.reports[0].backEnd, "kde");
    EXPECT_EQ(saved.savedJson()["values"]["ReversedException"], nullptr) << "absent before";

    settle(SystemProxy::restore(std::nullopt, true, "a.com"));
    auto text = files::readText(f.file).value_or("");
    EXPECT_EQ(KdeSystemProxy::readValue(text, "Proxy Settings", "ReversedException"), std::nullopt);
    for (const char* key : {"AuthMode", "NoProxyFor", "ProxyType", "httpProxy", "httpsProxy"}) {
      EXPECT_EQ(KdeSystemProxy::readValue(text, "Proxy Settings", key),
                KdeSystemProxy::readValue(KdeFixture::kUsers, "Proxy Settings", key))
          << key;
    }
    EXPECT_EQ(KdeSystemProxy::readValue(text, "Other", "key"), "value");
    EXPECT_EQ(KdeSystemProxy::readValue(text, "$Version", "update_info"), "kioslave.upd:esc-to-escape");
    EXPECT_FALSE(std::filesystem::exists(saved.saved));

    // Every write told the running KIO programs.
    auto reparses = f.commandsOf("gdbus");
    ASSERT_EQ(reparses.size(), 3u) << "switch, bypass list, put back";
    EXPECT_EQ(reparses[0], (Command{"gdbus",
                                    {"emit", "--session", "--object-path", "/KIO/Scheduler", "--signal",
                                     "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "''"}}));
    if (*tool) {
      auto writes = f.commandsOf(tool);
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.front(), (Command{tool,
                                         {"--file", f.file.string(), "--group", "Proxy Settings", "--key", "httpProxy",
                                          "http://127.0.0.1 9099"}}));
      EXPECT_EQ(writes.back(),
                (Command{tool, {"--file", f.file.string(), "--group", "Proxy Settings", "--key", "ProxyType", "1"}}))
          << "the type goes back last";
      EXPECT_NE(std::find(writes.begin(), writes.end(),
                          Command{tool,
                                  {"--file", f.file.string(), "--group", "Proxy Settings", "--key", "ReversedException",
                                   "--delete"}}),
                writes.end());
    }
  }
}

TEST(KdeSystemProxy, AFileThatCannotBeWrittenIsAFailure) {
  KdeFixture f;
  std::filesystem::remove(f.file);
  std::filesystem::create_directories(f.file);  // a folder where the file should be
  KdeSystemProxy proxy(f.file, f.runner);
  EXPECT_THROW(settle(proxy.applyProxy("127.0.0.1", 9099, true)), std::runtime_error);
}

// ---- the back end of the desktop ----

TEST(LinuxSystemProxy, ChoosesByTheDesktopAndWhatIsInstalled) {
  struct Case {
    const char* desktop;
    bool gnomeSchema;
    bool kdeTool;
    bool kioslaverc;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"KDE", true, false, false, "kde"},
      {"ubuntu:KDE", false, false, false, "kde"},
      {"kde", true, true, true, "kde"},
      {"GNOME", true, true, true, "gnome"},
      {"ubuntu:GNOME", true, false, false, "gnome"},
      {"X-Cinnamon", true, false, false, "gnome"},
      {"", true, false, false, "gnome"},
      {"GNOME", false, true, false, "kde"},
      {"LXQt", false, false, true, "kde"},
      {"XFCE", false, false, false, ""},
      {"", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + (c.gnomeSchema ? " gnome" : "") + (c.kdeTool ? " tool" : "") +
                 (c.kioslaverc ? " file" : ""));
    TempDir dir;
    if (c.kioslaverc) files::writeAtomic(dir / "kioslaverc", "[Proxy Settings]\nProxyType=0\n");
    auto runner = std::make_shared<RecordingRunner>([&c](const Command& cmd) -> ProcessResult {
      if (cmd.program == "gsettings") return {c.gnomeSchema ? 0 : 1, c.gnomeSchema ? "'none'" : "", "", false};
      if (cmd.program == "kwriteconfig5" && c.kdeTool) return {0, "", "", false};
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
    });
    LinuxSystemProxy proxy({c.desktop, dir.path()}, runner);
    SystemProxy* chosen = settle(proxy.chosen());
    EXPECT_EQ(chosen ? chosen->backEnd() : "", c.chosen);
    EXPECT_EQ(proxy.backEnd(), c.chosen);
  }
}

TEST(LinuxSystemProxy, WithoutABackEndTheSwitchIsReportedAndNoFailureAndNothingIsSaved) {
  TempDir dir;
  auto runner = std::make_shared<RecordingRunner>([](const Command& cmd) -> ProcessResult {
    if (cmd.program == "gsettings") return {1, "", "No schemas installed", false};
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
  });
  SavedFixture f;
  SystemProxy::setInstance(
      std::make_shared<LinuxSystemProxy>(LinuxSystemProxy::Environment{"XFCE", dir.path()}, runner));
  settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com"));
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0].action, SystemProxyReport::Action::on);
  EXPECT_EQ(f.reports[0].result, SystemProxyReport::Result::unavailable);
  EXPECT_EQ(f.reports[0].backEnd, "");
  EXPECT_EQ(f.reports[0].port, 9099);
  EXPECT_FALSE(std::filesystem::exists(f.saved));
  EXPECT_FALSE(std::filesystem::exists(dir / "kioslaverc"));
  // Switching back has nothing to do and does not fail either.
  settle(SystemProxy::restore(std::nullopt, true, "a.com"));
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports[1].result, SystemProxyReport::Result::switched);
}

// A switch that fails is reported with its back end and reaches the caller.
TEST(LinuxSystemProxy, AFailedSwitchIsReportedAndReachesTheCaller) {
  TempDir dir;
  std::filesystem::create_directories(dir / "kioslaverc");  // cannot be written
  auto runner = std::make_shared<RecordingRunner>([](const Command& cmd) -> ProcessResult {
    if (cmd.program == "gsettings") return {1, "", "No schemas installed", false};
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
  });
  SavedFixture f;
  SystemProxy::setInstance(
      std::make_shared<LinuxSystemProxy>(LinuxSystemProxy::Environment{"KDE", dir.path()}, runner));
  EXPECT_THROW(settle(SystemProxy::setSystemProxyEnable(9099, true, true, "a.com")), std::runtime_error);
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0].result, SystemProxyReport::Result::failed);
  EXPECT_EQ(f.reports[0].backEnd, "kde");
  EXPECT_FALSE(f.reports[0].detail.empty());
}

}  // namespace
