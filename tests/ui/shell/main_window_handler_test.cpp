#include "ui/app/multi_window.h"

#include <gtest/gtest.h>

#include "network/bin/configuration.h"
#include "network/proxy_server.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "network/components/manager/script_manager.h"
#include "network/services/device_utils.h"
#include "support/temp_dir.h"
#include "ui/engine/engine_handle.h"
#include "ui/ui_support.h"
#include "ui/core/seams.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::windows;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  bool ok = false;
  Json answer;
  std::string error;
};

class RecordingLauncher : public UrlLauncher {
 public:
  explicit RecordingLauncher(std::vector<std::string>& opened) : opened_(opened) {}
  bool openWebAddress(const QUrl& url) override {
    opened_.push_back(url.toString().toStdString());
    return true;
  }

 private:
  std::vector<std::string>& opened_;
};

// The main window's handler over an in-memory hub, with a real engine on throw-away folders; a
// tool window (id 3) calls it.
class MainWindowHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support"});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    handler = std::make_unique<MainWindowHandler>(*main, *engine, seams, clock);
  }
  void TearDown() override {
    handler.reset();
    engine.reset();
  }

  Outcome call(const std::string& method, Json argument = nullptr, MemoryWindowBus* from = nullptr) {
    Outcome outcome;
    bool done = false;
    (from ? from : tool.get())
        ->invokeMethod(0, method, std::move(argument), [&](std::exception_ptr failure, Json answer) {
          outcome.ok = !failure;
          outcome.answer = std::move(answer);
          outcome.error = describeFailure(failure);
          done = true;
        });
    EXPECT_TRUE(ui_test::waitUntil([&] { return done; })) << method;
    return outcome;
  }

  template <typename F>
  auto onEngine(F job) {
    return engine->engine().post(std::move(job)).get();
  }

  static Json change(const char* operation, Json index = nullptr, Json rule = nullptr, Json items = nullptr,
                     Json enabled = nullptr) {
    Json map = Json::object();
    map["enabled"] = std::move(enabled);
    map["operation"] = operation;
    map["index"] = std::move(index);
    map["rule"] = std::move(rule);
    map["items"] = std::move(items);
    return map;
  }
  static Json rule(const std::string& url, std::optional<std::string> rewritePath = {}) {
    Json r = Json::object();
    r["name"] = "rule " + url;
    r["enabled"] = true;
    r["url"] = url;
    r["type"] = "responseReplace";
    r["rewritePath"] = rewritePath ? Json(*rewritePath) : Json(nullptr);
    return r;
  }
  static Json items(const std::string& body) {
    return Json::array({Json{{"enabled", true}, {"type", "replaceResponseBody"}, {"values", Json{{"body", body}}}}});
  }
  fs::path ruleFile() const { return dir / "settings" / "request_rewrite.json"; }
  std::size_t rulesOnDisk() {
    auto text = files::readText(ruleFile());
    if (!text || text->empty()) return 0;
    return Json::parse(*text).at("rules").size();
  }

  TempDir dir;
  Seams seams;
  std::unique_ptr<EngineHandle> engine;
  MemoryWindowHub hub;
  std::shared_ptr<MemoryWindowBus> main = hub.connect(0);
  std::shared_ptr<MemoryWindowBus> tool = hub.connect(3);
  ManualScheduler clock;
  std::unique_ptr<MainWindowHandler> handler;
};

