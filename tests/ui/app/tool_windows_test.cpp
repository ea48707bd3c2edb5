// Tool windows as the processes they are: this test process hosts the hub (as the main window
// does) and starts the program itself, offscreen, with a journal to watch.
#include <algorithm>
#include <cctype>
#include <map>

#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <map>

#include <set>

#include <gtest/gtest.h>

#include "network/components/manager/script_manager.h"
#include "support/temp_dir.h"
#include "ui/app/multi_window.h"
#include "ui/windows/hub_client.h"
#include "ui/windows/window_hub.h"
#include "ui/testing/test_journal.h"
#include "ui/window_support.h"

#ifdef LUMIQO_PROGRAM

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::windows;
namespace journal = lumiqo::ui::testing::journal;
namespace fs = std::filesystem;

namespace {

class ToolWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = QProcessEnvironment::systemEnvironment();
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    // The windows started here and those they open find this home, and this journal.
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString((home / "runtime").string()));
    qputenv("LUMIQO_TEST_JOURNAL", QByteArray::fromStdString(journalFile().string()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    journal::redirectForTests(journalFile().string());
    window_session::setProgram(QStringLiteral(LUMIQO_PROGRAM));
  }
  void TearDown() override {
    for (auto& process : processes) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
    journal::redirectForTests("");
    window_session::setProgram({});
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "LUMIQO_TEST_JOURNAL", "QT_QPA_PLATFORM"}) {
      const QString key = QString::fromLatin1(name);
      if (saved.contains(key))
        qputenv(name, saved.value(key).toLocal8Bit());
      else
        qunsetenv(name);
    }
  }

  fs::path journalFile() const { return home / "journal.jsonl"; }
  fs::path settings() const { return home / ".Lumiqo"; }

  QProcess* start(const QStringList& arguments, const std::map<QString, QString>& extra = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : extra) environment.insert(key, value);
    process->setProcessEnvironment(environment);
    process->start(QStringLiteral(LUMIQO_PROGRAM), QStringList{QStringLiteral("multi_window")} + arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    processes.push_back(std::move(process));
    return processes.back().get();
  }
  QProcess* startWithActions(const QStringList& arguments, const std::vector<Json>& actions) {
    static int counter = 0;
    fs::path file = home / ("actions-" + std::to_string(counter++) + ".jsonl");
    std::string text;
    for (const Json& action : actions) text += action.dump() + "\n";
    files::writeAtomic(file, text);
    return start(arguments, {{QStringLiteral("LUMIQO_TEST_ACTIONS"), QString::fromStdString(file.string())}});
  }

  std::vector<Json> lines(const std::string& kind) const {
    std::vector<Json> found;
    std::string text = ui_test::readFile(journalFile());
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      Json line = Json::parse(text.substr(start, end - start), nullptr, false);
      start = end + 1;
      if (line.is_object() && line.value("kind", "") == kind) found.push_back(std::move(line));
    }
    return found;
  }
  // The first journal line of `kind` whose members include `with`.
  std::optional<Json> line(const std::string& kind, const Json& with) const {
    for (const Json& l : lines(kind)) {
      bool match = true;
      for (auto& [key, value] : with.items()) match = match && l.contains(key) && l[key] == value;
      if (match) return l;
    }
    return std::nullopt;
  }
  Json waitForLine(const std::string& kind, const Json& with, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::optional<Json> found;
    EXPECT_TRUE(ui_test::waitUntil([&] { return (found = line(kind, with)).has_value(); }, limit))
        << kind << " " << with.dump();
    return found.value_or(Json());
  }
  static bool finished(QProcess* process) {
    return ui_test::waitUntil([process] { return process->state() == QProcess::NotRunning; }, std::chrono::seconds(30));
  }

  TempDir home;
  QProcessEnvironment saved;
  std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ToolWindows, MalformedStartsEndBeforeAnyWindowAndEveryScreenNameStarts) {
  const QStringList bad[] = {
      {},
      {QStringLiteral("1")},
      {QStringLiteral("abc"), QStringLiteral("{}")},
      {QStringLiteral("1"), QStringLiteral("[1]")},
      {QStringLiteral("1"), QStringLiteral(R"({"name":"HttpBodyWidget"})")},
      {QStringLiteral("1"), QStringLiteral(R"({"name":"EncoderWidget","type":1})")},
      {QStringLiteral("1"), QStringLiteral(R"({"name":"RequestEditor","request":{"uri":3}})")},
      {QStringLiteral("1"), QStringLiteral("@parked")},  // nobody holds it
  };
  std::vector<QProcess*> failing;
  for (const QStringList& arguments : bad) failing.push_back(start(arguments));
  for (std::size_t i = 0; i < failing.size(); ++i) {
    SCOPED_TRACE(bad[i].join(' ').toStdString());
    ASSERT_TRUE(finished(failing[i]));
    EXPECT_NE(failing[i]->exitCode(), 0);
    EXPECT_TRUE(failing[i]->readAllStandardError().contains("Lumiqo: the tool window cannot start: "));
  }
  EXPECT_TRUE(lines("window").empty()) << "no window appeared";

  struct Good {
    int id;
    std::string object, screen;
  };
  std::vector<Good> good = {
      {40, "", ""},
      {41, R"({"name":"RequestEditor","request":null})", "RequestEditor"},
      {42, R"({"name":"EncoderWidget","type":"sha1"})", "EncoderWidget"},
  };
  int id = 20;
  for (const std::string& name : multi_window::screenNames()) {
    std::string object = R"({"name":")" + name + R"(")";
    if (name == "HttpBodyWidget")
      object += R"(,"httpMessage":{"_class":"HttpRequest","uri":"https://a.test/","method":"GET","headers":{}})";
    if (name == "EncoderWidget") object += R"(,"type":"base64","text":"x")";
    good.push_back({id++, object + "}", name});
  }
  std::vector<QProcess*> running;
  for (const Good& g : good) running.push_back(start({QString::number(g.id), QString::fromStdString(g.object)}));
  for (const Good& g : good) {
    SCOPED_TRACE(g.object);
    Json window = waitForLine("window", Json{{"id", g.id}});
    EXPECT_EQ(window.value("screen", "?"), g.screen);
    // Started by hand, a window's title names its screen.
    static const std::map<std::string, std::string> titles = {
        {"", "Lumiqo"},
        {"RequestEditor", "Lumiqo — Request editor"},
        {"HttpBodyWidget", "Lumiqo — Body viewer"},
        {"EncoderWidget", "Lumiqo — Encoder"},
        {"ScriptWidget", "Lumiqo — Scripts"},
        {"RequestRewriteWidget", "Lumiqo — Rewrite rules"},
        {"QrCodePage", "Lumiqo — QR code"},
        {"CertHashPage", "Lumiqo — Certificate hash"},
        {"JavaScript", "Lumiqo — JavaScript runner"},
        {"RegExpPage", "Lumiqo — Regular expressions"},
        {"TimestampPage", "Lumiqo — Timestamp"},
        {"ScriptConsoleWidget", "Lumiqo — Script console"},
    };
    ASSERT_EQ(titles.count(g.screen), 1u) << g.screen;
    EXPECT_EQ(window.value("title", "?"), titles.at(g.screen));
    EXPECT_EQ(window.value("w", 0), 900);
    EXPECT_EQ(window.value("h", 0), 600);
  }
  for (QProcess* process : running) process->terminate();
  for (QProcess* process : running) {
    ASSERT_TRUE(finished(process));
    EXPECT_EQ(process->exitCode(), 0);
  }
}

