#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "ui/widgets/highlight_text_editing_controller.h"
#include "ui/toolbox/regexp_model.h"
#include "ui/toolbox/regexp_page.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::toolbox;
using namespace lumiqo::ui::widgets;
using namespace std::chrono_literals;

namespace {

using Spans = std::vector<TextSpan>;

TextSpan plain(const char* text) { return {QString::fromUtf8(text), false}; }
TextSpan marked(const char* text) { return {QString::fromUtf8(text), true}; }

// A pattern that backtracks without end over this text.
const QString kRunaway = QStringLiteral("(a+)+$");
const QString kRunawayText = QString(4000, QLatin1Char('a')) + QStringLiteral("b");

TEST(HighlightController, DrawsTheMatchesPieceByPiece) {
  struct Case {
    const char* text;
    const char* pattern;
    std::optional<const char*> separator;
    std::optional<Spans> drawn;  // nothing: drawn the ordinary way
  };
  const Case cases[] = {
      {"x1y22", R"(\d+)", std::nullopt, Spans{plain("x"), marked("1"), plain("y"), marked("22"), plain("")}},
      {"é1中22", R"(\d+)", std::nullopt, Spans{plain("é"), marked("1"), plain("中"), marked("22"), plain("")}},
      {"abc", "x", std::nullopt, std::nullopt},
      // Empty matches: an empty highlighted piece at each place, one character apart.
      {"ab", "x*", std::nullopt,
       Spans{plain(""), marked(""), plain("a"), marked(""), plain("b"), marked(""), plain("")}},
      // A match across a line end ("." does not take it, "\s" does).
      {"a\nb c", R"(a\sb)", std::nullopt, Spans{plain(""), marked("a\nb"), plain(" c")}},
      {"a\nb", "a.b", std::nullopt, std::nullopt},
      // With a separator each piece is matched on its own, the separators drawn between them.
      {"a=1&b=2", R"(^\w)", std::string_view("&").data(),
       Spans{plain(""), marked("a"), plain("=1"), plain("&"), plain(""), marked("b"), plain("=2")}},
      {"a=1&&b", "b", std::string_view("&").data(),
       Spans{plain("a=1"), plain("&"), plain(""), plain("&"), plain(""), marked("b"), plain("")}},
      {"a=1&b=2", R"(^\w)", std::nullopt, Spans{plain(""), marked("a"), plain("=1&b=2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " /" + c.pattern + "/");
    HighlightTextEditingController controller;
    controller.setText(QString::fromUtf8(c.text));
    if (c.separator) controller.setSeparator(QString::fromUtf8(*c.separator));
    EXPECT_EQ(controller.highlight(QString::fromUtf8(c.pattern)), c.drawn.has_value());
    EXPECT_EQ(controller.buildTextSpan(), c.drawn);
    if (c.drawn) {
      QString joined;
      for (const auto& piece : *c.drawn) joined += piece.text;
      EXPECT_EQ(joined, controller.text());
    }
  }
}

TEST(HighlightController, KeepsItsPatternWhenANewOneFails) {
  HighlightTextEditingController controller;
  controller.setText("Abc abc");
  EXPECT_TRUE(controller.highlight("a"));
  EXPECT_EQ(controller.buildTextSpan()->size(), 3u);
  EXPECT_TRUE(controller.highlight("A", false));  // case-insensitive on request
  EXPECT_EQ(controller.buildTextSpan()->size(), 5u);
  EXPECT_THROW(controller.highlight("(unclosed"), RegExpError);
  EXPECT_EQ(controller.pattern()->source(), "A");
  // Matching past the wrapper's limits counts as a pattern that does not compile.
  controller.setText(kRunawayText);
  EXPECT_THROW(controller.highlight(kRunaway), RegExpError);
  EXPECT_EQ(controller.pattern()->source(), "A");
  // A stored pattern that runs away over new text draws the text the ordinary way.
  controller.setText("aab");
  EXPECT_FALSE(controller.highlight(kRunaway));
  controller.setText(kRunawayText);
  EXPECT_FALSE(controller.buildTextSpan());
  // Disabled: drawn the ordinary way.
  controller.setText("aa");
  EXPECT_TRUE(controller.buildTextSpan());
  controller.setEnabled(false);
  EXPECT_FALSE(controller.buildTextSpan());
}

TEST(HighlightController, ColoursTheAttachedFieldByCharacters) {
  QPlainTextEdit field;
  field.setPlainText(QString::fromUtf8("é1中22"));
  HighlightTextEditingController controller;
  attachTextEdit(controller, &field, QColor(Qt::red));
  int changes = 0;
  QObject::connect(&controller, &HighlightTextEditingController::changed, [&] { ++changes; });
  controller.highlight(R"(\d+)");
  auto ranges = [&] {
    std::vector<std::pair<int, int>> out;
    for (const auto& s : field.extraSelections()) out.emplace_back(s.cursor.selectionStart(), s.cursor.selectionEnd());
    return out;
  };
  EXPECT_EQ(ranges(), (std::vector<std::pair<int, int>>{{1, 2}, {3, 5}}));
  EXPECT_EQ(field.extraSelections().front().format.foreground().color(), QColor(Qt::red));
  // Edits of the field are followed at once with the stored pattern.
  field.moveCursor(QTextCursor::End);
  field.insertPlainText("x333");
  EXPECT_EQ(controller.text(), QString::fromUtf8("é1中22x333"));
  EXPECT_EQ(ranges(), (std::vector<std::pair<int, int>>{{1, 2}, {3, 5}, {6, 9}}));
  EXPECT_GT(changes, 0);
  field.setPlainText("none");
  EXPECT_TRUE(field.extraSelections().isEmpty());
}

class RegExpState : public ::testing::Test {
 protected:
  ManualScheduler clock;
  RegExpModel state{clock};
  int redraws = 0;
  RegExpState() {
    state.onRedraw = [this] { ++redraws; };
  }
  void type(const QString& pattern) {
    state.pattern = pattern;
    state.onInputChangeMatch();
  }
};

TEST_F(RegExpState, ChecksHalfASecondAfterTheFirstChangeOfABurst) {
  state.testData.setText("abcdefghiklmnopqrs");
  // Typing for two seconds, a key every 100 ms: a check every 500 ms, each reading the pattern
  // as it is then; a prefix that does not compile ("(" at the second check) keeps the highlighting
  // and says why.
  const QString typed = QStringLiteral("abcdefghi(k)lmnopqrs");
  std::vector<std::string> checked;
  for (int i = 0; i < 20; ++i) {
    type(typed.left(i + 1));
    const int before = redraws;
    clock.advance(100ms);
    if (redraws != before) {
      checked.push_back(state.testData.pattern()->source() + (state.patternError() ? " (invalid)" : ""));
    }
  }
  EXPECT_EQ(checked, (std::vector<std::string>{"abcde", "abcde (invalid)", "abcdefghi(k)lmn", "abcdefghi(k)lmnopqrs"}))
      << "checks at 0.5 s, 1 s (does not compile), 1.5 s and 2 s";
  EXPECT_FALSE(state.checkPending());
  EXPECT_TRUE(state.matched());
}

TEST_F(RegExpState, TellsWhenNothingMatchesAndForgetsItWhenThePatternIsCleared) {
  state.testData.setText("abc");
  clock.advance(500ms);
  EXPECT_TRUE(state.matched());
  type("x");
  clock.advance(499ms);
  EXPECT_TRUE(state.matched());
  clock.advance(1ms);
  EXPECT_FALSE(state.matched());
  type("b");
  clock.advance(500ms);
  EXPECT_TRUE(state.matched());
  type("x");
  clock.advance(500ms);
  EXPECT_FALSE(state.matched());
  // Cleared: "No changes detected" goes, the test data keeps the last pattern's colouring.
  type("");
  clock.advance(500ms);
  EXPECT_TRUE(state.matched());
  EXPECT_EQ(state.testData.pattern()->source(), "x");
  // A pattern that does not compile, or runs past the limits, changes nothing but says why.
  type("(");
  clock.advance(500ms);
  EXPECT_EQ(state.testData.pattern()->source(), "x");
  ASSERT_TRUE(state.patternError());
  EXPECT_TRUE(state.patternError()->startsWith("Invalid regular expression: /(/: "))
      << state.patternError()->toStdString();
  type("b");
  clock.advance(500ms);
  EXPECT_FALSE(state.patternError());
  state.testData.setText(kRunawayText);
  type(kRunaway);
  clock.advance(500ms);
  EXPECT_EQ(state.testData.pattern()->source(), "b");
  EXPECT_TRUE(state.matched());
  EXPECT_TRUE(state.patternError());
  // Clearing the pattern clears the message too.
  type("");
  clock.advance(500ms);
  EXPECT_FALSE(state.patternError());
}

TEST_F(RegExpState, RunReplacesEveryMatchLiterally) {
  state.appendPreset(0);
  EXPECT_EQ(state.pattern, R"(\d+)");
  state.pattern = "a";
  state.appendPreset(0);
  state.appendPreset(5);
  EXPECT_EQ(state.pattern, R"(a\d+\d{4}-\d{2}-\d{2})");

  state.pattern.clear();
  state.testData.setText("x1y22");
  EXPECT_FALSE(state.run());
  EXPECT_FALSE(state.result());
  state.pattern = R"(\d+)";
  state.replacement = "N";
  EXPECT_TRUE(state.run());
  EXPECT_EQ(state.resultPieces(), (std::vector<ResultPiece>{{"x", false}, {"N", true}, {"y", false}, {"N", true}}));
  EXPECT_EQ(state.copyText(), "xNyN");
  // The result follows the pattern and the replacement, not the test data, until the next Run.
  state.testData.setText("z9");
  EXPECT_EQ(state.copyText(), "xNyN");
  state.replacement = "$&$1";  // no group references are expanded
  EXPECT_EQ(state.copyText(), "x$&$1y$&$1");
  state.pattern = "(";
  EXPECT_EQ(state.resultPieces(), (std::vector<ResultPiece>{{"x1y22", false}}));
  state.pattern = "q*";
  state.replacement = "-";
  EXPECT_EQ(state.copyText(), "-x-1-y-2-2-");
  state.run();
  EXPECT_EQ(state.copyText(), "-z-9-");
  // Past the limits the result shows unreplaced.
  state.testData.setText(kRunawayText);
  state.pattern = kRunaway;
  state.run();
  EXPECT_EQ(state.copyText(), kRunawayText);
}

class RegExpPageTest : public toolbox_test::PageTest {
 protected:
  ManualScheduler clock;
};

TEST_F(RegExpPageTest, HighlightsRunsAndCopiesFromTheScreen) {
  RegExpPage page(3, tools.context(), clock);
  show(page);
  auto* noChanges = child<QLabel>("noChanges");
  auto* section = child<QWidget>("resultSection");
  EXPECT_FALSE(noChanges->isVisible());
  EXPECT_FALSE(section->isVisible());

  act(page, {{"do", "input"}, {"field", 1}, {"text", "x1y22"}});
  act(page, {{"do", "press"}, {"button", "Digits"}});
  EXPECT_EQ(page.state().pattern, R"(\d+)");
  clock.advance(500ms);
  ui_test::settle();
  EXPECT_EQ(child<QPlainTextEdit>("testData")->extraSelections().size(), 2);
  act(page, {{"do", "input"}, {"field", 0}, {"text", "q"}});
  clock.advance(500ms);
  ui_test::settle();
  EXPECT_TRUE(noChanges->isVisible());
  act(page, {{"do", "press"}, {"button", "Clear"}});
  act(page, {{"do", "press"}, {"button", "Digits"}});
  clock.advance(500ms);
  ui_test::settle();
  EXPECT_FALSE(noChanges->isVisible());

  act(page, {{"do", "input"}, {"field", 2}, {"text", "N"}});
  act(page, {{"do", "press"}, {"button", "Run"}});
  EXPECT_TRUE(section->isVisible());
  auto* pane = child<QTextEdit>("resultPane");
  EXPECT_EQ(pane->toPlainText(), "xNyN");
  // The inserted text is marked red and bold, the rest is not.
  QTextCursor cursor(pane->document());
  cursor.setPosition(2);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(RegExpPage::kInsertedColor));
  EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
  cursor.setPosition(3);
  EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
  act(page, {{"do", "press"}, {"button", "Copy"}});
  EXPECT_EQ(*clipboard, "xNyN");
  EXPECT_EQ(journal("toast").back()["ms"], 3000);
  EXPECT_EQ(outputs().back(), "xNyN");

  // A pattern that does not compile says so at its field; the result keeps what it had.
  auto* error = child<QLabel>("patternError");
  EXPECT_FALSE(error->isVisible());
  act(page, {{"do", "input"}, {"field", 0}, {"text", "(x"}});
  clock.advance(500ms);
  ui_test::settle();
  EXPECT_TRUE(error->isVisible());
  EXPECT_TRUE(error->text().startsWith("Invalid regular expression: /(x/: ")) << error->text().toStdString();
  EXPECT_EQ(pane->toPlainText(), "x1y22");
  act(page, {{"do", "input"}, {"field", 0}, {"text", "x"}});
  clock.advance(500ms);
  ui_test::settle();
  EXPECT_FALSE(error->isVisible());
}

TEST_F(RegExpPageTest, ThePresetsAndTheMessageSpeakTheUsersLanguage) {
  l10n::setActiveLanguage("zh");
  RegExpPage page(3, tools.context(), clock);
  QWidget* content = show(page);
  QStringList labels;
  for (auto* button : content->findChildren<QPushButton*>()) {
    if (button->property("role").toString() == "text") labels << button->text();
  }
  EXPECT_EQ(labels, (QStringList{"数字", "字母", "字母数字", "邮箱", "网址", "日期 (YYYY-MM-DD)"}));
  act(page, {{"do", "press"}, {"button", "Email"}});  // test actions still name them in English
  EXPECT_EQ(page.state().pattern, R"(\w+@\w+\.\w+)");
  act(page, {{"do", "input"}, {"field", 1}, {"text", "a"}});
  act(page, {{"do", "input"}, {"field", 0}, {"text", "[a"}});
  clock.advance(500ms);
  ui_test::settle();
  EXPECT_TRUE(child<QLabel>("patternError")->text().startsWith(QString::fromUtf8("正则表达式无效：/[a/: ")));
}

}  // namespace
