// The window messages: frames, the in-memory hub, the refresh payloads and the window openers
// (window_hub_test.cpp: the hub between processes; tool_windows_test.cpp runs real windows).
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
  auto rule =
      std::make_shared<RequestRewriteRule>(RuleType::requestReplace, "https://a.test/*", true, std::string("mine"));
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
      {Operation::delete_,
       {std::nullopt, 2, nullptr, std::nullopt},
       R"({"enabled":null,"operation":"delete","index":2,"rule":null,"items":null})"},
      {Operation::enabled,
       {false, std::nullopt, nullptr, std::nullopt},
       R"({"enabled":false,"operation":"enabled","index":null,"rule":null,"items":null})"},
      {Operation::add,
       {std::nullopt, std::nullopt, rule, items},
       R"({"enabled":null,"operation":"add","index":null,"rule":)" + ruleText + R"(,"items":)" + itemsText + "}"},
      {Operation::update,
       {std::nullopt, 0, rule, std::nullopt},
       R"({"enabled":null,"operation":"update","index":0,"rule":)" + ruleText + R"(,"items":null})"},
      {Operation::update,
       {std::nullopt, 1, rule, RewriteItems{}},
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
    MultiWindow::invokeRefreshRewrite(
        c.operation, c.change,
        [&](std::exception_ptr f) {
          failure = f;
          done = true;
        },
        tool.get());
    ASSERT_TRUE(ui_test::waitUntil([&] { return done; }));
    EXPECT_FALSE(failure);
    EXPECT_EQ(handler.seen.back().method, "refreshRequestRewrite");
    EXPECT_EQ(handler.seen.back().argument.dump(), c.text) << "what travels";
  }
  // A failure in window 0 reaches the caller.
  main->setMethodHandler(
      [](const std::string&, const Json&, int, WindowBus::Reply reply) { reply.fail("unknown operation"); });
  std::string error;
  bool done = false;
  MultiWindow::invokeRefreshRewrite(
      Operation::refresh, {},
      [&](std::exception_ptr f) {
        error = describeFailure(f);
        done = true;
      },
      tool.get());
  ASSERT_TRUE(ui_test::waitUntil([&] { return done; }));
  EXPECT_EQ(error, "unknown operation");
}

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
  EXPECT_EQ(
      bus.started[3].dump(),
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
