// The window messages: frames, the in-memory hub, and the hub between processes with its client
// over a real local socket (both ends in this process; tool_windows_test.cpp runs real windows).
#include <sys/stat.h>

#include <future>
#include <numeric>
#include <thread>

#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "network/components/manager/script_manager.h"
#include "network/services/device_utils.h"
#include "platform/local_peer.h"
#include "support/temp_dir.h"
#include "ui/windows/multi_window.h"
#include "ui/windows/window_call.h"
#include "ui/windows/window_frames.h"
#include "ui/windows/hub_client.h"
#include "ui/windows/window_hub.h"
#include "ui/core/seams.h"
#include "ui/window_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::windows;
using ui_test::call;
using ui_test::RecordingHandler;
namespace fs = std::filesystem;

// The process's folders with `settings` as the settings folder.
static Folders withSettings(const fs::path& settings) {
  Folders folders = Folders::platformDefaults();
  folders.settings = settings;
  return folders;
}

namespace {

TEST(WindowFrames, CarryCompactJsonAndRefuseWhatIsNotAFrame) {
  Json message = Json::object();
  message["type"] = "call";
  message["argument"] = Json{{"b", 1}, {"a", "é"}};
  QByteArray frame = frames::encode(message);
  const std::string body = R"({"type":"call","argument":{"b":1,"a":"é"}})";
  ASSERT_EQ(static_cast<std::size_t>(frame.size()), 4 + body.size());
  EXPECT_EQ(frame.mid(0, 4), QByteArray("\0\0\0", 3) + char(body.size())) << "big-endian length";
  EXPECT_EQ(frame.mid(4).toStdString(), body) << "compact, keys in order, UTF-8";

  // Byte by byte, then two frames in one piece.
  frames::Reader reader;
  int got = 0;
  for (char byte : frame) {
    reader.append(QByteArray(1, byte));
    while (auto next = reader.next()) {
      EXPECT_EQ(*next, message);
      ++got;
    }
  }
  reader.append(frame + frames::encode(Json{{"type", "x"}}));
  EXPECT_EQ(reader.next(), message);
  EXPECT_EQ(reader.next(), (Json{{"type", "x"}}));
  EXPECT_EQ(reader.next(), std::nullopt);
  EXPECT_EQ(got, 1);

  struct Bad {
    const char* name;
    QByteArray bytes;
  };
  auto framed = [](const QByteArray& text) {
    QByteArray f(4, '\0');
    f[3] = static_cast<char>(text.size());
    return f + text;
  };
  const Bad bad[] = {
      {"longer than the limit", QByteArray("\x04\x00\x00\x01", 4)},
      {"not JSON", framed("{nope")},
      {"not an object", framed("[1,2]")},
      {"not UTF-8", framed("{\"a\":\"\xff\"}")},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    frames::Reader r;
    r.append(b.bytes);
    EXPECT_THROW(r.next(), frames::FrameError);
  }
  frames::Reader small(100);
  small.append(QByteArray("\x00\x00\x00\x65", 4));
  EXPECT_THROW(small.next(), frames::FrameError) << "a reader's own limit";
}

// ---- in-memory hub ----

TEST(MemoryWindowBus, RoutesInOrderWithTheHubsIdsAndFailsWhereNobodyAnswers) {
  MemoryWindowHub hub;
  auto main = hub.connect(0);
  auto tool = hub.connect(3);
  auto quiet = hub.connect(4);  // no handler
  RecordingHandler handler;
  main->setMethodHandler(handler.handler());

  for (int i = 0; i < 5; ++i) tool->invokeMethod(0, "n", i, [](std::exception_ptr, Json) {});
  auto answered = call(*tool, 0, "last", Json{{"k", "v"}});
  EXPECT_TRUE(answered.ok);
  EXPECT_EQ(answered.answer, "done");
  ASSERT_EQ(handler.seen.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(handler.seen[i].argument, i) << "in arrival order";
  EXPECT_EQ(handler.seen[5].caller, 3) << "the sender's id is the hub's";
  EXPECT_EQ(handler.seen[5].argument, (Json{{"k", "v"}}));

  EXPECT_EQ(call(*tool, 9, "x").error, "no such window");
  EXPECT_EQ(call(*tool, 4, "x").error, "no handler");
  EXPECT_THROW(hub.connect(3), std::invalid_argument) << "an id in use";
  quiet.reset();
  EXPECT_THROW(hub.connect(4), std::invalid_argument) << "ids are not given twice";
  EXPECT_NE(hub.connect()->windowId(), 4);
}

TEST(MemoryWindowBus, CallsWaitingForAWindowFailWhenItLeavesAndTheOthersAreTold) {
  MemoryWindowHub hub;
  auto main = hub.connect(0);
  auto caller = hub.connect(1);
  auto slow = hub.connect(2);
  RecordingHandler holding;
  holding.holdReplies = true;
  slow->setMethodHandler(holding.handler());
  std::vector<int> left;
  main->setPeerLeftHandler([&left](int id) { left.push_back(id); });

  bool failed = false;
  std::string error;
  caller->invokeMethod(2, "wait", nullptr, [&](std::exception_ptr failure, Json) {
    failed = static_cast<bool>(failure);
    error = describeFailure(failure);
  });
  ASSERT_TRUE(ui_test::waitUntil([&] { return holding.seen.size() == 1; }));
  slow.reset();
  ASSERT_TRUE(ui_test::waitUntil([&] { return failed; }));
  EXPECT_EQ(error, "the window closed before it answered");
  ASSERT_TRUE(ui_test::waitUntil([&] { return left == std::vector<int>{2}; }));
  holding.held.front().answer("late");  // nobody is waiting any more
  ui_test::settle();
}

TEST(MultiWindow, RefreshRewritePayloadsAreExactlyTheFiveKeys) {
  auto rule = std::make_shared<RequestRewriteRule>(RuleType::requestReplace, "https://a.test/*", true,
                                                   std::string("mine"));
  RewriteItems items = {RewriteItem(RewriteType::replaceRequestBody, true, Json{{"body", "x"}})};
  const std::string ruleText =
      R"({"name":"mine","enabled":true,"url":"https://a.test/*","type":"requestReplace","rewritePath":null})";
  const std::string itemsText = R"([{"enabled":true,"type":"replaceRequestBody","values":{"body":"x"}}])";
  struct Case {
    Operation operation;
    RewriteChange change;
    std::string text;
  };
  const Case cases[] = {
      {Operation::delete_, {std::nullopt, 2, nullptr, std::nullopt},
       R"({"enabled":null,"operation":"delete","index":2,"rule":null,"items":null})"},
      {Operation::enabled, {false, std::nullopt, nullptr, std::nullopt},
       R"({"enabled":false,"operation":"enabled","index":null,"rule":null,"items":null})"},
      {Operation::add, {std::nullopt, std::nullopt, rule, items},
       R"({"enabled":null,"operation":"add","index":null,"rule":)" + ruleText + R"(,"items":)" + itemsText + "}"},
      {Operation::update, {std::nullopt, 0, rule, std::nullopt},
       R"({"enabled":null,"operation":"update","index":0,"rule":)" + ruleText + R"(,"items":null})"},
      {Operation::update, {std::nullopt, 1, rule, RewriteItems{}},
       R"({"enabled":null,"operation":"update","index":1,"rule":)" + ruleText + R"(,"items":[]})"},
  };
  MemoryWindowHub hub;
  auto main = hub.connect(0);
  auto tool = hub.connect(5);
  RecordingHandler handler;
  main->setMethodHandler(handler.handler());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MultiWindow::refreshRewritePayload(c.operation, c.change).dump(), c.text);
    bool done = false;
    std::exception_ptr failure;
    MultiWindow::invokeRefreshRewrite(c.operation, c.change, [&](std::exception_ptr f) {
      failure = f;
      done = true;
    }, tool.get());
    ASSERT_TRUE(ui_test::waitUntil([&] { return done; }));
    EXPECT_FALSE(failure);
    EXPECT_EQ(handler.seen.back().method, "refreshRequestRewrite");
    EXPECT_EQ(handler.seen.back().argument.dump(), c.text) << "what travels";
  }
  // A failure in window 0 reaches the caller.
  main->setMethodHandler([](const std::string&, const Json&, int, WindowBus::Reply reply) { reply.fail("unknown operation"); });
  std::string error;
  bool done = false;
  MultiWindow::invokeRefreshRewrite(Operation::refresh, {}, [&](std::exception_ptr f) {
    error = describeFailure(f);
    done = true;
  }, tool.get());
  ASSERT_TRUE(ui_test::waitUntil([&] { return done; }));
  EXPECT_EQ(error, "unknown operation");
}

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
  for (int i = 50; i < 60; ++i) hub.localBus().invokeMethod(3, "n", i, [&answered](std::exception_ptr f, Json) { answered += !f; });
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