// Without a hub the start object comes in the environment, checked as one on the command line is.
TEST_F(ToolWindows, AStartObjectInTheEnvironmentIsCheckedAndShown) {
  const QString variable = QString::fromLatin1(window_session::kStartVariable);
  const std::string large = R"({"name":"EncoderWidget","type":"url","text":")" + std::string(30000, 'a') + R"("})";
  const std::pair<const char*, std::string> bad[] = {{"not JSON", "{nope"},
                                                     {"not an object", "[1]"},
                                                     {"too large", large},
                                                     {"a screen's key missing", R"({"name":"HttpBodyWidget"})"}};
  for (const auto& [name, object] : bad) {
    SCOPED_TRACE(name);
    QProcess* process =
        start({QStringLiteral("8"), QStringLiteral("@environment")}, {{variable, QString::fromStdString(object)}});
    ASSERT_TRUE(finished(process));
    EXPECT_NE(process->exitCode(), 0);
    EXPECT_TRUE(process->readAllStandardError().contains("Lumiqo: the tool window cannot start: "));
  }
  QProcess* good = start({QStringLiteral("9"), QStringLiteral("@environment")},
                         {{variable, QStringLiteral(R"({"name":"EncoderWidget","type":"base64","text":"x"})")}});
  Json window = waitForLine("window", Json{{"id", 9}});
  EXPECT_EQ(window.value("screen", "?"), "EncoderWidget");
  good->terminate();
  ASSERT_TRUE(finished(good));
}

