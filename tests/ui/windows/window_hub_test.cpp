// The hub between processes with its client over a real local socket (both ends in this
// process): ids, tokens, calls and replies, controllers, parked starts, strangers at either end,
// and the calls of tool windows to window 0.
#include <sys/stat.h>

#include <future>
#include <numeric>
#include <thread>

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "l10n/app_localizations.h"
#include "network/components/manager/script_manager.h"
#include "base/logger.h"
#include "network/services/device_utils.h"
#include "platform/local_peer.h"
#include "support/temp_dir.h"
#include "ui/app/multi_window.h"
#include "ui/windows/window_call.h"
#include "ui/windows/message_frames.h"
#include "ui/windows/hub_client.h"
#include "ui/app/single_main_window.h"
#include "ui/windows/window_hub.h"
#include "ui/core/seams.h"
#include "ui/window_support.h"

using namespace window_test;

namespace {

// ---- the hub between processes ----

class WindowHubTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub.listen()); }
  void TearDown() override { window_session::setProgram({}); }

  std::unique_ptr<WindowHubClient> join(int id, std::string screen = {}, std::string token = {},
                                        WindowHubClient::Joined expected = WindowHubClient::Joined::joined,
                                        WindowHubClient::JoinResult* result = nullptr) {
    auto client = std::make_unique<WindowHubClient>();
    WindowHubClient::Hello hello;
    hello.requestedId = id;
    hello.screen = std::move(screen);
    auto joined = client->join(hub.serverName(), token.empty() ? hub.token() : token, hello);
    EXPECT_EQ(joined.state, expected);
    if (result) *result = joined;
    return client;
  }

  TempDir dir;
  fs::path settings = dir / "settings";
  WindowHub hub{withSettings(settings)};
};

