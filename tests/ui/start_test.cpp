#include <sstream>

#include <QTest>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/app_entry.h"
#include "ui/configuration.h"
#include "ui/desktop/window_manager.h"
#include "ui/ui_support.h"

using namespace lumiqo::ui;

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
      {{"multi_window", "12", R"({"name":"RequestEditor","request":null})"}, 1, 12, R"({"name":"RequestEditor","request":null})"},
      {{"multi_window"}, 2},
      {{"multi_window", "1"}, 2},
      {{"multi_window", "x1", "{}"}, 2},
      {{"multi_window", "1.5", "{}"}, 2},
      {{"multi_window", "-1", "{}"}, 2},
      {{"multi_window", "99999999999", "{}"}, 2},
      {{"multi_window", "1", "[1,2]"}, 2},
      {{"multi_window", "1", "{name:"}, 2},
  };
  for (const auto& c : cases) {
    std::ostringstream label;
    for (const auto& a : c.arguments) label << '[' << a << ']';
    SCOPED_TRACE(label.str());
    StartArguments start = parseStartArguments(c.arguments);
    ASSERT_EQ(static_cast<int>(start.index()), c.kind);
    if (auto* tool = std::get_if<ToolWindowStart>(&start)) {
      EXPECT_EQ(tool->windowId, c.id);
      EXPECT_EQ(tool->startObject.dump(), nlohmann::ordered_json::parse(c.object).dump());
    }
  }
}

TEST(PluginRegistrant, AFailingPluginIsReportedAndTheRestStillRegister) {
  static std::vector<std::string> registered;
  registered.clear();
  std::vector<PluginRegistrant::Plugin> plugins = {
      {"first", [] { registered.push_back("first"); }},
      {"broken", [] { throw std::runtime_error("no such service"); }},
      {"last", [] { registered.push_back("last"); }},
  };
  testing::internal::CaptureStdout();
  PluginRegistrant::registerPlugins(plugins);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(registered, (std::vector<std::string>{"first", "last"}));
  EXPECT_EQ(out, "`broken` threw an error: no such service. The app may not function as expected until you remove "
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
  EXPECT_NE(ui_test::readFile(settings.file()).find(R"("windowSize":{"width":1000.0,"height":700.0})"), std::string::npos);

  manager.maximize();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !settings.windowSize() && !settings.windowPosition(); }));
  settings.finishWrites();
  EXPECT_NE(ui_test::readFile(settings.file()).find(R"("windowSize":null,"windowPosition":null)"), std::string::npos);
}

}  // namespace
