// The JavaScript code editor of the script tools (the JavaScript page, the script editor).
//
// A QScintilla editor with the JavaScript lexer in a dark scheme on grey 800, text size 13,
// a 50-wide gutter (right-aligned line numbers, error marker, folding handles) and 8-wide scroll
// bars. A syntax check can be attached: a short while after the last edit the editor hands its
// text to the check, which answers (at once or later, on the UI thread) with the first syntax
// error or nothing; the error's line gets a red marker and its text a red squiggle until the
// next answer. Answers for a text that has changed since are dropped.
//
//   auto* editor = new CodeEditor(parent);
//   editor->setCode("console.log(1)");
//   editor->setSyntaxCheck([](const QString& text, CodeEditor::Answer answer) { ... answer(problem); });
#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QString>
#include <QTimer>

#include <Qsci/qsciscintilla.h>

#include "ui/core/syntax_problem.h"

class QsciLexerJavaScript;

namespace lumiqo::ui::widgets {

class CodeEditor : public QsciScintilla {
  Q_OBJECT

 public:
  // The dark scheme (RGB).
  static constexpr QRgb kBackground = 0x424242;  // grey 800
  static constexpr QRgb kPlain = 0xF8F8F2;
  static constexpr QRgb kKeyword = 0xF92672;
  static constexpr QRgb kString = 0xE6DB74;  // strings and types
  static constexpr QRgb kNumber = 0xAE81FF;  // numbers and literals
  static constexpr QRgb kTitle = 0xA6E22E;   // titles and code
  static constexpr QRgb kSymbol = 0x66D9EF;  // attributes and symbols
  static constexpr QRgb kComment = 0x9E9E8E;
  static constexpr int kGutterWidth = 50;
  static constexpr int kFontSize = 13;
  // The marker number of a syntax error.
  static constexpr int kErrorMarker = 8;

  // Where a text fails to compile (ui/core/syntax_problem.h).
  using SyntaxProblem = lumiqo::ui::SyntaxProblem;
  using Answer = std::function<void(std::optional<SyntaxProblem>)>;
  using SyntaxCheck = std::function<void(const QString& text, Answer answer)>;

  explicit CodeEditor(QWidget* parent = nullptr);
  ~CodeEditor() override;

  QString code() const { return text(); }
  // Replaces the whole text (the undo history starts anew).
  void setCode(const QString& code);

  // Checks the text `delayMs` after each last edit; nothing: no checks.
  void setSyntaxCheck(SyntaxCheck check, int delayMs = 400);
  // Checks the current text now.
  void checkSyntaxNow();

  // Marks the problem's line (and squiggles from its column to the line's end); clears the mark
  // of any earlier problem.
  void markSyntaxError(const SyntaxProblem& problem);
  void clearSyntaxError();
  // The marked line (from 1), if any, and its message.
  std::optional<int> syntaxErrorLine() const;

 signals:
  // After each change of the marked error (marked, moved or cleared).
  void syntaxErrorChanged();

 private:
  void applyScheme();
  void scheduleCheck();

  QsciLexerJavaScript* lexer_ = nullptr;
  SyntaxCheck check_;
  QTimer checkTimer_;
  unsigned generation_ = 0;
  std::optional<int> errorLine_;
};

}  // namespace lumiqo::ui::widgets