TEST_F(WindowHubTest, ALongStartObjectIsParkedForTheWindowOpenedWithIt) {
  window_session::setProgram(QStringLiteral("/bin/true"));  // the opened window joins by hand below
  auto opener = join(2);
  // 4 MB of every byte value, one character per byte as bodies travel.
  std::string latin;
  for (int i = 0; i < 4 * 1024 * 1024; ++i) {
    auto ch = static_cast<unsigned char>(i * 7 % 256);
    if (ch < 0x80) latin.push_back(static_cast<char>(ch));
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
    ASSERT_TRUE(ui_test::waitUntil([&] { return heard->state() != QLocalSocket::ConnectedState || heard->bytesAvailable() > 0; }));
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
  EXPECT_EQ(window->join(window_session::takeServerName(withSettings(otherHome)), window_session::takeToken(otherHome), hello).state,
            WindowHubClient::Joined::joined);
}

// A real second user (nobody, 65534) next to the hub: the test runs as root, which may switch.
class SecondUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a second user";
    // A python the second user may run: the system's, not one in root's home.
    python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() || python.isEmpty()) {
      GTEST_SKIP() << "needs setpriv and the system's python3";
    }
    fs::permissions(dir.path(), fs::perms::all);
  }
  void TearDown() override {
    for (auto& process : processes) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
  // Runs the stranger: "hold" binds `path` and reports how many bytes its first caller said;
  // "knock" connects to `path`, says a hello with `token` and reports how many bytes it heard.
  void stranger(const std::string& mode, const QString& path, const fs::path& report, const std::string& token = {}) {
    static const char* script = R"(
import json, os, socket, struct, sys
mode, path, report = sys.argv[1], sys.argv[2], sys.argv[3]
def tell(text):
    with open(report + ".part", "w") as f: f.write(text)
    os.rename(report + ".part", report)
s = socket.socket(socket.AF_UNIX)
if mode == "hold":
    s.bind(path); s.listen(4); tell("ready")
    c, _ = s.accept()
else:
    c = s; c.connect(path)
    body = json.dumps({"type": "hello", "token": sys.argv[4], "id": 7, "screen": "", "opened": False}).encode()
    c.sendall(struct.pack(">I", len(body)) + body)
got = b""
while True:
    try: b = c.recv(65536)
    except ConnectionResetError: b = b""
    if not b: break
    got += b
tell(str(len(got)))
if mode == "hold": s.accept()
)";
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    python, QStringLiteral("-c"), QString::fromLatin1(script), QString::fromStdString(mode),
                    path, QString::fromStdString(report.string()), QString::fromStdString(token)});
    ASSERT_TRUE(process->waitForStarted(10000));
    processes.push_back(std::move(process));
  }
  // What the stranger wrote to its standard error (when it failed).
  std::string strangerSaid() {
    std::string said;
    for (auto& process : processes) said += process->readAllStandardError().toStdString();
    return said;
  }
  // The stranger's report once it is there.
  std::string reported(const fs::path& report, const std::string& unlike = {}) {
    std::string text;
    EXPECT_TRUE(ui_test::waitUntil([&] {
      text = fs::exists(report) ? ui_test::readFile(report) : std::string();
      return !text.empty() && text != unlike;
    }));
    return text;
  }

  TempDir dir;
  QString python;
  std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(SecondUser, HoldingTheHubsNameGetsNeitherTheHubNorAWindowsToken) {
  const fs::path home = dir / "home";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::all);  // a settings folder the stranger may write in
  const QString usual = window_session::serverName(withSettings(home));
  const fs::path report = dir / "held";
  stranger("hold", usual, report);
  ASSERT_EQ(reported(report), "ready");

  WindowHub hub(withSettings(home));
  ASSERT_TRUE(hub.listen()) << "the main window keeps a hub";
  EXPECT_EQ(hub.squattedName(), usual);
  EXPECT_NE(hub.serverName(), usual);
  EXPECT_EQ(window_session::socketFileProblem(hub.serverName()), "");

  // A window that goes to the usual name finds the stranger's socket and says nothing there.
  auto misled = std::make_unique<WindowHubClient>();
  WindowHubClient::Hello hello;
  hello.requestedId = 3;
  WindowHubClient::JoinResult result = misled->join(usual, hub.token(), hello);
  EXPECT_EQ(result.state, WindowHubClient::Joined::stranger);
  EXPECT_EQ(reported(report, "ready"), "0") << "the stranger heard not a byte";
  // Through the token file it finds the hub.
  auto window = std::make_unique<WindowHubClient>();
  EXPECT_EQ(window->join(window_session::takeServerName(withSettings(home)), window_session::takeToken(home), hello).state,
            WindowHubClient::Joined::joined);
}