class ToolWindowsWithHub : public ToolWindows {
 protected:
  void SetUp() override {
    ToolWindows::SetUp();
    Folders folders = Folders::platformDefaults();
    folders.settings = settings();
    hub = std::make_unique<WindowHub>(folders);
    ASSERT_TRUE(hub->listen());
    hub->localBus().setMethodHandler(mainHandler.handler());
  }
  void TearDown() override {
    if (hub) {
      for (int id : hub->peers()) WindowController(id, &hub->localBus()).close();
      EXPECT_TRUE(ui_test::waitUntil([this] { return hub->peers().empty(); })) << "every window closed";
      handler.reset();
      hub.reset();
    }
    engine.reset();
    ToolWindows::TearDown();
  }
  void withEngine() {
    engine = std::make_unique<EngineHandle>(EngineOptions{home / "engine-settings", home / "engine-support"});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    handler = std::make_unique<MainWindowHandler>(hub->localBus(), *engine, seams);
  }

  ui_test::RecordingHandler mainHandler;
  std::unique_ptr<WindowHub> hub;
  std::unique_ptr<EngineHandle> engine;
  Seams seams;
  std::unique_ptr<MainWindowHandler> handler;
};

TEST_F(ToolWindowsWithHub, OnlyTheSessionsTokenJoins) {
  // Started by hand: the token comes from the settings folder's file.
  startWithActions({QStringLiteral("4"), QString()}, {Json{{"invoke", 0}, {"method", "getProxyInfo"}}});
  Json joined = waitForLine("answer", Json{{"method", "getProxyInfo"}});
  EXPECT_TRUE(joined.value("ok", false));
  EXPECT_EQ(joined["value"], "done");
  ASSERT_EQ(mainHandler.seen.size(), 1u);
  EXPECT_EQ(mainHandler.seen[0].caller, 4);

  // A token in the environment comes first: a wrong one is refused and the window runs alone.
  files::writeAtomic(home / "stranger.jsonl", Json{{"invoke", 0}, {"method", "deviceId"}}.dump() + "\n");
  QProcess* stranger =
      start({QStringLiteral("5"), QString()},
            {{QString::fromLatin1(window_session::kTokenVariable), QString(64, QLatin1Char('0'))},
             {QStringLiteral("LUMIQO_TEST_ACTIONS"), QString::fromStdString((home / "stranger.jsonl").string())}});
  Json answer = waitForLine("answer", Json{{"method", "deviceId"}});
  EXPECT_FALSE(answer.value("ok", true));
  EXPECT_EQ(answer.value("error", ""), "no message hub");
  waitForLine("window", Json{{"id", 5}});
  EXPECT_EQ(hub->peers(), std::vector<int>{4});
  EXPECT_EQ(mainHandler.seen.size(), 1u) << "nothing of the stranger reached window 0";
  stranger->terminate();
  ASSERT_TRUE(finished(stranger));
  EXPECT_TRUE(stranger->readAllStandardError().contains("refused this window: wrong token"));
}

