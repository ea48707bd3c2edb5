#include <thread>

#include <QTest>
#include <QTextEdit>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <Qsci/qscilexer.h>

#include "network/util/file_util.h"
#include "support/loopback_http.h"
#include "ui/widgets/code_editor.h"
#include "ui/toolbox/javascript_model.h"
#include "ui/toolbox/javascript_page.h"
#include "ui/engine/engine_handle.h"
#include "ui/toolbox_support.h"

using namespace lumiqo;
using namespace lumiqo::ui;
using namespace lumiqo::ui::toolbox;
using namespace lumiqo::ui::widgets;
using namespace std::chrono_literals;

namespace lumiqo::ui {
void PrintTo(const OutputLine& line, std::ostream* out) {
  *out << (line.error ? "red " : "") << '"' << line.text.toStdString() << '"';
}
}  // namespace lumiqo::ui

namespace {

TEST(JavaScriptConsole, ArgumentsInTheirPlainTextForm) {
  struct Case {
    const char* call;
    const char* line;
  };
  const Case cases[] = {
      {R"(["log","a",1,true,null])", "a 1 true null"},
      {R"(["log",{"x":[1,2]}])", "{x: [1, 2]}"},
      {R"(["log",{"a":{"b":"c d","e":[]},"f":{}}])", "{a: {b: c d, e: []}, f: {}}"},
      {R"(["info",0.1,-2.5,1e21,"undefined"])", "0.1 -2.5 1e+21 undefined"},
      {R"(["error"])", ""},
      {R"(["log",""])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(javascript::consoleText(Json::parse(c.call)).toStdString(), c.line) << c.call;
  EXPECT_EQ(javascript::plainText(Json::binary(Bytes{1, 2})).toStdString(), "[1, 2]");
  EXPECT_TRUE(javascript::isErrorCall(Json::parse(R"(["error","x"])")));
  EXPECT_FALSE(javascript::isErrorCall(Json::parse(R"(["info","x"])")));
  JavaScriptModel state;
  EXPECT_EQ(state.code.toStdString(), R"(console.log("Hello, World!"))");
  state.consoleLog(Json::parse(R"(["log","one"])"));
  state.fail("two");
  EXPECT_EQ(state.lines, (std::vector<OutputLine>{{"one", false}, {"two", true}}));
  EXPECT_EQ(state.copyText(), "one\ntwo");
}

TEST(CodeEditorTest, DarkSchemeGutterAndLateAnswers) {
  CodeEditor editor;
  editor.setCode("const a = 1;\nlet s = 'x';");
  auto* lexer = editor.lexer();
  ASSERT_NE(lexer, nullptr);
  EXPECT_EQ(lexer->paper(0), QColor(CodeEditor::kBackground));
  EXPECT_EQ(lexer->paper(5), QColor(CodeEditor::kBackground));
  EXPECT_STREQ(lexer->language(), "JavaScript");
  EXPECT_EQ(lexer->color(5), QColor(CodeEditor::kKeyword));  // keywords
  EXPECT_EQ(lexer->color(6), QColor(CodeEditor::kString));   // strings
  EXPECT_EQ(lexer->color(4), QColor(CodeEditor::kNumber));   // numbers
  EXPECT_EQ(lexer->color(16), QColor(CodeEditor::kNumber));  // true, false, null
  EXPECT_EQ(lexer->color(19), QColor(CodeEditor::kString));  // built-in types
  EXPECT_EQ(lexer->color(10), QColor(CodeEditor::kSymbol));  // operators
  EXPECT_EQ(lexer->color(11), QColor(CodeEditor::kPlain));   // identifiers
  EXPECT_EQ(editor.marginWidth(0) + editor.marginWidth(1) + editor.marginWidth(2), CodeEditor::kGutterWidth);
  EXPECT_TRUE(editor.marginLineNumbers(0));
  EXPECT_NE(editor.folding(), QsciScintilla::NoFoldStyle);

  // A check answered after the text changed is dropped; the current one marks its line.
  std::vector<std::pair<QString, CodeEditor::Answer>> asked;
  editor.setSyntaxCheck([&](const QString& text, CodeEditor::Answer answer) { asked.emplace_back(text, answer); });
  editor.checkSyntaxNow();
  editor.setCode("a\nb(\nc");
  editor.checkSyntaxNow();
  ASSERT_EQ(asked.size(), 2u);
  asked[0].second(CodeEditor::SyntaxProblem{1, 1, "old"});
  EXPECT_FALSE(editor.syntaxErrorLine());
  asked[1].second(CodeEditor::SyntaxProblem{2, 3, "SyntaxError: missing )"});
  EXPECT_EQ(editor.syntaxErrorLine(), 2);
  EXPECT_EQ(editor.markersAtLine(1) & (1 << CodeEditor::kErrorMarker), 1 << CodeEditor::kErrorMarker);
  EXPECT_EQ(editor.markersAtLine(0), 0);
  // The next good answer clears the mark.
  editor.checkSyntaxNow();
  asked.back().second(std::nullopt);
  EXPECT_FALSE(editor.syntaxErrorLine());
  EXPECT_EQ(editor.markersAtLine(1), 0);
}

// The page on a real engine, one for the suite, with limits short enough for the tests.
class JavaScriptPageTest : public toolbox_test::PageTest {
 protected:
  static void SetUpTestSuite() {
    home = std::make_unique<TempDir>();
    engine = std::make_unique<EngineHandle>(EngineOptions{*home / "settings", *home / "support", 1});
    engine->start();
  }
  static void TearDownTestSuite() {
    engine.reset();
    home.reset();
  }
  void SetUp() override {
    page = std::make_unique<JavaScriptPage>(tools.context(), engine.get());
    page->runtime().setLimits({400ms, 1500ms});
    show(*page);
  }
  void TearDown() override { page.reset(); }

  // Runs the code with the Run button and gives the output lines once the run has ended.
  std::vector<OutputLine> run(const std::string& code) {
    act(*page, {{"do", "input"}, {"text", code}});
    const int before = page->finishedRuns();
    act(*page, {{"do", "press"}, {"button", "Run"}});
    EXPECT_TRUE(ui_test::waitUntil([&] { return page->finishedRuns() > before; })) << code;
    ui_test::settle();
    return page->state().lines;
  }
  QString shown() const { return child<QTextEdit>("output")->toPlainText(); }

  static inline std::unique_ptr<TempDir> home;
  static inline std::unique_ptr<EngineHandle> engine;
  std::unique_ptr<JavaScriptPage> page;
};

TEST_F(JavaScriptPageTest, ShowsTheConsoleAndFailuresInRed) {
  const int before = page->finishedRuns();
  act(*page, {{"do", "press"}, {"button", "Run"}});
  ASSERT_TRUE(ui_test::waitUntil([&] { return page->finishedRuns() > before; }));
  EXPECT_EQ(page->state().lines, (std::vector<OutputLine>{{"Hello, World!", false}}));

  struct Case {
    const char* code;
    std::vector<OutputLine> lines;
  };
  const Case cases[] = {
      {"1 + 1", {}},
      {R"(console.log("a", 1, true, null))", {{"a 1 true null", false}}},
      {"console.log({x: [1, 2]})", {{"{x: [1, 2]}", false}}},
      {R"(console.warn("w"); console.error("e"))", {{"w", false}, {"e", true}}},
      {R"(console.log(md5("")))", {{"d41d8cd98f00b204e9800998ecf8427e", false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.code), c.lines) << c.code;

  // A throw after a log keeps the log above the red line; so does a rejected promise.
  for (const char* code : {R"(console.log("before"); throw new Error("boom"))",
                           R"(console.log("before"); Promise.reject(new Error("boom")))"}) {
    auto lines = run(code);
    ASSERT_EQ(lines.size(), 2u) << code;
    EXPECT_EQ(lines[0], (OutputLine{"before", false}));
    EXPECT_TRUE(lines[1].error);
    EXPECT_TRUE(lines[1].text.startsWith("Error: boom")) << lines[1].text.toStdString();
  }
  // console.info does not exist: the call fails inside the code.
  auto lines = run(R"(console.info("x"))");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].error);

  // What the window shows and Copy takes: the lines joined by line feeds; each line is journaled.
  run(R"(console.log("one"); console.error("two"))");
  EXPECT_EQ(shown(), "one\ntwo");
  act(*page, {{"do", "press"}, {"button", "Copy"}});
  EXPECT_EQ(*clipboard, "one\ntwo");
  EXPECT_EQ(journal("toast").back()["ms"], 3000);
  auto journaled = journal("jsline");
  ASSERT_GE(journaled.size(), 2u);
  EXPECT_EQ(journaled[journaled.size() - 2], (Json{{"kind", "jsline"}, {"text", "one"}, {"error", false}}));
  EXPECT_EQ(journaled.back(), (Json{{"kind", "jsline"}, {"text", "two"}, {"error", true}}));
}

TEST_F(JavaScriptPageTest, GlobalsSurviveAndTimersAndFetchLogInOrder) {
  EXPECT_EQ(run("var kept = 40; let also = 2; function sum() { return kept + also; }"), std::vector<OutputLine>{});
  EXPECT_EQ(run("console.log(sum())"), (std::vector<OutputLine>{{"42", false}}));

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  LoopbackOrigin origin(io, [](const OriginRequest&) {
    return OriginResponse{200, "OK", {{"Content-Type", "text/plain"}}, "pong"};
  });
  std::thread server([&io] { io.run(); });
  const std::string code = R"((async () => {
    console.log("start");
    await new Promise(r => setTimeout(r, 20));
    console.log("timer");
    const answer = await fetch(")" +
                           origin.url("/ping") + R"(");
    console.log(answer.status, await answer.text());
  })())";
  auto lines = run(code);
  guard.reset();
  io.stop();
  server.join();
  EXPECT_EQ(lines, (std::vector<OutputLine>{{"start", false}, {"timer", false}, {"200 pong", false}}));
}

