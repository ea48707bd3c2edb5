// Scripted test actions: a followed file, screens' own actions, tabs, keys and calls.
#include <fstream>

#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/widgets/key_handlers.h"
#include "ui/testing/test_actions.h"
#include "ui/testing/test_journal.h"
#include "ui/window_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::widgets;
using namespace lumiqo::ui::windows;
namespace test_actions = lumiqo::ui::testing::test_actions;
namespace journal = lumiqo::ui::testing::journal;

namespace {

class TestActions : public ::testing::Test {
 protected:
  TestActions() {
    journal::redirectForTests((dir / "journal").string());
    main->setMethodHandler(mainHandler.handler());
    window.resize(400, 300);
    window.show();
  }
  ~TestActions() override { journal::redirectForTests(""); }
  void append(const std::string& text) {
    std::ofstream out(file, std::ios::app);
    out << text;
  }
  std::vector<Json> actionLines() {
    std::vector<Json> found;
    std::ifstream in(dir / "journal");
    std::string line;
    while (std::getline(in, line)) {
      Json j = Json::parse(line);
      if (j["kind"] == "action") found.push_back(j);
    }
    return found;
  }

  TempDir dir;
  std::filesystem::path file = dir / "actions.jsonl";
  MemoryWindowHub hub;
  std::shared_ptr<MemoryWindowBus> main = hub.connect(0);
  std::shared_ptr<MemoryWindowBus> tool = hub.connect(2);
  ui_test::RecordingHandler mainHandler;
  QWidget window;
};

TEST_F(TestActions, RunInOrderAsTheFileGrows) {
  auto* tabs = new QTabWidget(&window);
  tabs->addTab(new QWidget, QStringLiteral("请求"));
  tabs->addTab(new QWidget, QStringLiteral("响应"));
  tabs->addTab(new QWidget, QStringLiteral("&Timing"));
  test_actions::setEnglishTabLabels(tabs->tabBar(), {QStringLiteral("Request"), QStringLiteral("Response")});
  tabs->show();
  auto* field = new QLineEdit(&window);
  field->show();
  field->setFocus();

  std::vector<std::string> steps;
  auto* screen = new QObject;
  test_actions::registerSimpleAction(screen, "fill", [&steps](const Json& action) {
    steps.push_back(action.value("text", ""));
    if (action.value("text", "") == "bad") throw std::runtime_error("cannot fill that");
  });
  int closes = 0;
  GlobalKeyboard keyboard;
  auto close = keyboard.addShortcut(keys::ctrlOrMeta(Qt::Key_W), [&closes] {
    ++closes;
    return true;
  });

  append(R"({"do":"fill","text":"one"})"
         "\n"
         R"({"wait":30})"
         "\n");
  append(R"({"do":"tab","name":"Response"})"
         "\n"
         R"({"do":"tab","name":"Timing"})"
         "\n");
  test_actions::Runner runner(QString::fromStdString(file.string()), &window, tool.get());
  runner.start();
  ASSERT_TRUE(ui_test::waitUntil([&] { return runner.finished() == 4; }));
  EXPECT_EQ(steps, std::vector<std::string>{"one"});
  EXPECT_EQ(tabs->currentIndex(), 2) << "after Response, the tab labelled Timing";

  // Lines appended later, the last one still being written.
  append(R"({"invoke":0,"method":"hello","argument":[1]})"
         "\n"
         R"({"key":"Ctrl+W"})"
         "\n"
         R"({"do":"tab","index":1})"
         "\n");
  append(R"({"do":"fill","text":"bad"})"
         "\n"
         R"({"do":"nothing"})"
         "\n"
         "not json\n"
         R"({"do":"tab","index":9})"
         "\n");
  append(R"({"do":"fill",)");
  ASSERT_TRUE(ui_test::waitUntil([&] { return runner.finished() == 11; }));
  ASSERT_TRUE(ui_test::waitUntil([&] { return mainHandler.seen.size() == 1; }));
  EXPECT_EQ(mainHandler.seen[0].method, "hello");
  EXPECT_EQ(mainHandler.seen[0].argument, Json::array({1}));
  EXPECT_EQ(mainHandler.seen[0].caller, 2);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(tabs->currentIndex(), 1);
  append(R"("text":"two"})"
         "\n");
  ASSERT_TRUE(ui_test::waitUntil([&] { return runner.finished() == 12; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"one", "bad", "two"}));

  std::vector<Json> lines = actionLines();
  ASSERT_EQ(lines.size(), 12u);
  std::vector<std::pair<bool, std::string>> outcomes;
  for (const Json& l : lines) outcomes.emplace_back(l["ok"].get<bool>(), l.value("error", ""));
  const std::vector<std::pair<bool, std::string>> expected = {{true, ""},
                                                              {true, ""},
                                                              {true, ""},
                                                              {true, ""},
                                                              {true, ""},
                                                              {true, ""},
                                                              {true, ""},
                                                              {false, "cannot fill that"},
                                                              {false, "no action \"nothing\" on this screen"},
                                                              {false, "not a JSON object"},
                                                              {false, "no tab 9"},
                                                              {true, ""}};
  EXPECT_EQ(outcomes, expected);
  EXPECT_EQ(lines[0]["action"], (Json{{"do", "fill"}, {"text", "one"}}));
  EXPECT_EQ(lines[9]["action"], "not json");

  // A screen's actions go with it.
  delete screen;
  append(R"({"do":"fill","text":"three"})"
         "\n");
  ASSERT_TRUE(ui_test::waitUntil([&] { return runner.finished() == 13; }));
  EXPECT_EQ(actionLines().back().value("error", ""), "no action \"fill\" on this screen");
}

}  // namespace