TEST_F(ToolWindowsWithHub, AFourMegabyteStartObjectArrivesByteForByte) {
  std::string body;
  for (int i = 0; i < 4 * 1024 * 1024; ++i) {
    auto ch = static_cast<unsigned char>((i * 31 + i / 7) % 256);
    if (ch < 0x80)
      body.push_back(static_cast<char>(ch));
    else {
      body.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      body.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  Json message = Json::object();
  message["_class"] = "HttpResponse";
  message["protocolVersion"] = "HTTP/1.1";
  message["packageSize"] = nullptr;
  message["status"] = Json{{"code", 200}, {"reasonPhrase", "OK"}};
  message["headers"] = Json{{"Content-Type", Json::array({"application/octet-stream"})}};
  message["body"] = body;
  message["responseTime"] = 0;
  Json start = Json::object();
  start["name"] = "HttpBodyWidget";
  start["httpMessage"] = message;
  start["inNewWindow"] = true;
  const std::string text = start.dump();
  std::optional<WindowController> controller;
  bool created = false;
  hub->localBus().createWindow(start, [&](std::optional<WindowController> c) {
    controller = c;
    created = true;
    if (!c) return;
    c->setTitle(QStringLiteral("Response Body"));
    c->setFrame(QRectF(100, 100, 800, 500));
    c->center();
    c->show();
  });
  ASSERT_TRUE(created && controller);
  Json started = waitForLine("start", Json{{"id", controller->windowId()}});
  EXPECT_EQ(started.value("screen", ""), "HttpBodyWidget");
  EXPECT_EQ(started.value("bytes", 0u), text.size());
  EXPECT_EQ(
      started.value("sha256", ""),
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString());
  Json window = waitForLine("window", Json{{"id", controller->windowId()}});
  EXPECT_EQ(window.value("title", ""), "Response Body") << "titled and placed by its opener";
  EXPECT_EQ(window.value("w", 0), 800);
  EXPECT_EQ(window.value("h", 0), 500);
}

// The arguments of every process of this test's windows (their environment names this journal).
std::map<int, std::vector<std::string>> windowCommandLines(const fs::path& journal) {
  std::map<int, std::vector<std::string>> found;
  const std::string mark = "LUMIQO_TEST_JOURNAL=" + journal.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string environ = ui_test::readFile(entry.path() / "environ");
    if (environ.find(mark + '\0') == std::string::npos) continue;
    const std::string cmdline = ui_test::readFile(entry.path() / "cmdline");
    std::vector<std::string> arguments;
    for (std::size_t start = 0, end; (end = cmdline.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(cmdline.substr(start, end - start));
    }
    found[std::stoi(name)] = std::move(arguments);
  }
  return found;
}

TEST_F(ToolWindowsWithHub, ACapturedExchangeNeverShowsOnANewWindowsCommandLine) {
  const std::vector<std::string> secrets = {"card=4111-1111-1111-1111", "session=c00kie-5ecret", "t0ken-5ecret",
                                            "x-secret-header"};
  Json request = Json::object();
  request["_class"] = "HttpRequest";
  request["uri"] = "https://shop.test/pay";
  request["method"] = "POST";
  request["protocolVersion"] = "HTTP/1.1";
  request["headers"] = Json{{"Cookie", Json::array({"session=c00kie-5ecret"})},
                            {"Authorization", Json::array({"Bearer t0ken-5ecret"})},
                            {"X-Secret-Header", Json::array({"x-secret-header"})}};
  request["body"] = "card=4111-1111-1111-1111";
  const Json bodyWindow = Json{{"name", "HttpBodyWidget"}, {"httpMessage", request}, {"inNewWindow", true}};
  const Json encodeWindow = Json{{"name", "EncoderWidget"}, {"type", "base64"}, {"text", request.dump()}};

  auto peer = std::make_unique<WindowHubClient>();
  WindowHubClient::Hello hello;
  hello.requestedId = 20;
  ASSERT_EQ(peer->join(hub->serverName(), hub->token(), hello).state, WindowHubClient::Joined::joined);
  auto alone = std::make_unique<WindowHubClient>();  // never joined: no hub to park at
  struct Case {
    const char* name;
    WindowBus* opener;
    Json start;
    const char* reference;
  };
  const Case cases[] = {
      {"the main window's body viewer", &hub->localBus(), bodyWindow, "@parked"},
      {"a tool window's body viewer", peer.get(), bodyWindow, "@parked"},
      {"a tool window's Encode", peer.get(), encodeWindow, "@parked"},
      {"a window without a hub", alone.get(), bodyWindow, "@environment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<WindowController> controller;
    bool created = false;
    c.opener->createWindow(c.start, [&](std::optional<WindowController> made) {
      controller = made;
      created = true;
      if (made) made->show();
    });
    ASSERT_TRUE(ui_test::waitUntil([&] { return created; }));
    ASSERT_TRUE(controller);
    const std::string text = c.start.dump();
    const std::string digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
    waitForLine("start", Json{{"id", controller->windowId()}, {"sha256", digest}, {"bytes", text.size()}});
    waitForLine("window", Json{{"id", controller->windowId()}});

    // The window is up: its command line holds the id and a reference, nothing of the exchange.
    const std::vector<std::string> expected = {LUMIQO_PROGRAM, "multi_window", std::to_string(controller->windowId()),
                                               c.reference};
    bool seen = false;
    std::string all;
    for (const auto& [pid, arguments] : windowCommandLines(journalFile())) {
      if (arguments == expected) seen = true;
      std::string joined;
      for (const std::string& argument : arguments) joined += argument + ' ';
      all += joined + '\n';
      for (const std::string& secret : secrets) {
        EXPECT_EQ(joined.find(secret), std::string::npos) << "process " << pid << ": " << joined;
      }
    }
    EXPECT_TRUE(seen) << "the window's process is there; found:\n" << all;
  }
}

TEST_F(ToolWindowsWithHub, ASecondScriptWindowRaisesTheFirstAndEnds) {
  QProcess* first = start({QStringLiteral("3"), QStringLiteral(R"({"name":"ScriptWidget"})")});
  waitForLine("window", Json{{"id", 3}});
  QProcess* second = start({QStringLiteral("4"), QStringLiteral(R"({"name":"ScriptWidget"})")});
  ASSERT_TRUE(finished(second));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_TRUE(second->readAllStandardError().contains("open already (window 3)"));
  waitForLine("raise", Json{{"id", 3}});
  EXPECT_FALSE(line("window", Json{{"id", 4}})) << "no second window";
  EXPECT_EQ(first->state(), QProcess::Running);
  QProcess* rules = start({QStringLiteral("5"), QStringLiteral(R"({"name":"RequestRewriteWidget"})")});
  waitForLine("window", Json{{"id", 5}});
  EXPECT_EQ(rules->state(), QProcess::Running) << "one of each";
}

TEST_F(ToolWindowsWithHub, ACallSentRightBeforeCtrlWArrives) {
  QProcess* page =
      startWithActions({QStringLiteral("6"), QStringLiteral(R"({"name":"TimestampPage"})")},
                       {Json{{"invoke", 0}, {"method", "lastWords"}, {"argument", "bye"}}, Json{{"key", "Ctrl+W"}}});
  ASSERT_TRUE(finished(page));
  EXPECT_EQ(page->exitCode(), 0) << "Ctrl+W closed the window and with it the process";
  ASSERT_TRUE(ui_test::waitUntil([&] { return !mainHandler.seen.empty(); }));
  EXPECT_EQ(mainHandler.seen[0].method, "lastWords");
  EXPECT_EQ(mainHandler.seen[0].argument, "bye");
  EXPECT_EQ(mainHandler.seen[0].caller, 6);
  std::vector<Json> answers;
  for (const Json& a : lines("answer")) {
    if (a.value("method", "") == "lastWords") answers.push_back(a);
  }
  EXPECT_EQ(answers.size(), 1u) << "one answer line per call";
  waitForLine("exit", Json{{"code", 0}});
}

TEST_F(ToolWindowsWithHub, AScriptLineReachesTheConsoleAndAClosedConsoleIsDropped) {
  withEngine();
  QProcess* console = start({QStringLiteral("7"), QStringLiteral(R"({"name":"ScriptConsoleWidget"})")});
  waitForLine("answer", Json{{"method", "registerConsoleLog"}, {"ok", true}, {"value", "done"}});
  waitForLine("call", Json{{"from", 7}, {"method", "registerConsoleLog"}});
  auto log = [this](Json arguments) {
    engine->engine()
        .post([this, arguments]() -> asio::awaitable<void> {
          auto scripts = co_await engine->engine().scripts();
          scripts->consoleLog(arguments);
        })
        .get();
  };
  log(Json::array({"info", "from", "a script"}));
  waitForLine("line", Json{{"level", "warn"}, {"output", "from a script"}});
  waitForLine("answer", Json{{"method", "consoleLog"}, {"ok", true}, {"value", "ok"}});

  WindowController(7, &hub->localBus()).close();
  ASSERT_TRUE(finished(console));
  ASSERT_TRUE(ui_test::waitUntil([this] { return hub->peers().empty(); }));
  ui_test::settle();
  engine->engine().post([] {}).get();
  std::vector<std::string> direct;
  engine->engine()
      .post([&direct] {
        ScriptManager::registerLogHandler({7, [&direct](const LogInfo& info) { direct.push_back(info.output); }});
      })
      .get();
  log(Json::array({"log", "after"}));
  EXPECT_EQ(engine->engine().post([&direct] { return direct; }).get(), std::vector<std::string>{"after"})
      << "the closed console's subscription was dropped";
  engine->engine().post([] { ScriptManager::removeLogHandler(7); }).get();
}

// The main window ends and another starts: the tool windows say they are alone, join the next
// one with the token it writes, and the console subscribes again there.
TEST_F(ToolWindowsWithHub, ToolWindowsJoinTheNextMainWindow) {
  QProcess* console = start({QStringLiteral("7"), QStringLiteral(R"({"name":"ScriptConsoleWidget"})")});
  QProcess* page = start({QStringLiteral("8"), QStringLiteral(R"({"name":"TimestampPage"})")});
  waitForLine("call", Json{{"from", 7}, {"method", "registerConsoleLog"}});
  waitForLine("window", Json{{"id", 8}});
  hub.reset();
  ASSERT_TRUE(ui_test::waitUntil([this] { return lines("hub").size() == 2; }));
  for (const Json& l : lines("hub")) EXPECT_EQ(l["state"], "lost");

  Folders folders = Folders::platformDefaults();
  folders.settings = settings();
  hub = std::make_unique<WindowHub>(folders);
  ASSERT_TRUE(hub->listen());
  ui_test::RecordingHandler next;
  hub->localBus().setMethodHandler(next.handler());
  ASSERT_TRUE(ui_test::waitUntil([this] { return lines("hub").size() == 4; }, std::chrono::seconds(20)));
  std::set<int> rejoined;
  for (const Json& l : lines("hub")) {
    if (l["state"] == "rejoined") rejoined.insert(l["id"].get<int>());
  }
  EXPECT_EQ(rejoined, (std::set<int>{7, 8}));
  ASSERT_TRUE(ui_test::waitUntil([&] { return !next.seen.empty(); }));
  EXPECT_EQ(next.seen[0].method, "registerConsoleLog");
  EXPECT_EQ(next.seen[0].caller, 7);
  WindowController(8, &hub->localBus()).close();
  ASSERT_TRUE(finished(page));
  EXPECT_EQ(console->state(), QProcess::Running);
}

TEST_F(ToolWindowsWithHub, OpeningTheConsoleGivesItsTitleAndFrame) {
  startWithActions({QStringLiteral("8"), QString()}, {Json{{"open", "console"}}});
  Json window = waitForLine("window", Json{{"screen", "ScriptConsoleWidget"}});
  EXPECT_EQ(window.value("title", ""), "Script Console");
  EXPECT_EQ(window.value("w", 0), 900);
  EXPECT_EQ(window.value("h", 0), 650);
  const int id = window.value("id", -1);
  EXPECT_NE(id, 8);
  EXPECT_NE(id, 0);
  ASSERT_TRUE(ui_test::waitUntil([&] { return !mainHandler.seen.empty(); }));
  EXPECT_EQ(mainHandler.seen[0].method, "registerConsoleLog");
  EXPECT_EQ(mainHandler.seen[0].caller, id) << "the console has the id the hub gave it";
}

}  // namespace

#endif