TEST_F(SecondUser, AStrangerWithTheTokenIsCutOffByTheHub) {
  const fs::path home = dir / "open";
  WindowHub hub(withSettings(home));
  ASSERT_TRUE(hub.listen());
  RecordingHandler mainHandler;
  hub.localBus().setMethodHandler(mainHandler.handler());
  fs::permissions(home, fs::perms::all);
  ::chmod(hub.serverName().toLocal8Bit().constData(), 0777);  // so that the stranger reaches it at all
  const fs::path report = dir / "knocked";
  stranger("knock", hub.serverName(), report, hub.token());
  EXPECT_EQ(reported(report), "0") << "no welcome, nothing; " << strangerSaid();
  EXPECT_TRUE(hub.peers().empty());
  EXPECT_TRUE(mainHandler.seen.empty());
}

TEST(WindowSession, ThePrivateSocketFolderIsTheRuntimeFolderOnlyWhenItIsClosed) {
  TempDir dir;
  const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
  const fs::path runtime = dir / "runtime";
  fs::create_directories(runtime);
  const std::optional<fs::path> fallback = Folders::platformDefaults().privateTemp();
  struct Case {
    const char* name;
    fs::perms mode;
    bool taken;
  };
  const Case cases[] = {
      {"0700", fs::perms::owner_all, true},
      {"0755", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                   fs::perms::others_exec, false},
      {"0770", fs::perms::owner_all | fs::perms::group_all, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(runtime, c.mode);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    EXPECT_EQ(window_session::privateSocketFolder(Folders::platformDefaults()), c.taken ? std::optional<fs::path>(runtime) : fallback);
  }
  // A long settings path puts the hub's socket there, under a name of the folder's digest.
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path deep = dir / std::string(120, 'd') / ".Lumiqo";
  const QString name = window_session::serverName(withSettings(deep));
  EXPECT_EQ(fs::path(name.toStdString()).parent_path(), runtime);
  EXPECT_TRUE(name.endsWith(QStringLiteral(".sock")) && name.contains(QStringLiteral("/lumiqo-")));
  if (saved.isNull()) qunsetenv("XDG_RUNTIME_DIR");
  else qputenv("XDG_RUNTIME_DIR", saved);
}

// DeviceUtils::deviceId() of a tool window, run on an engine-like loop of its own.
std::optional<std::string> deviceIdNow() {
  asio::io_context loop;
  auto future = asio::co_spawn(loop, DeviceUtils::deviceId(), asio::use_future);
  std::thread runner([&loop] { loop.run(); });
  bool ready = ui_test::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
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
  engine->engine().post([&direct] {
    ScriptManager::registerLogHandler({4, [&direct](const LogInfo& info) { direct.push_back(info.output); }});
    ScriptManager::registerLogHandler({99, [&direct](const LogInfo& info) { direct.push_back("99 " + info.output); }});
  }).get();
  log(Json::array({"log", "again"}));
  EXPECT_EQ(engine->engine().post([&direct] { return direct; }).get(), (std::vector<std::string>{"again", "99 again"}))
      << "99 was never subscribed; 4 was dropped";
  engine->engine().post([] {
    ScriptManager::removeLogHandler(4);
    ScriptManager::removeLogHandler(99);
  }).get();
}

}  // namespace