TEST_F(WindowHubTest, TheSocketAndTokenAreThisUsersAndTheTokenFileGoesWithTheHub) {
  struct stat st {};
  ASSERT_EQ(::stat(hub.serverName().toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "nobody else may connect";
  const fs::path token = window_session::tokenFile(settings);
  ASSERT_EQ(::stat(token.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  const std::string tokenText = hub.token() + "\n" + hub.serverName().toStdString() + "\n";
  EXPECT_EQ(ui_test::readFile(token), tokenText) << "the token, then where the hub is";
  EXPECT_EQ(hub.token().size(), 64u);
  EXPECT_TRUE(hub.squattedName().isEmpty());

  // A second hub of the same home leaves the live one alone.
  WindowHub second(withSettings(settings));
  EXPECT_FALSE(second.listen());
  EXPECT_TRUE(second.squattedName().isEmpty()) << "the other hub is this user's";
  EXPECT_EQ(ui_test::readFile(token), tokenText);
  {
    auto client = join(3);
    EXPECT_EQ(client->windowId(), 3);
  }
}

TEST_F(WindowHubTest, AFloodOfRefusedConnectionsIsLoggedOncePerBurst) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  lumiqo::logger().sinks().push_back(sink);
  struct Unhook {
    ~Unhook() { lumiqo::logger().sinks().pop_back(); }
  } unhook;
  struct Knock {
    const char* name;
    QByteArray first;
    int times;
  } knocks[] = {
      {"a wrong token", frames::encode(Json{{"type", "hello"}, {"token", std::string(64, '0')}, {"screen", "x"}}), 40},
      {"a call before the introduction", frames::encode(Json{{"type", "call"}, {"method", "x"}}), 10},
      {"a broken frame", QByteArray("\xff\xff\xff\xff", 4), 10},
  };
  std::vector<std::unique_ptr<QLocalSocket>> sockets;
  for (const auto& knock : knocks) {
    for (int i = 0; i < knock.times; ++i) {
      auto socket = std::make_unique<QLocalSocket>();
      socket->connectToServer(hub.serverName());
      ASSERT_TRUE(socket->waitForConnected(5000)) << knock.name;
      socket->write(knock.first);
      socket->flush();
      sockets.push_back(std::move(socket));
      ui_test::settle();  // the hub takes it in before the next knocks
    }
  }
  auto refusals = [&] {
    std::vector<std::string> lines;
    for (const auto& line : sink->last_raw()) {
      std::string text(line.payload.data(), line.payload.size());
      if (text.find("window messages was refused") != std::string::npos ||
          text.find("window messages were refused") != std::string::npos) {
        lines.push_back(text);
      }
    }
    return lines;
  };
  // The first with its reason; a quiet second later, the rest in one line.
  ASSERT_TRUE(ui_test::waitUntil([&] { return refusals().size() == 2; })) << ::testing::PrintToString(refusals());
  const auto lines = refusals();
  EXPECT_EQ(lines[0], "a connection to the window messages was refused: wrong token");
  EXPECT_TRUE(lines[1].starts_with("59 more connections to the window messages were refused (")) << lines[1];
  EXPECT_NE(lines[1].find("wrong token: 39"), std::string::npos) << lines[1];
  EXPECT_TRUE(hub.peers().empty());
}

TEST_F(WindowHubTest, AFreeAskedIdIsGivenOnceAndNeverZero) {
  auto five = join(5);
  EXPECT_EQ(five->windowId(), 5);
  auto again = join(5);
  EXPECT_NE(again->windowId(), 5) << "in use";
  auto zero = join(0);
  EXPECT_NE(zero->windowId(), 0) << "window 0 is the main window";
  std::set<int> ids = {five->windowId(), again->windowId(), zero->windowId()};
  EXPECT_EQ(ids.size(), 3u);
  five.reset();
  ASSERT_TRUE(ui_test::waitUntil([&] { return hub.peers().size() == 2; }));
  auto later = join(5);
  EXPECT_NE(later->windowId(), 5) << "not reused in a session";
}

TEST_F(WindowHubTest, AWrongTokenIsRefusedAndWithoutAHubCallsFailAtOnce) {
  WindowHubClient::JoinResult result;
  auto stranger = join(4, {}, std::string(64, '0'), WindowHubClient::Joined::refused, &result);
  EXPECT_EQ(result.reason, "wrong token");
  EXPECT_FALSE(stranger->connected());
  EXPECT_EQ(stranger->windowId(), 4) << "it runs alone with its own id";
  ui_test::settle();
  EXPECT_TRUE(hub.peers().empty());
  EXPECT_EQ(call(*stranger, 0, "getProxyInfo").error, "no message hub");

  auto alone = std::make_unique<WindowHubClient>();
  WindowHubClient::Hello hello;
  hello.requestedId = 6;
  EXPECT_EQ(alone->join((dir / "nothing.sock").string().c_str(), "t", hello).state, WindowHubClient::Joined::noHub);
  EXPECT_EQ(call(*alone, 0, "getProxyInfo").error, "no message hub");
}

TEST_F(WindowHubTest, CallsAndRepliesGoWhereTheHubSaysInArrivalOrder) {
  RecordingHandler mainHandler;
  hub.localBus().setMethodHandler(mainHandler.handler());
  auto a = join(2);
  auto b = join(3);
  auto c = join(4);
  RecordingHandler bHandler;
  bHandler.answer = Json{{"from", "b"}};
  b->setMethodHandler(bHandler.handler());
  std::vector<int> left;
  hub.localBus().setPeerLeftHandler([&left](int id) { left.push_back(id); });

  auto toMain = call(*a, 0, "getProxyInfo", Json{{"pretend", 99}});
  EXPECT_TRUE(toMain.ok);
  EXPECT_EQ(mainHandler.seen.back().caller, 2);
  auto toB = call(*a, 3, "consoleLog", "x");
  EXPECT_EQ(toB.answer, (Json{{"from", "b"}}));
  EXPECT_EQ(bHandler.seen.back().caller, 2);
  auto fromMain = call(hub.localBus(), 3, "consoleLog", 1);
  EXPECT_EQ(bHandler.seen.back().caller, 0);
  EXPECT_TRUE(fromMain.ok);

  EXPECT_EQ(call(*a, 99, "x").error, "no such window");
  EXPECT_EQ(call(*a, 4, "x").error, "no handler");
  EXPECT_EQ(call(hub.localBus(), 4, "x").error, "no handler");
  b->setMethodHandler({});
  EXPECT_EQ(call(*a, 3, "x").error, "no handler") << "a removed handler";
  b->setMethodHandler(bHandler.handler());

  bHandler.seen.clear();
  int answered = 0;
  for (int i = 0; i < 50; ++i) a->invokeMethod(3, "n", i, [&answered](std::exception_ptr f, Json) { answered += !f; });
  for (int i = 50; i < 60; ++i)
    hub.localBus().invokeMethod(3, "n", i, [&answered](std::exception_ptr f, Json) { answered += !f; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return answered == 60; }));
  // Each sender's calls arrive in the order sent (the main window's reach the hub first).
  std::vector<int> fromA, fromZero;
  for (const auto& seen : bHandler.seen) (seen.caller == 0 ? fromZero : fromA).push_back(seen.argument.get<int>());
  std::vector<int> expectedA(50), expectedMain(10);
  std::iota(expectedA.begin(), expectedA.end(), 0);
  std::iota(expectedMain.begin(), expectedMain.end(), 50);
  EXPECT_EQ(fromA, expectedA);
  EXPECT_EQ(fromZero, expectedMain);

  // A window that leaves with calls unanswered fails them; the main window is told.
  bHandler.holdReplies = true;
  std::string fromPeer, fromLocal;
  a->invokeMethod(3, "hold", nullptr, [&](std::exception_ptr f, Json) { fromPeer = describeFailure(f); });
  hub.localBus().invokeMethod(3, "hold", nullptr, [&](std::exception_ptr f, Json) { fromLocal = describeFailure(f); });
  ASSERT_TRUE(ui_test::waitUntil([&] { return bHandler.held.size() == 2; }));
  b.reset();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !fromPeer.empty() && !fromLocal.empty(); }));
  EXPECT_EQ(fromPeer, "the window closed before it answered");
  EXPECT_EQ(fromLocal, "the window closed before it answered");
  EXPECT_EQ(left, std::vector<int>{3});
}