TEST_F(JavaScriptPageTest, RunsPastALimitEndWithOneRedLineAndTheNextRunWorks) {
  for (const char* code : {"while (true) {}", "new Promise(() => {})"}) {
    auto lines = run(code);
    ASSERT_EQ(lines.size(), 1u) << code;
    EXPECT_TRUE(lines[0].error);
    const bool cpu = std::string(code).starts_with("while");
    EXPECT_TRUE(lines[0].text.contains(cpu ? "CPU time limit of 400 ms" : "did not settle within 1500 ms"))
        << lines[0].text.toStdString();
    EXPECT_EQ(run("console.log('again')"), (std::vector<OutputLine>{{"again", false}}));
  }
}

TEST_F(JavaScriptPageTest, SyntaxErrorsMarkTheirLine) {
  auto lines = run("let a = 1;\nlet = ;\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].error);
  EXPECT_TRUE(lines[0].text.startsWith("SyntaxError")) << lines[0].text.toStdString();
  EXPECT_EQ(page->editor()->syntaxErrorLine(), 2);

  // The compile-only check finds errors while typing, without running anything.
  act(*page, {{"do", "input"}, {"text", "console.log('not run');\n\n\nfunction ( {"}});
  page->editor()->checkSyntaxNow();
  ASSERT_TRUE(ui_test::waitUntil([&] { return page->editor()->syntaxErrorLine() == 4; }));
  act(*page, {{"do", "input"}, {"text", "console.log('fine')"}});
  page->editor()->checkSyntaxNow();
  ASSERT_TRUE(ui_test::waitUntil([&] { return !page->editor()->syntaxErrorLine(); }));
  EXPECT_TRUE(journal("jsline").size() == 1) << "nothing but the failed run wrote a line";
}

TEST_F(JavaScriptPageTest, FileLoadsUtf8TextIntoTheEditor) {
  files::writeAtomic(dir / "script.js", "console.log('中文')");
  act(*page, {{"do", "file"}, {"path", (dir / "script.js").string()}});
  act(*page, {{"do", "press"}, {"button", "File"}});
  EXPECT_EQ(page->editor()->text(), QString::fromUtf8("console.log('中文')"));
  files::writeAtomic(dir / "binary.js", std::string("\xff\xfe\x00x", 4));
  act(*page, {{"do", "file"}, {"path", (dir / "binary.js").string()}});
  act(*page, {{"do", "press"}, {"button", "File"}});
  EXPECT_EQ(page->editor()->text(), QString::fromUtf8("console.log('中文')"));
  EXPECT_TRUE(journal("toast").empty());
  EXPECT_EQ(run(page->editor()->text().toStdString()), (std::vector<OutputLine>{{QString::fromUtf8("中文"), false}}));
}

TEST_F(JavaScriptPageTest, HasNoWindowIdAndKeepsItsWindowOnCtrlW) {
  EXPECT_FALSE(page->windowId());
  page->editor()->setFocus();
  QTest::keyClick(page->editor()->viewport(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
