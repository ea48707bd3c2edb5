#include "ui/widgets/code_editor.h"

#include <algorithm>

#include <QFontDatabase>
#include <QPointer>

#include <Qsci/qscilexerjavascript.h>

namespace lumiqo::ui::widgets {

namespace {

// The lexer's keyword sets: keywords, literals (styled as secondary keywords) and the built-in
// objects (styled as global classes).
class DarkJavaScriptLexer final : public QsciLexerJavaScript {
 public:
  using QsciLexerJavaScript::QsciLexerJavaScript;
  const char* keywords(int set) const override {
    switch (set) {
      case 1:
        return "async await break case catch class const continue debugger default delete do else export "
               "extends finally for from function get if import in instanceof let new of return set static "
               "super switch this throw try typeof var void while with yield";
      case 2: return "true false null undefined NaN Infinity";
      case 4:
        return "Array ArrayBuffer BigInt Boolean DataView Date Error EvalError Float32Array Float64Array "
               "Function Int8Array Int16Array Int32Array JSON Map Math Number Object Promise Proxy RangeError "
               "ReferenceError Reflect RegExp Set String Symbol SyntaxError TypeError Uint8Array "
               "Uint8ClampedArray Uint16Array Uint32Array URIError WeakMap WeakSet console File md5 fetch "
               "XMLHttpRequest setTimeout setInterval clearTimeout clearInterval";
      default: return nullptr;
    }
  }
};

constexpr int kLineNumberMargin = 0;
constexpr int kMarkerMargin = 1;
constexpr int kFoldMargin = 2;
constexpr int kErrorIndicator = 9;

}  // namespace

CodeEditor::CodeEditor(QWidget* parent) : QsciScintilla(parent) {
  setObjectName(QStringLiteral("codeEditor"));
  setUtf8(true);
  lexer_ = new DarkJavaScriptLexer(this);
  setLexer(lexer_);
  // Template literals are strings too.
  SendScintilla(SCI_SETPROPERTY, "lexer.cpp.backquoted.strings", "1");

  setTabWidth(2);
  setIndentationsUseTabs(false);
  setAutoIndent(true);
  setBraceMatching(QsciScintilla::SloppyBraceMatch);
  setWrapMode(QsciScintilla::WrapNone);
  // The horizontal scroll range follows the longest line instead of a fixed width.
  SendScintilla(SCI_SETSCROLLWIDTH, 1);
  SendScintilla(SCI_SETSCROLLWIDTHTRACKING, 1);

  // The gutter: line numbers, the error marker, folding handles; 50 wide in all.
  setMarginType(kLineNumberMargin, QsciScintilla::NumberMargin);
  setMarginLineNumbers(kLineNumberMargin, true);
  setMarginWidth(kLineNumberMargin, kGutterWidth - 12 - 14);
  setMarginType(kMarkerMargin, QsciScintilla::SymbolMargin);
  setMarginWidth(kMarkerMargin, 12);
  setMarginMarkerMask(kMarkerMargin, 1 << kErrorMarker);
  setFolding(QsciScintilla::BoxedTreeFoldStyle, kFoldMargin);
  setMarginWidth(kFoldMargin, 14);
  markerDefine(QsciScintilla::Circle, kErrorMarker);
  setMarkerBackgroundColor(QColor(0xF4, 0x43, 0x36), kErrorMarker);
  setMarkerForegroundColor(QColor(0xF4, 0x43, 0x36), kErrorMarker);
  indicatorDefine(QsciScintilla::SquiggleIndicator, kErrorIndicator);
  setIndicatorForegroundColor(QColor(0xF4, 0x43, 0x36), kErrorIndicator);
  applyScheme();  // after the folding markers exist

  setStyleSheet(QStringLiteral(
      "QScrollBar:vertical{width:8px;background:transparent;margin:0;}"
      "QScrollBar:horizontal{height:8px;background:transparent;margin:0;}"
      "QScrollBar::handle{background:rgba(255,255,255,0.35);border-radius:4px;min-height:20px;min-width:20px;}"
      "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
      "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"));

  checkTimer_.setSingleShot(true);
  connect(&checkTimer_, &QTimer::timeout, this, &CodeEditor::checkSyntaxNow);
  connect(this, &QsciScintilla::textChanged, this, &CodeEditor::scheduleCheck);
}

CodeEditor::~CodeEditor() = default;

void CodeEditor::applyScheme() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The editor sizes its text in points: 13 pixels at the screen's resolution.
  const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
  font.setPointSizeF(kFontSize * 72.0 / dpi);
  const QColor background(kBackground);
  lexer_->setDefaultFont(font);
  lexer_->setDefaultPaper(background);
  lexer_->setDefaultColor(QColor(kPlain));
  for (int style = 0; style < 128; ++style) {
    lexer_->setFont(font, style);
    lexer_->setPaper(background, style);
    lexer_->setColor(QColor(kPlain), style);
  }
  auto colour = [this](QRgb rgb, std::initializer_list<int> styles) {
    for (int style : styles) {
      lexer_->setColor(QColor(rgb), style);
      lexer_->setColor(QColor(rgb), style + 64);  // the inactive form
    }
  };
  colour(kKeyword, {QsciLexerCPP::Keyword});
  colour(kString,
         {QsciLexerCPP::DoubleQuotedString, QsciLexerCPP::SingleQuotedString, QsciLexerCPP::UnclosedString,
          QsciLexerCPP::RawString, QsciLexerCPP::VerbatimString, QsciLexerCPP::Regex, QsciLexerCPP::GlobalClass});
  colour(kNumber, {QsciLexerCPP::Number, QsciLexerCPP::KeywordSet2});
  colour(kSymbol, {QsciLexerCPP::Operator});
  colour(kTitle, {QsciLexerCPP::CommentDocKeyword, QsciLexerCPP::EscapeSequence});
  colour(kComment, {QsciLexerCPP::Comment, QsciLexerCPP::CommentLine, QsciLexerCPP::CommentDoc,
                    QsciLexerCPP::CommentLineDoc, QsciLexerCPP::TaskMarker});