TEST_F(WindowHubTest, ControllerOperationsReachTheirWindowAndASecondOnePerSessionScreenRaisesTheFirst) {
  auto script = join(3, "ScriptWidget");
  std::vector<Json> controls;
  script->setControlHandler([&controls](const Json& op) { controls.push_back(op); });
  WindowController(3, &hub.localBus()).setTitle(QStringLiteral("Scripts"));
  WindowController(3, &hub.localBus()).setFrame(QRectF(1, 2, 300, 400));
  ASSERT_TRUE(ui_test::waitUntil([&] { return controls.size() == 2; }));
  EXPECT_EQ(controls[0], (Json{{"op", "setTitle"}, {"title", "Scripts"}}));
  EXPECT_EQ(controls[1], (Json{{"op", "setFrame"}, {"left", 1.0}, {"top", 2.0}, {"width", 300.0}, {"height", 400.0}}));

  WindowHubClient::JoinResult result;
  auto second = join(8, "ScriptWidget", {}, WindowHubClient::Joined::alreadyOpen, &result);
  EXPECT_EQ(result.otherWindow, 3);
  ASSERT_TRUE(ui_test::waitUntil([&] { return controls.size() == 3; }));
  EXPECT_EQ(controls[2], (Json{{"op", "raise"}}));
  auto rules = join(9, "RequestRewriteWidget");
  auto editor = join(10, "RequestEditor");
  auto editor2 = join(11, "RequestEditor");
  EXPECT_EQ(editor2->windowId(), 11) << "other screens may open many times";
}

