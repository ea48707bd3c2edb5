#include "ui/toolbox/regexp_page.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include "l10n/texts_toolbox.h"
#include "ui/app/multi_window.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/highlight_text_editing_controller.h"
#include "ui/core/seams.h"

namespace lumiqo::ui::toolbox {

using namespace widgets;
using namespace windows;

namespace t = l10n::toolbox;

namespace {

const multi_window::ScreenRegistration registration("RegExpPage",
                                                    [](int windowId, const Json&, const ToolContext& tools) {
                                                      return std::make_shared<RegExpPage>(windowId, tools);
                                                    });

QString rgba(const QColor& c, double alpha = 1.0) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha, 0, 'f', 3);
}

}  // namespace

RegExpPage::RegExpPage(std::optional<int> windowId, const ToolContext& tools, Scheduler& scheduler)
    : ToolboxPage(windowId, true, tools), state_(scheduler) {
  state_.onRedraw = [this] { redraw(); };
  QObject::connect(&state_.testData, &HighlightTextEditingController::changed, [this] { state_.onInputChangeMatch(); });
}

QWidget* RegExpPage::buildPage(QWidget* parent) {
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("regExpPage"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(toolbox::titleBar(l10n::tr(t::regExpTitle), page, 50));

  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(15, 5, 15, 15);
  column->setSpacing(10);

  // The pattern with its clear button.
  auto* patternRow = new QHBoxLayout();
  auto* pattern = new QPlainTextEdit(state_.pattern);
  pattern->setObjectName(QStringLiteral("pattern"));
  pattern->setTabChangesFocus(true);
  pattern_ = pattern;
  addInputField(pattern);
  auto* patternBox = toolbox::decorated(pattern, l10n::tr(t::pattern), l10n::tr(t::enterRegularExpression));
  toolbox::fitLines(pattern, 1, 3);
  patternRow->addWidget(patternBox, 1);
  auto* clearPattern = toolbox::iconButton(QStringLiteral("clear"), 18);
  clearPattern->setObjectName(QStringLiteral("clearPattern"));
  QObject::connect(clearPattern, &QAbstractButton::clicked, clearPattern, [pattern] { pattern->clear(); });
  addButton(clearPattern, QStringLiteral("Clear"));
  patternRow->addWidget(clearPattern, 0, Qt::AlignBottom);
  column->addLayout(patternRow);
  auto* patternError = toolbox::plainLabel(QString());
  patternError->setObjectName(QStringLiteral("patternError"));
  patternError->setWordWrap(true);
  patternError->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(s.error)));
  patternError->hide();
  patternError_ = patternError;
  column->addWidget(patternError);
  auto patternChanged = [this, pattern] {
    if (state_.pattern != pattern->toPlainText()) {
      state_.pattern = pattern->toPlainText();
      redraw();
    }
    state_.onInputChangeMatch();
  };
  QObject::connect(pattern, &QPlainTextEdit::textChanged, pattern, patternChanged);
  QObject::connect(pattern, &QPlainTextEdit::cursorPositionChanged, pattern, [this] { state_.onInputChangeMatch(); });
  QObject::connect(pattern, &QPlainTextEdit::selectionChanged, pattern, [this] { state_.onInputChangeMatch(); });

  // The ready-made patterns.
  auto* presets = new QWidget();
  auto* presetRow = new toolbox::FlowLayout(presets, 4);
  for (std::size_t i = 0; i < regExpPresets().size(); ++i) {
    const l10n::Text& label = regExpPresets()[i].button;
    auto* button = new QPushButton(l10n::tr(label));
    button->setProperty("role", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    QObject::connect(button, &QPushButton::clicked, button, [this, i] { appendPreset(i); });
    addButton(button, QString::fromUtf8(label.en.data(), static_cast<int>(label.en.size())));
    presetRow->addWidget(button);
  }
  column->addWidget(presets);

  // The test data.
  auto* heading = new QHBoxLayout();
  heading->setSpacing(12);
  heading->addWidget(toolbox::plainLabel(l10n::tr(t::testData)));
  auto* noChanges = toolbox::plainLabel(l10n::tr(t::noChangesDetected));
  noChanges->setObjectName(QStringLiteral("noChanges"));
  noChanges->setStyleSheet(QStringLiteral("color:%1;").arg(theme::statusColors().error.name()));
  noChanges_ = noChanges;
  heading->addWidget(noChanges);
  heading->addStretch(1);
  column->addLayout(heading);
  auto* testData = new QPlainTextEdit(state_.testData.text());
  testData->setObjectName(QStringLiteral("testData"));
  testData->setTabChangesFocus(true);
  addInputField(testData);
  auto* testBox = toolbox::decorated(testData, {}, l10n::tr(t::enterDataToMatch));
  toolbox::fitLines(testData, 5, 8);
  attachTextEdit(state_.testData, testData);
  column->addWidget(testBox);

  // Replacement and Run.
  auto* replaceRow = new QHBoxLayout();
  replaceRow->setSpacing(15);
  auto* replacement = new QLineEdit(state_.replacement);
  replacement->setObjectName(QStringLiteral("replacement"));
  addInputField(replacement);
  auto* replacementBox = toolbox::decorated(replacement, l10n::tr(t::replaceText), l10n::tr(t::enterReplacementText));
  replacementBox->setFixedWidth(355);
  QObject::connect(replacement, &QLineEdit::textChanged, replacement, [this](const QString& text) {
    state_.replacement = text;
    redraw();
  });
  replaceRow->addWidget(replacementBox);
  replaceRow->addWidget(actionButton({l10n::tr(t::run), QStringLiteral("play"), true, QStringLiteral("run"),
                                      QStringLiteral("Run"), [this] { run(); }}),
                        0, Qt::AlignBottom);
  replaceRow->addStretch(1);
  column->addLayout(replaceRow);

  // The result, once there is one.
  auto* section = new QWidget();
  section->setObjectName(QStringLiteral("resultSection"));
  auto* sectionColumn = new QVBoxLayout(section);
  sectionColumn->setContentsMargins(0, 6, 0, 0);
  sectionColumn->setSpacing(6);
  auto* resultHeading = new QHBoxLayout();
  auto* resultLabel = toolbox::plainLabel(l10n::tr(t::result));
  resultLabel->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(s.primary)));
  resultHeading->addWidget(resultLabel);
  auto* copyButton = toolbox::iconButton(QStringLiteral("copy"), 18, s.primary);
  copyButton->setObjectName(QStringLiteral("copy"));
  QObject::connect(copyButton, &QAbstractButton::clicked, copyButton, [this] { copy(); });
  addButton(copyButton, QStringLiteral("Copy"));
  resultHeading->addWidget(copyButton);
  resultHeading->addStretch(1);
  sectionColumn->addLayout(resultHeading);
  auto* pane = new QTextEdit();
  pane->setObjectName(QStringLiteral("resultPane"));
  pane->setReadOnly(true);
  pane->setAcceptRichText(false);
  pane->setStyleSheet(
      QStringLiteral("QTextEdit{border:1.2px solid %1;border-radius:4px;padding:6px;background:transparent;}")
          .arg(rgba(s.primary)));
  // As tall as its text, within limits.
  QObject::connect(pane->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, pane,
                   [pane](const QSizeF& size) {
                     const int chrome = pane->contentsMargins().top() + pane->contentsMargins().bottom() + 4;
                     pane->setFixedHeight(std::clamp(static_cast<int>(size.height()) + chrome, 60, 400));
                   });
  resultPane_ = pane;
  sectionColumn->addWidget(pane);
  resultSection_ = section;
  column->addWidget(section);
  column->addStretch(1);

  outer->addWidget(toolbox::scrolling(body, page), 1);
  toolbox::dropFocusOnOutsideTap(body);
  redraw();
  return page;
}