TEST_F(MainWindowHandlerTest, RuleChangesAreSavedOnceASecondAfterTheFirstOfABurst) {
  for (const char* url : {"https://a.test/*", "https://b.test/*", "https://c.test/*"}) {
    Outcome added = call("refreshRequestRewrite", change("add", nullptr, rule(url), items("x")));
    ASSERT_TRUE(added.ok) << added.error;
    EXPECT_EQ(added.answer, "done");
    clock.advance(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(clock.pending(), 1u) << "one save for the burst";
  EXPECT_FALSE(fs::exists(ruleFile()));
  clock.advance(std::chrono::milliseconds(400));  // 1 s after the first change
  ASSERT_TRUE(ui_test::waitUntil([&] { return rulesOnDisk() == 3; }));
  EXPECT_FALSE(handler->savePending());

  clock.advance(std::chrono::milliseconds(500));  // 1.5 s after the first change
  ASSERT_TRUE(call("refreshRequestRewrite", change("enabled", nullptr, nullptr, nullptr, false)).ok);
  ASSERT_TRUE(call("refreshRequestRewrite", change("refresh")).ok) << "a refresh joins the burst";
  ui_test::settle();
  EXPECT_EQ(files::readText(ruleFile())->find("\"enabled\":false"), std::string::npos) << "not yet written";
  clock.advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(
      ui_test::waitUntil([&] { return files::readText(ruleFile())->find("\"enabled\":false") != std::string::npos; }));
  EXPECT_EQ(clock.pending(), 0u);

  // A refresh alone still leads to a save.
  ASSERT_TRUE(call("refreshRequestRewrite", change("refresh")).ok);
  EXPECT_EQ(clock.pending(), 1u);
}

TEST_F(MainWindowHandlerTest, StoppingTheEngineWritesAPendingSaveAtOnce) {
  ASSERT_TRUE(call("refreshRequestRewrite", change("add", nullptr, rule("https://a.test/*"), items("x"))).ok);
  ASSERT_TRUE(handler->savePending());
  EXPECT_FALSE(fs::exists(ruleFile()));
  engine->stop();  // the exit does this before its second is up
  EXPECT_EQ(rulesOnDisk(), 1u);
  EXPECT_FALSE(handler->savePending());
}

TEST_F(MainWindowHandlerTest, AFailedChangeAnswersTheFailureAndSchedulesNoSave) {
  struct Case {
    const char* name;
    Json argument;
  };
  const Case cases[] = {
      {"unknown operation", change("rename")},
      {"operation not text",
       Json{{"enabled", nullptr}, {"operation", 3}, {"index", nullptr}, {"rule", nullptr}, {"items", nullptr}}},
      {"argument not a map", Json::array({"add"})},
      {"add without items", change("add", nullptr, rule("https://a.test/*"))},
      {"items not maps", change("add", nullptr, rule("https://a.test/*"), Json::array({1}))},
      {"index out of range", change("delete", 5)},
      {"index not an integer", change("delete", "0")},
      {"enabled not a bool", change("enabled", nullptr, nullptr, nullptr, "yes")},
      {"rule not a map", change("update", 0, "rule")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = call("refreshRequestRewrite", c.argument);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.error.empty());
  }
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_FALSE(handler->savePending());
}

TEST_F(MainWindowHandlerTest, DeleteRemovesTheItemsFileAndUpdateWithoutItemsKeepsTheActions) {
  ASSERT_TRUE(call("refreshRequestRewrite", change("add", nullptr, rule("https://a.test/*"), items("first"))).ok);
  ASSERT_TRUE(call("refreshRequestRewrite", change("add", nullptr, rule("https://b.test/*"), items("second"))).ok);
  auto paths = onEngine([this] {
    std::vector<std::string> out;
    for (auto& r : engine->engine().rewrites().rules) out.push_back(r->rewritePath.value_or(""));
    return out;
  });
  ASSERT_EQ(paths.size(), 2u);

  // The tool window's copy names another items file (or none): the stored one stays.
  Json renamed = rule("https://a.test/new/*", std::string("\\rewrite\\AAAAAAAAAAAAAAAA.json"));
  ASSERT_TRUE(call("refreshRequestRewrite", change("update", 0, renamed)).ok);
  auto first = onEngine([this] {
    auto& store = engine->engine().rewrites();
    auto items = store.getRewriteItems(store.rules[0]);
    return std::make_tuple(store.rules[0]->url, store.rules[0]->rewritePath.value_or(""),
                           items && !items->empty() ? items->front().body().value_or("") : std::string());
  });
  EXPECT_EQ(std::get<0>(first), "https://a.test/new/*");
  EXPECT_EQ(std::get<1>(first), paths[0]);
  EXPECT_EQ(std::get<2>(first), "first") << "update without items keeps the actions";

  // Given items are written to the stored items file.
  ASSERT_TRUE(call("refreshRequestRewrite", change("update", 1, rule("https://b.test/*"), items("changed"))).ok);
  auto itemsFile = files::resolveInside(dir / "settings", paths[1]);
  ASSERT_TRUE(itemsFile);
  EXPECT_NE(ui_test::readFile(*itemsFile).find("changed"), std::string::npos);

  ASSERT_TRUE(call("refreshRequestRewrite", change("delete", 1)).ok);
  EXPECT_EQ(onEngine([this] { return engine->engine().rewrites().rules.size(); }), 1u);
  // The rule goes with its items file: the rules window may hold none for a rule it added, so
  // nobody else would delete it.
  EXPECT_FALSE(fs::exists(*itemsFile));
  auto kept = files::resolveInside(dir / "settings", paths[0]);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(fs::exists(*kept)) << "the other rule's file stays";
}

TEST_F(MainWindowHandlerTest, ProxyInfoAnswersTheBoundPortWhileTheServerRuns) {
  EXPECT_EQ(call("getProxyInfo").answer, nullptr) << "before the first start";
  onEngine([this] { engine->engine().configuration().port = 0; });
  auto port = onEngine([this]() -> asio::awaitable<int> {
    auto server = co_await engine->engine().mainServer()->start();
    co_return server->port();
  });
  ASSERT_GT(port, 0);
  Outcome running = call("getProxyInfo");
  EXPECT_EQ(running.answer, (Json{{"host", "127.0.0.1"}, {"port", port}})) << "the bound port, not the configured 0";
  onEngine([this]() -> asio::awaitable<void> { co_await engine->engine().mainServer()->stop(); });
  EXPECT_EQ(call("getProxyInfo").answer, nullptr) << "after the stop";
}

TEST_F(MainWindowHandlerTest, SimpleAnswers) {
  std::vector<std::string> opened;
  seams.setUrlLauncher(std::make_unique<RecordingLauncher>(opened));
  EXPECT_EQ(call("launchUrl", "https://help.example.test/rules").answer, true);
  EXPECT_EQ(call("launchUrl", "file:///etc/passwd").answer, false) << "outside addresses are web addresses only";
  EXPECT_EQ(call("launchUrl", "javascript:alert(1)").answer, false);
  EXPECT_FALSE(call("launchUrl", 42).ok);
  EXPECT_EQ(opened, std::vector<std::string>{"https://help.example.test/rules"});

  EXPECT_EQ(call("getApplicationSupportDirectory").answer, (dir / "support").string());
  EXPECT_EQ(call("consoleLog", Json::object()).answer, "done") << "not the main window's to answer";
  EXPECT_EQ(call("whatever").answer, "done");
  auto own = onEngine(
      []() -> asio::awaitable<std::optional<std::string>> { co_return co_await DeviceUtils::desktopDeviceId(); });
  EXPECT_EQ(call("deviceId").answer, own ? Json(*own) : Json(nullptr));
  EXPECT_EQ(call("refreshScript").answer, "done");
}

TEST_F(MainWindowHandlerTest, ConsoleLinesReachSubscribedWindowsAndAFailingOneIsDropped) {
  auto console = hub.connect(7);
  std::vector<Json> lines;
  console->setMethodHandler(
      [&lines](const std::string& method, const Json& argument, int caller, WindowBus::Reply reply) {
        EXPECT_EQ(method, "consoleLog");
        EXPECT_EQ(caller, 0);
        lines.push_back(argument);
        reply.answer("ok");
      });
  ASSERT_EQ(call("registerConsoleLog", 7, console.get()).answer, "done");
  ASSERT_EQ(call("registerConsoleLog", 7, console.get()).answer, "done");  // once per window
  auto failing = hub.connect(8);
  ASSERT_EQ(call("registerConsoleLog", nullptr, failing.get()).answer, "done") << "the argument is not read";
  failing.reset();  // the console window went away

  auto log = [this](Json arguments) {
    onEngine([this, arguments]() -> asio::awaitable<void> {
      auto scripts = co_await engine->engine().scripts();
      scripts->consoleLog(arguments);
    });
  };
  log(Json::array({"log", "hello", 42}));
  ASSERT_TRUE(ui_test::waitUntil([&] { return lines.size() == 1; }));
  EXPECT_EQ(lines[0]["level"], "log");
  EXPECT_EQ(lines[0]["output"], "hello 42");
  EXPECT_TRUE(lines[0]["time"].is_number_integer());

  // The send to window 8 failed, so its subscription is gone: a new one for 8 takes its place.
  ui_test::settle();
  onEngine([] {});  // the failure's removal has run on the loop by now
  std::vector<std::string> direct;
  onEngine([&direct] {
    ScriptManager::registerLogHandler({8, [&direct](const LogInfo& info) { direct.push_back(info.output); }});
  });
  log(Json::array({"info", "again"}));
  ASSERT_TRUE(ui_test::waitUntil([&] { return lines.size() == 2; }));
  EXPECT_EQ(lines[1]["level"], "warn");
  EXPECT_EQ(onEngine([&direct] { return direct; }), std::vector<std::string>{"again"});
  onEngine([] {
    ScriptManager::removeLogHandler(7);
    ScriptManager::removeLogHandler(8);
  });
}

}  // namespace