  setPaper(background);
  setColor(QColor(kPlain));
  setCaretForegroundColor(QColor(kPlain));
  setSelectionBackgroundColor(QColor(0x6A, 0x6A, 0x6A));
  setSelectionForegroundColor(QColor(kPlain));
  setMatchedBraceBackgroundColor(QColor(0x5A, 0x5A, 0x5A));
  setMatchedBraceForegroundColor(QColor(kSymbol));
  setMarginsFont(font);
  setMarginsBackgroundColor(background);
  setMarginsForegroundColor(QColor(0x9E, 0x9E, 0x9E));
  setFoldMarginColors(background, background);
  // Folding handles: grey lines and boxes on the editor's ground.
  for (int marker = SC_MARKNUM_FOLDEREND; marker <= SC_MARKNUM_FOLDEROPEN; ++marker) {
    SendScintilla(SCI_MARKERSETFORE, marker, background);
    SendScintilla(SCI_MARKERSETBACK, marker, QColor(0x9E, 0x9E, 0x9E));
  }
}

void CodeEditor::setCode(const QString& code) {
  setText(code);
  SendScintilla(SCI_EMPTYUNDOBUFFER);
}

void CodeEditor::setSyntaxCheck(SyntaxCheck check, int delayMs) {
  check_ = std::move(check);
  checkTimer_.setInterval(delayMs);
  if (!check_) {
    checkTimer_.stop();
    clearSyntaxError();
  }
}

void CodeEditor::scheduleCheck() {
  ++generation_;  // answers for the text before this change are out of date
  if (check_) checkTimer_.start();
}

void CodeEditor::checkSyntaxNow() {
  checkTimer_.stop();
  if (!check_) return;
  const unsigned asked = generation_;
  QPointer<CodeEditor> self(this);
  check_(text(), [self, asked](std::optional<SyntaxProblem> problem) {
    if (!self || self->generation_ != asked) return;
    if (problem)
      self->markSyntaxError(*problem);
    else
      self->clearSyntaxError();
  });
}

void CodeEditor::markSyntaxError(const SyntaxProblem& problem) {
  markerDeleteAll(kErrorMarker);
  const int lastLine = std::max(0, lines() - 1);
  clearIndicatorRange(0, 0, lastLine, lineLength(lastLine), kErrorIndicator);
  const int line = std::clamp(problem.line, 1, lastLine + 1) - 1;
  markerAdd(line, kErrorMarker);
  const int length = lineLength(line);
  const int from = std::clamp(problem.column - 1, 0, std::max(0, length - 1));
  if (length > 0) fillIndicatorRange(line, from, line, length, kErrorIndicator);
  errorLine_ = line + 1;
  Q_EMIT syntaxErrorChanged();
}

void CodeEditor::clearSyntaxError() {
  if (!errorLine_) return;
  markerDeleteAll(kErrorMarker);
  const int lastLine = std::max(0, lines() - 1);
  clearIndicatorRange(0, 0, lastLine, lineLength(lastLine), kErrorIndicator);
  errorLine_.reset();
  Q_EMIT syntaxErrorChanged();
}

std::optional<int> CodeEditor::syntaxErrorLine() const { return errorLine_; }

}  // namespace lumiqo::ui::widgets