void RegExpPage::appendPreset(std::size_t index) {
  state_.appendPreset(index);
  if (pattern_) pattern_->setPlainText(state_.pattern);  // the text change schedules a check
}

void RegExpPage::run() { state_.run(); }

void RegExpPage::copy() {
  tools().seams.clipboard().setText(state_.copyText());
  Toast::show(content(), l10n::tr(t::copiedToClipboard), kCopyToastMs);
}

void RegExpPage::redraw() {
  if (noChanges_) noChanges_->setVisible(!state_.matched());
  if (patternError_) {
    patternError_->setVisible(state_.patternError().has_value());
    patternError_->setText(state_.patternError().value_or(QString()));
  }
  const bool hasResult = state_.result().has_value();
  if (resultSection_) resultSection_->setVisible(hasResult);
  if (!hasResult) return;
  const std::vector<ResultPiece> pieces = state_.resultPieces();
  if (resultPane_) {
    resultPane_->clear();
    QTextCursor cursor(resultPane_->document());
    QTextCharFormat plain;
    QTextCharFormat inserted;
    inserted.setForeground(QColor(kInsertedColor));
    inserted.setFontWeight(QFont::Bold);
    for (const ResultPiece& piece : pieces) cursor.insertText(piece.text, piece.inserted ? inserted : plain);
  }
  QString shown;
  for (const ResultPiece& piece : pieces) shown += piece.text;
  if (!journaledAny_ || shown != journaled_) {
    journaledAny_ = true;
    journaled_ = shown;
    journalOutput(shown);
  }
}

}  // namespace lumiqo::ui::toolbox