// A tool window outlives its main window: the rule and script changes it makes meanwhile wait,
// every other call fails at once; the next main window's hub is joined with the token file's
// token, the changes go to it in order, and the window's own controllers still reach it.
TEST(HubAway, ChangesWaitForTheNextMainWindowAndGoToItInOrder) {
  TempDir dir;
  const Folders folders = withSettings(dir / "settings");
  auto first = std::make_unique<WindowHub>(folders);
  ASSERT_TRUE(first->listen());
  auto rules = std::make_unique<WindowHubClient>();
  WindowHubClient::Hello hello;
  hello.requestedId = 7;
  hello.screen = "RequestRewriteWidget";
  ASSERT_EQ(rules->join(first->serverName(), first->token(), hello).state, WindowHubClient::Joined::joined);
  int lost = 0, told = 0;
  std::vector<int> rejoined;
  std::vector<QString> failures;
  QObject::connect(rules.get(), &WindowHubClient::hubLost, [&lost] { ++lost; });
  QObject::connect(rules.get(), &WindowHubClient::rejoined, [&rejoined](int sent) { rejoined.push_back(sent); });
  QObject::connect(rules.get(), &WindowHubClient::rejoinFailed,
                   [&failures](const QString& why) { failures.push_back(why); });
  rules->setRejoinedHandler([&told] { ++told; });
  std::vector<Json> controls;
  rules->setControlHandler([&controls](const Json& op) { controls.push_back(op); });

  const std::string oldToken = first->token();
  const QString oldServer = first->serverName();
  first.reset();
  ASSERT_TRUE(ui_test::waitUntil([&] { return lost == 1; }));
  EXPECT_TRUE(rules->away());
  EXPECT_TRUE(window_session::takeToken(folders.settings).empty()) << "the token file went with the hub";

  // Meanwhile: two rule changes and a script change wait; a question for the main window fails.
  std::vector<std::string> answers;
  for (const Json& argument : {Json{{"operation", "add"}, {"n", 1}}, Json{{"operation", "delete"}, {"n", 2}}}) {
    rules->invokeMethod(0, "refreshRequestRewrite", argument, [&answers](std::exception_ptr failure, Json answer) {
      answers.push_back(failure ? describeFailure(failure) : answer.dump());
    });
  }
  rules->invokeMethod(0, "refreshScript", nullptr, [&answers](std::exception_ptr failure, Json answer) {
    answers.push_back(failure ? describeFailure(failure) : answer.dump());
  });
  EXPECT_EQ(call(*rules, 0, "getProxyInfo").error, "no message hub");
  ui_test::settle();
  EXPECT_TRUE(answers.empty()) << "the changes wait";
  EXPECT_EQ(rules->held(), 3u);

  // No hub yet, then a hub that does not know the old token.
  rules->rejoin(oldServer, oldToken, std::chrono::milliseconds(500));
  ASSERT_TRUE(ui_test::waitUntil([&] { return failures.size() == 1; }));
  WindowHub next(folders);
  ASSERT_TRUE(next.listen());
  RecordingHandler main;
  next.localBus().setMethodHandler(main.handler());
  rules->rejoin(next.serverName(), oldToken);
  ASSERT_TRUE(ui_test::waitUntil([&] { return failures.size() == 2; }));
  EXPECT_EQ(failures[1], "wrong token");
  EXPECT_TRUE(main.seen.empty());

  // The token file names the next hub.
  rules->rejoin(window_session::takeServerName(folders), window_session::takeToken(folders.settings));
  ASSERT_TRUE(ui_test::waitUntil([&] { return rejoined.size() == 1 && answers.size() == 3; }));
  EXPECT_EQ(rejoined[0], 3);
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(rules->away());
  EXPECT_EQ(rules->held(), 0u);
  EXPECT_EQ(rules->windowId(), 7) << "the id is free in the new session";
  ASSERT_EQ(main.seen.size(), 3u);
  EXPECT_EQ(main.seen[0].method, "refreshRequestRewrite");
  EXPECT_EQ(main.seen[0].argument["n"], 1);
  EXPECT_EQ(main.seen[1].argument["n"], 2);
  EXPECT_EQ(main.seen[2].method, "refreshScript");
  EXPECT_EQ(main.seen[0].caller, 7);
  EXPECT_EQ(answers, (std::vector<std::string>{"\"done\"", "\"done\"", "\"done\""}));
  EXPECT_TRUE(call(*rules, 0, "getProxyInfo").ok);
  WindowController(7, &next.localBus()).setTitle(QStringLiteral("Rules"));
  ASSERT_TRUE(ui_test::waitUntil([&] { return controls.size() == 1; }));
  EXPECT_EQ(controls[0], (Json{{"op", "setTitle"}, {"title", "Rules"}}));
}