namespace {

// A bus whose new windows come into being when the test says so, as they do between processes.
class DeferringBus final : public WindowBus {
 public:
  int windowId() const override { return 1; }
  void setMethodHandler(MethodHandler) override {}
  void invokeMethod(int, const std::string&, Json, Answer) override {}
  void createWindow(Json startObject, WindowCreated done) override {
    started.push_back(std::move(startObject));
    pending.push_back(std::move(done));
  }
  void control(int targetId, Json operation) override {
    EXPECT_EQ(targetId, 20);
    controls.push_back(std::move(operation));
  }
  void exist() {
    auto waiting = std::move(pending);
    pending.clear();
    for (auto& done : waiting) done(WindowController(20, this));
  }
  std::vector<Json> started, controls;
  std::vector<WindowCreated> pending;
};

class Openers : public ::testing::Test {
 protected:
  ~Openers() override { l10n::setActiveLanguage("en"); }
  static Json frame(double left, double top, double width, double height) {
    return Json{{"op", "setFrame"}, {"left", left}, {"top", top}, {"width", width}, {"height", height}};
  }
  static Json titled(const char* title) { return Json{{"op", "setTitle"}, {"title", title}}; }
  DeferringBus bus;
};

TEST_F(Openers, NewWindowsGetTheirStartObjectTitleAndFrame) {
  auto context = std::make_unique<QWidget>();
  context->resize(640, 480);
  const double r = context->devicePixelRatioF();
  const Json center{{"op", "center"}}, show{{"op", "show"}};

  multi_window::encodeWindow(bus, multi_window::EncoderType::base64, context.get(), std::string("abc"));
  ASSERT_EQ(bus.started.size(), 1u);
  EXPECT_EQ(bus.started[0].dump(), R"({"name":"EncoderWidget","type":"base64","text":"abc"})");
  EXPECT_TRUE(bus.controls.empty()) << "nothing before the window exists";
  bus.exist();
  EXPECT_EQ(bus.controls, (std::vector<Json>{titled("Encode"), frame(80, 80, 900 * r, 600 * r), center, show}));

  bus.controls.clear();
  l10n::setActiveLanguage("zh");
  multi_window::openScriptConsoleWindow(bus, context.get());
  multi_window::encodeWindow(bus, multi_window::EncoderType::md5, context.get());
  bus.exist();
  EXPECT_EQ(bus.started[1].dump(), R"({"name":"ScriptConsoleWidget"})");
  EXPECT_EQ(bus.started[2].dump(), R"({"name":"EncoderWidget","type":"md5","text":null})");
  EXPECT_EQ(bus.controls, (std::vector<Json>{titled("脚本控制台"), frame(50, 0, 900 * r, 650 * r), center, show,
                                             titled("编码"), frame(80, 80, 900 * r, 600 * r), center, show}));

  bus.controls.clear();
  multi_window::openHttpBodyWindow(bus, Json{{"_class", "HttpRequest"}, {"uri", "https://a.test/"}}, context.get());
  multi_window::openHttpBodyWindow(bus, Json{{"_class", "HttpResponse"}}, context.get());
  bus.exist();
  EXPECT_EQ(bus.started[3].dump(),
            R"({"name":"HttpBodyWidget","httpMessage":{"_class":"HttpRequest","uri":"https://a.test/"},"inNewWindow":true})");
  EXPECT_EQ(bus.controls, (std::vector<Json>{titled("请求体"), frame(100, 100, 800 * r, 480 * r), center, show,
                                             titled("响应体"), frame(100, 100, 800 * r, 480 * r), center, show}));

  // The viewer that asked is gone when the window comes: nobody wants it, so it is closed.
  bus.controls.clear();
  multi_window::encodeWindow(bus, multi_window::EncoderType::url, context.get());
  multi_window::openHttpBodyWindow(bus, Json{{"_class", "HttpResponse"}}, context.get());
  context.reset();
  bus.exist();
  EXPECT_EQ(bus.controls, (std::vector<Json>{Json{{"op", "close"}}, Json{{"op", "close"}}}));
}

}  // namespace
