#include <sstream>

#include <QTest>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/app/app_entry.h"
#include "ui/app/multi_window.h"
#include "ui/core/configuration.h"
#include "ui/core/seams.h"
#include "ui/shell/window_manager.h"
#include "ui/tool_support.h"
#include "ui/ui_support.h"

using namespace lumiqo::ui;
using namespace lumiqo::ui::shell;
using namespace lumiqo::ui::theme;
using namespace lumiqo::ui::windows;

namespace {

TEST(StartArguments, PickTheWindowAndRejectMalformedToolStarts) {
  struct Case {
    std::vector<std::string> arguments;
    int kind;  // 0 main, 1 tool, 2 bad
    int id = 0;
    std::string object = "{}";
  };
  const Case cases[] = {
      {{}, 0},
      {{"--whatever"}, 0},
      {{"multi_windows", "1", "{}"}, 0},
      {{"multi_window", "3", ""}, 1, 3, "{}"},
      {{"multi_window", "12", R"({"name":"RequestEditor","request":null})"},
       1,
       12,
       R"({"name":"RequestEditor","request":null})"},
      {{"multi_window"}, 2},
      {{"multi_window", "1"}, 2},
      {{"multi_window", "x1", "{}"}, 2},
      {{"multi_window", "1.5", "{}"}, 2},
      {{"multi_window", "-1", "{}"}, 2},
      {{"multi_window", "99999999999", "{}"}, 2},
      {{"multi_window", "1", "[1,2]"}, 2},
      {{"multi_window", "1", "{name:"}, 2},
      {{"multi_window", "1", "@parked"}, 1, 1, "{}"},
      {{"multi_window", "4", "@environment"}, 1, 4, "{}"},
  };
  for (const auto& c : cases) {
    std::ostringstream label;
    for (const auto& a : c.arguments) label << '[' << a << ']';
    SCOPED_TRACE(label.str());
    StartArguments start = parseStartArguments(c.arguments);
    ASSERT_EQ(static_cast<int>(start.index()), c.kind);
    if (auto* tool = std::get_if<ToolWindowStart>(&start)) {
      EXPECT_EQ(tool->parked, c.arguments[2] == "@parked");
      EXPECT_EQ(tool->fromEnvironment, c.arguments[2] == "@environment");
      EXPECT_EQ(tool->windowId, c.id);
      EXPECT_EQ(tool->startObject.dump(), nlohmann::ordered_json::parse(c.object).dump());
    }
  }
}

// The screen a start object gives, or why it gives none.
TEST(StartObject, EachNameGetsItsScreenAndTheKeysItReadsAreChecked) {
  using Json = nlohmann::ordered_json;
  const std::string request = R"({"_class":"HttpRequest","uri":"https://a.test/x","method":"GET","headers":{}})";
  struct Case {
    std::string object;
    std::string screen;  // "!" for a refused start
  };
  std::vector<Case> cases = {
      {"{}", ""},
      {R"({"name":5})", ""},
      {R"({"name":"Nothing"})", "Nothing"},
      {R"({"name":"requesteditor"})", "requesteditor"},
      {R"({"name":"RequestEditor","request":null})", "RequestEditor"},
      {R"({"name":"RequestEditor","request":)" + request + "}", "RequestEditor"},
      {R"({"name":"RequestEditor","request":"GET /"})", "!"},
      {R"({"name":"RequestEditor","request":{"uri":"https://a.test/"}})", "!"},
      {R"({"name":"RequestEditor","request":{"uri":"https://a.test/","method":"FETCH","headers":{}}})", "!"},
      {R"({"name":"HttpBodyWidget","httpMessage":)" + request + "}", "HttpBodyWidget"},
      {R"({"name":"HttpBodyWidget"})", "!"},
      {R"({"name":"HttpBodyWidget","httpMessage":[1]})", "!"},
      {R"({"name":"HttpBodyWidget","httpMessage":{"_class":"HttpResponse"}})", "!"},
      {R"({"name":"EncoderWidget","type":"sha1"})", "EncoderWidget"},
      {R"({"name":"EncoderWidget","type":3})", "!"},
      {R"({"name":"EncoderWidget"})", "!"},
  };
  for (const std::string& name : multi_window::screenNames()) {
    if (name != "RequestEditor" && name != "HttpBodyWidget" && name != "EncoderWidget") {
      cases.push_back({R"({"name":")" + name + R"("})", name});
    }
  }
  ui_test::ToolObjects tools;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    Json object = Json::parse(c.object);
    if (c.screen == "!") {
      EXPECT_THROW(multi_window::multiWindow(3, object, tools.context()), multi_window::StartError);
      continue;
    }
    std::shared_ptr<Screen> screen = multi_window::multiWindow(3, object, tools.context());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->name(), c.screen);
  }
  EXPECT_EQ(multi_window::screenNames().size(), 11u);

  using multi_window::EncoderType;
  EXPECT_EQ(multi_window::startEncoderType(Json::parse(R"({"type":"sha1"})")), EncoderType::url);
  EXPECT_EQ(multi_window::startEncoderType(Json::parse(R"({"type":"md5"})")), EncoderType::md5);
  EXPECT_EQ(multi_window::startText(Json::parse(R"({"type":"url"})")), std::nullopt);
  EXPECT_EQ(multi_window::startText(Json::parse(R"({"text":"a b"})")), "a b");
  EXPECT_EQ(multi_window::startRequest(Json::parse(R"({"request":null})")), nullptr);
  auto parsed = multi_window::startRequest(Json::parse(R"({"request":)" + request + "}"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->requestUrl(), "https://a.test/x");
}

TEST(PluginRegistrant, AFailingPluginIsReportedAndTheRestStillRegister) {
  static std::vector<std::string> registered;
  registered.clear();
  std::vector<PluginRegistrant::Plugin> plugins = {
      {"first", [](Seams&) { registered.push_back("first"); }},
      {"broken", [](Seams&) { throw std::runtime_error("no such service"); }},
      {"last", [](Seams&) { registered.push_back("last"); }},
  };
  Seams seams;
  ::testing::internal::CaptureStdout();
  PluginRegistrant::registerPlugins(seams, plugins);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(registered, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(out,
            "`broken` threw an error: no such service. The app may not function as expected until you remove "
            "this plugin from scripts/setup.sh\n");
  EXPECT_EQ(PluginRegistrant::plugins().size(), 9u);
}

TEST(MainWindowOptions, SizeFromTheSettingsElseTheDefault) {
  TempDir dir;
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  MainWindowOptions options = MainWindowOptions::fromSettings(settings);
  EXPECT_EQ(options.size, QSizeF(1100, 650));
  EXPECT_TRUE(options.center);
  EXPECT_EQ(options.minimumSize, QSizeF(800, 600));
  EXPECT_TRUE(options.titleBarHidden);
  settings.setWindowPosition(QPointF(30, 40));  // a position alone leaves the default size
  EXPECT_EQ(MainWindowOptions::fromSettings(settings).size, QSizeF(1100, 650));
  settings.setWindowSize(QSizeF(900.5, 700));
  EXPECT_EQ(MainWindowOptions::fromSettings(settings).size, QSizeF(900.5, 700));
}

// The main window's listener stores the user's moves and resizes; the start-up placement stores
// nothing.
TEST(WindowChangeListener, StoresOnlyTheUsersMovesResizesAndMaximises) {
  TempDir dir;
  AppConfiguration settings(dir / "UiConfig", dir.path());
  settings.initConfig();
  QWidget window;
  WindowManager manager(&window);
  WindowChangeListener listener(settings, manager);
  manager.addListener(&listener);
  bool shown = false;
  manager.waitUntilReadyToShow(
      MainWindowOptions::fromSettings(settings),
      [&] {
        manager.setPosition(QPointF(50, 60));
        manager.show();
      },
      [&] { shown = true; });
  ASSERT_TRUE(ui_test::waitUntil([&] { return shown; }));
  EXPECT_EQ(window.size(), QSize(1100, 650));
  EXPECT_EQ(window.pos(), QPoint(50, 60));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(window.minimumSize(), QSize(800, 600));
  settings.finishWrites();
  EXPECT_FALSE(std::filesystem::exists(settings.file())) << "placing the window wrote nothing";

  window.move(120, 90);
  ASSERT_TRUE(ui_test::waitUntil([&] { return settings.windowPosition().has_value(); }));
  settings.finishWrites();
  EXPECT_EQ(settings.windowPosition(), QPointF(120, 90));
  EXPECT_EQ(settings.windowSize(), std::nullopt);
  EXPECT_NE(ui_test::readFile(settings.file()).find(R"("windowPosition":{"dx":120.0,"dy":90.0})"), std::string::npos);

  window.resize(1000, 700);
  ASSERT_TRUE(ui_test::waitUntil([&] { return settings.windowSize().has_value(); }));
  settings.finishWrites();
  EXPECT_NE(ui_test::readFile(settings.file()).find(R"("windowSize":{"width":1000.0,"height":700.0})"),
            std::string::npos);

  manager.maximize();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !settings.windowSize() && !settings.windowPosition(); }));
  settings.finishWrites();
  EXPECT_NE(ui_test::readFile(settings.file()).find(R"("windowSize":null,"windowPosition":null)"), std::string::npos);
}

}  // namespace