TEST_F(WindowHubTest, ASecondMainWindowBringsTheFirstToTheFrontAndOnlyThatHomesOne) {
  QWidget first;
  first.showMinimized();
  first.hide();
  answerRaises(hub.localBus(), &first);
  EXPECT_TRUE(raiseRunningMainWindow(withSettings(settings)));
  ASSERT_TRUE(ui_test::waitUntil([&] { return first.isVisible(); }));
  EXPECT_FALSE(first.isMinimized());
  ASSERT_TRUE(ui_test::waitUntil([&] { return hub.peers().empty(); })) << "the second start holds no window";

  // Another home has no main window to ask, and neither has one whose token file is gone.
  EXPECT_FALSE(raiseRunningMainWindow(withSettings(dir / "other")));
  fs::remove(settings / "windows.token");
  EXPECT_FALSE(raiseRunningMainWindow(withSettings(settings)));
}

TEST_F(WindowHubTest, ALongStartObjectIsParkedForTheWindowOpenedWithIt) {
  window_session::setProgram(QStringLiteral("/bin/true"));  // the opened window joins by hand below
  auto opener = join(2);
  // 4 MB of every byte value, one character per byte as bodies travel.
  std::string latin;
  for (int i = 0; i < 4 * 1024 * 1024; ++i) {
    auto ch = static_cast<unsigned char>(i * 7 % 256);
    if (ch < 0x80)
      latin.push_back(static_cast<char>(ch));
    else {
      latin.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      latin.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  Json start = Json::object();
  start["name"] = "HttpBodyWidget";
  start["pad"] = latin;
  const std::string text = start.dump();
  std::optional<WindowController> controller;
  bool created = false;
  opener->createWindow(start, [&](std::optional<WindowController> c) {
    controller = c;
    created = true;
    if (c) c->setTitle(QStringLiteral("Response Body"));  // before the window is there
  });
  ASSERT_TRUE(ui_test::waitUntil([&] { return created; }));
  ASSERT_TRUE(controller);

  auto window = std::make_unique<WindowHubClient>();
  std::vector<Json> controls;
  WindowHubClient::Hello hello;
  hello.requestedId = controller->windowId();
  hello.opened = true;
  hello.parked = true;
  auto joined = window->join(hub.serverName(), hub.token(), hello, std::chrono::seconds(20));
  window->setControlHandler([&controls](const Json& op) { controls.push_back(op); });
  ASSERT_EQ(joined.state, WindowHubClient::Joined::joined);
  EXPECT_EQ(window->windowId(), controller->windowId());
  ASSERT_TRUE(joined.parked);
  EXPECT_EQ(joined.parked->size(), text.size());
  EXPECT_TRUE(*joined.parked == text) << "byte for byte";
  ASSERT_TRUE(ui_test::waitUntil([&] { return controls.size() == 1; }));
  EXPECT_EQ(controls[0], (Json{{"op", "setTitle"}, {"title", "Response Body"}}));

  // Nobody else takes that id or the text.
  auto late = std::make_unique<WindowHubClient>();
  auto lateJoin = late->join(hub.serverName(), hub.token(), hello);
  EXPECT_NE(late->windowId(), controller->windowId());
  EXPECT_FALSE(lateJoin.parked);
}

// ---- strangers ----

// Reads every connection's other end as `stranger` on the ends chosen, for as long as it lives.
struct StrangerAt {
  StrangerAt(bool hubEnd, bool windowEnd) {
    window_session::setPeerUserReader([hubEnd, windowEnd](qintptr descriptor, bool serverEnd) {
      if (serverEnd ? hubEnd : windowEnd) return std::optional<std::string>("4242");
      return platform::localPeerUser(descriptor, serverEnd);
    });
  }
  ~StrangerAt() { window_session::setPeerUserReader({}); }
};

TEST_F(WindowHubTest, AStrangerAtEitherEndIsToldNothing) {
  RecordingHandler mainHandler;
  hub.localBus().setMethodHandler(mainHandler.handler());
  {
    // The hub cuts a stranger off before it is heard, right token or not.
    StrangerAt hubSide(true, false);
    auto window = join(3, {}, {}, WindowHubClient::Joined::noHub);
    EXPECT_FALSE(window->connected());
    EXPECT_EQ(call(*window, 0, "getProxyInfo").error, "no message hub");
    ui_test::settle();
    EXPECT_TRUE(hub.peers().empty());
    EXPECT_TRUE(mainHandler.seen.empty());
  }
  {
    // A window says nothing, not even its token, to a hub of another user.
    QLocalServer strangersHub;
    ASSERT_TRUE(strangersHub.listen(QString::fromStdString((dir / "strangers.sock").string())));
    StrangerAt windowSide(false, true);
    auto window = std::make_unique<WindowHubClient>();
    WindowHubClient::Hello hello;
    hello.requestedId = 4;
    WindowHubClient::JoinResult result = window->join(strangersHub.fullServerName(), hub.token(), hello);
    EXPECT_EQ(result.state, WindowHubClient::Joined::stranger);
    EXPECT_NE(result.reason.find("another user (4242)"), std::string::npos) << result.reason;
    EXPECT_FALSE(window->connected());
    ASSERT_TRUE(ui_test::waitUntil([&] { return strangersHub.hasPendingConnections(); }));
    QLocalSocket* heard = strangersHub.nextPendingConnection();
    ASSERT_TRUE(ui_test::waitUntil(
        [&] { return heard->state() != QLocalSocket::ConnectedState || heard->bytesAvailable() > 0; }));
    EXPECT_EQ(heard->readAll(), QByteArray()) << "not a byte";
  }
  // The hub's own windows still join.
  auto window = join(5);
  EXPECT_EQ(window->windowId(), 5);
}

TEST_F(WindowHubTest, ANameAStrangerHoldsIsLeftToThemAndTheHubMovesToAPrivateOne) {
  const fs::path otherHome = dir / "other";
  const QString usual = window_session::serverName(withSettings(otherHome));
  fs::create_directories(otherHome);
  QLocalServer squatter;
  ASSERT_TRUE(squatter.listen(usual));
  WindowHub moved(withSettings(otherHome));
  {
    StrangerAt windowSide(false, true);  // the squatter answers as another user
    ASSERT_TRUE(moved.listen()) << "the main window keeps a hub";
  }
  EXPECT_EQ(moved.squattedName(), usual);
  EXPECT_NE(moved.serverName(), usual);
  EXPECT_TRUE(squatter.isListening()) << "the stranger's socket is not touched";
  const std::optional<fs::path> folder = window_session::privateSocketFolder(Folders::platformDefaults());
  ASSERT_TRUE(folder);
  EXPECT_EQ(fs::path(moved.serverName().toStdString()).parent_path(), *folder);
  EXPECT_EQ(window_session::socketFileProblem(moved.serverName()), "");

  // Windows started by hand find it through the token file.
  EXPECT_EQ(window_session::takeServerName(withSettings(otherHome)), moved.serverName());
  auto window = std::make_unique<WindowHubClient>();
  WindowHubClient::Hello hello;
  hello.requestedId = 2;
  EXPECT_EQ(
      window->join(window_session::takeServerName(withSettings(otherHome)), window_session::takeToken(otherHome), hello)
          .state,
      WindowHubClient::Joined::joined);
}

// DeviceUtils::deviceId() of a tool window, run on an engine-like loop of its own.
std::optional<std::string> deviceIdNow() {
  asio::io_context loop;
  auto future = asio::co_spawn(loop, DeviceUtils::deviceId(), asio::use_future);
  std::thread runner([&loop] { loop.run(); });
  bool ready =
      ui_test::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  runner.join();
  EXPECT_TRUE(ready);
  return future.get();
}

TEST_F(WindowHubTest, AToolWindowsDeviceIdAsksWindowZero) {
  RecordingHandler mainHandler;
  mainHandler.answer = "device-1";
  hub.localBus().setMethodHandler(mainHandler.handler());
  auto tool = join(6);
  auto link = std::make_shared<WindowLink>();
  link->context = tool.get();
  link->bus = tool.get();
  askMainWindowForDeviceId(link);
  EXPECT_EQ(deviceIdNow(), "device-1");
  ASSERT_FALSE(mainHandler.seen.empty());
  EXPECT_EQ(mainHandler.seen.back().method, "deviceId");
  EXPECT_EQ(mainHandler.seen.back().argument, nullptr);
  EXPECT_EQ(mainHandler.seen.back().caller, 6);

  mainHandler.answer = 42;
  EXPECT_EQ(deviceIdNow(), std::nullopt) << "not a text";
  hub.localBus().setMethodHandler({});
  EXPECT_EQ(deviceIdNow(), std::nullopt) << "a failed call";

  auto alone = std::make_unique<WindowHubClient>();
  alone->join((dir / "none.sock").string().c_str(), "", {});
  link->context = alone.get();
  link->bus = alone.get();
  EXPECT_EQ(deviceIdNow(), std::nullopt) << "without a hub";
  askMainWindowForDeviceId(nullptr);
  link->bus = nullptr;
}

// The main window's handler behind the hub: console subscriptions go by the id the hub bound.
class ConsoleOverTheHub : public WindowHubTest {
 protected:
  void SetUp() override {
    WindowHubTest::SetUp();
    engine = std::make_unique<EngineHandle>(EngineOptions{dir / "settings", dir / "support"});
    bool started = false;
    QObject::connect(engine.get(), &EngineHandle::started, [&started] { started = true; });
    engine->start();
    ASSERT_TRUE(ui_test::waitUntil([&] { return started; }));
    handler = std::make_unique<MainWindowHandler>(hub.localBus(), *engine, seams);
  }
  void TearDown() override {
    handler.reset();
    engine.reset();
    WindowHubTest::TearDown();
  }
  void log(Json arguments) {
    engine->engine()
        .post([this, arguments]() -> asio::awaitable<void> {
          auto scripts = co_await engine->engine().scripts();
          scripts->consoleLog(arguments);
        })
        .get();
  }
  std::unique_ptr<EngineHandle> engine;
  Seams seams;
  std::unique_ptr<MainWindowHandler> handler;
};

TEST_F(ConsoleOverTheHub, TheSubscriptionIsTheSendersAndGoesWithIt) {
  auto console = join(4);
  RecordingHandler lines;
  lines.answer = "ok";
  console->setMethodHandler(lines.handler());
  EXPECT_EQ(call(*console, 0, "registerConsoleLog", 99).answer, "done") << "the argument says another window";
  log(Json::array({"log", "hello"}));
  ASSERT_TRUE(ui_test::waitUntil([&] { return lines.seen.size() == 1; }));
  EXPECT_EQ(lines.seen[0].method, "consoleLog");
  EXPECT_EQ(lines.seen[0].caller, 0);
  EXPECT_EQ(lines.seen[0].argument["output"], "hello");

  // Gone from the session, gone from the console: a direct subscription for id 4 takes its place.
  console.reset();
  ASSERT_TRUE(ui_test::waitUntil([&] { return hub.peers().empty(); }));
  ui_test::settle();
  engine->engine().post([] {}).get();
  std::vector<std::string> direct;
  engine->engine()
      .post([&direct] {
        ScriptManager::registerLogHandler({4, [&direct](const LogInfo& info) { direct.push_back(info.output); }});
        ScriptManager::registerLogHandler(
            {99, [&direct](const LogInfo& info) { direct.push_back("99 " + info.output); }});
      })
      .get();
  log(Json::array({"log", "again"}));
  EXPECT_EQ(engine->engine().post([&direct] { return direct; }).get(), (std::vector<std::string>{"again", "99 again"}))
      << "99 was never subscribed; 4 was dropped";
  engine->engine()
      .post([] {
        ScriptManager::removeLogHandler(4);
        ScriptManager::removeLogHandler(99);
      })
      .get();
}

}  // namespace
