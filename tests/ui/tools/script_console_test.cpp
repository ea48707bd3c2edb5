// The script console: its window's handler, the lines with their arrival time and level colour,
// following the end, and Clear.
#include <cstdlib>
#include <ctime>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "ui/tools/script_console.h"
#include "ui/window_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::tools;
using namespace lumiqo::ui::windows;
using ui_test::call;

namespace {

// 2024-05-01 09:05:07 UTC.
const auto kArrival = std::chrono::system_clock::time_point(std::chrono::seconds(1714554307));

class ScriptConsole : public ::testing::Test {
 protected:
  ScriptConsole() {
    const char* tz = std::getenv("TZ");
    oldTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    main->setMethodHandler(mainHandler.handler());
  }
  ~ScriptConsole() override {
    if (oldTz)
      ::setenv("TZ", oldTz->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    l10n::setActiveLanguage("en");
  }
  // The console's screen in a window of its own.
  QPlainTextEdit* open() {
    view = std::unique_ptr<QWidget>(console->build(nullptr));
    view->resize(600, 300);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    return view->findChild<QPlainTextEdit*>(QStringLiteral("consoleLines"));
  }
  Json line(const char* level, const std::string& output) {
    return Json{{"time", 0}, {"level", level}, {"output", output}};
  }

  std::optional<std::string> oldTz;
  MemoryWindowHub hub;
  std::shared_ptr<MemoryWindowBus> main = hub.connect(0);
  std::shared_ptr<MemoryWindowBus> own = hub.connect(6);
  ui_test::RecordingHandler mainHandler;
  std::unique_ptr<ScriptConsoleWidget> console =
      std::make_unique<ScriptConsoleWidget>(6, own.get(), [] { return kArrival; });
  std::unique_ptr<QWidget> view;
};

TEST_F(ScriptConsole, SubscribesAtStartAndAnswersEveryCallOk) {
  ASSERT_TRUE(ui_test::waitUntil([&] { return !mainHandler.seen.empty(); }));
  EXPECT_EQ(mainHandler.seen[0].method, "registerConsoleLog");
  EXPECT_EQ(mainHandler.seen[0].argument, 6);

  EXPECT_EQ(call(*main, 6, "consoleLog", line("log", "one")).answer, "ok");
  EXPECT_EQ(call(*main, 6, "somethingElse", 1).answer, "ok");
  EXPECT_EQ(call(*main, 6, "consoleLog", Json{{"level", 3}, {"output", "x"}}).answer, "ok");
  EXPECT_EQ(call(*main, 6, "consoleLog", "not a map").answer, "ok");
  ASSERT_EQ(console->model().lines().size(), 1u) << "only a proper line is added";
  EXPECT_EQ(console->model().lines()[0].output, "one");

  console.reset();
  EXPECT_EQ(call(*main, 6, "consoleLog", line("log", "late")).error, "no handler") << "gone with the screen";
}

TEST_F(ScriptConsole, LinesShowTheirArrivalTimeAndTheLevelsColour) {
  QPlainTextEdit* list = open();
  ASSERT_NE(list, nullptr);
  const QColor normal = list->palette().color(QPalette::Text);
  struct Case {
    const char* level;
    QColor color;
  };
  const Case cases[] = {{"log", normal}, {"warn", QColor(0xFF, 0x98, 0x00)}, {"error", QColor(0xF4, 0x43, 0x36)}};
  for (const auto& c : cases)
    call(*main, 6, "consoleLog", Json{{"time", 1000}, {"level", c.level}, {"output", "said\nit"}});
  QTextDocument* document = list->document();
  ASSERT_EQ(document->blockCount(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].level);
    QTextBlock block = document->findBlockByNumber(i);
    const QString expected = QStringLiteral("2024-05-01 09:05:07  ") + cases[i].level + QStringLiteral("  said") +
                             QChar(QChar::LineSeparator) + QStringLiteral("it");
    EXPECT_EQ(block.text(), expected) << "the arrival time, not the sent one; the output stays in its row";
    std::vector<std::pair<QString, QColor>> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      if (it.fragment().text().trimmed().isEmpty()) continue;
      fragments.emplace_back(it.fragment().text(), it.fragment().charFormat().foreground().color());
    }
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(fragments[0].second, QColor(0x9E, 0x9E, 0x9E)) << "the time in grey";
    EXPECT_EQ(fragments[1].first, QString::fromLatin1(cases[i].level));
    EXPECT_EQ(fragments[1].second, cases[i].color);
    EXPECT_EQ(fragments[2].second, cases[i].color);
  }
  EXPECT_TRUE(list->isReadOnly());
  EXPECT_TRUE(list->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(ScriptConsole, FollowingBringsNewLinesIntoViewAndOffKeepsThePosition) {
  QPlainTextEdit* list = open();
  QScrollBar* scroll = list->verticalScrollBar();
  auto* follow = view->findChild<QToolButton*>(QStringLiteral("followButton"));
  ASSERT_NE(follow, nullptr);
  EXPECT_TRUE(console->model().follow());
  EXPECT_TRUE(follow->property("on").toBool());
  for (int i = 0; i < 200; ++i) console->model().add("log", "line " + std::to_string(i));
  ui_test::settle();
  ASSERT_GT(scroll->maximum(), 0);
  ASSERT_TRUE(ui_test::waitUntil([&] { return scroll->value() == scroll->maximum(); }))
      << "scrolled to the end after a while";

  follow->click();
  EXPECT_FALSE(console->model().follow());
  EXPECT_FALSE(follow->property("on").toBool());
  scroll->setValue(10);
  for (int i = 0; i < 50; ++i) console->model().add("log", "more " + std::to_string(i));
  QTest::qWait(static_cast<int>((ScriptConsoleWidget::kFollowDelay + ScriptConsoleWidget::kScrollTime).count()) + 200);
  EXPECT_EQ(scroll->value(), 10) << "the list stays where it is";

  follow->click();
  EXPECT_EQ(scroll->value(), scroll->maximum()) << "switched on: at the end at once";
}

TEST_F(ScriptConsole, ClearThenOneLineShowsOneLine) {
  QPlainTextEdit* list = open();
  for (int i = 0; i < 5; ++i) console->model().add("log", "old");
  view->findChild<QToolButton*>(QStringLiteral("clearButton"))->click();
  EXPECT_TRUE(console->model().lines().empty());
  EXPECT_TRUE(list->document()->isEmpty());
  call(*main, 6, "consoleLog", line("warn", "fresh"));
  EXPECT_EQ(list->document()->blockCount(), 1);
  EXPECT_EQ(list->toPlainText(), QStringLiteral("2024-05-01 09:05:07  warn  fresh"));

  // A rebuilt screen (theme, language) shows the same lines.
  view.reset();
  list = open();
  EXPECT_EQ(list->toPlainText(), QStringLiteral("2024-05-01 09:05:07  warn  fresh"));
}

TEST_F(ScriptConsole, SpeaksTheActiveLanguage) {
  struct Case {
    const char* language;
    QString title, follow, clear;
  };
  const Case cases[] = {{"en", "Log", "Scroll to End", "Clear"}, {"zh", "日志", "跟踪滚动", "清空"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    l10n::setActiveLanguage(c.language);
    open();
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("consoleTitle"))->text(), c.title);
    EXPECT_EQ(view->findChild<QToolButton*>(QStringLiteral("followButton"))->toolTip(), c.follow);
    EXPECT_EQ(view->findChild<QToolButton*>(QStringLiteral("clearButton"))->toolTip(), c.clear);
  }
}

}  // namespace
