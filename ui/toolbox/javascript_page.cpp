#include "ui/toolbox/javascript_page.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "base/bytes.h"
#include "l10n/texts_toolbox.h"
#include "ui/app/multi_window.h"
#include "ui/theme/fluent_app.h"
#include "ui/widgets/toast.h"
#include "ui/engine/engine_handle.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/core/seams.h"
#include "ui/testing/test_journal.h"

namespace lumiqo::ui::toolbox {

using namespace widgets;
using namespace windows;

namespace journal = testing::journal;

namespace t = l10n::toolbox;

namespace {

const multi_window::ScreenRegistration registration("JavaScript", [](int, const Json&, const ToolContext& tools) {
  return std::make_shared<JavaScriptPage>(tools);
});

QString rgba(const QColor& c) { return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// The file as UTF-8 text; nothing when it cannot be read or is not UTF-8.
std::optional<QString> readUtf8File(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !isValidUtf8(bytes)) return std::nullopt;
  return QString::fromStdString(bytes);
}

}  // namespace

JavaScriptPage::JavaScriptPage(const ToolContext& tools, EngineHandle* engine)
    : ToolboxPage(std::nullopt, false, tools), engine_(engine) {}

JavaScriptRuntime& JavaScriptPage::runtime() {
  if (!runtime_) {
    EngineHandle* engine = engine_;
    if (!engine) {
      ownEngine_ = std::make_unique<EngineHandle>();
      ownEngine_->start();
      engine = ownEngine_.get();
    }
    runtime_ = std::make_unique<JavaScriptRuntime>(*engine);
    runtime_->onConsoleLog = [this](const nlohmann::ordered_json& call) { consoleLog(call); };
  }
  return *runtime_;
}

JavaScriptPage::~JavaScriptPage() {
  runtime_.reset();  // lets the realm go before an engine of the page's own stops
  ownEngine_.reset();
}

QWidget* JavaScriptPage::buildPage(QWidget* parent) {
  const theme::ColorScheme& s = theme::currentTheme().colorScheme;
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("javaScriptPage"));
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(toolbox::titleBar(l10n::tr(t::javaScriptTitle), page));

  auto* body = new QWidget(page);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(10, 0, 10, 10);
  column->setSpacing(8);

  column->addLayout(actionRow(
      {
          {l10n::tr(t::file), QStringLiteral("folder"), false, QStringLiteral("file"), QStringLiteral("File"),
           [this] { chooseFile(); }},
          {l10n::tr(t::run), QStringLiteral("play"), true, QStringLiteral("run"), QStringLiteral("Run"),
           [this] { run(); }},
      },
      12));

  auto* editor = new CodeEditor();
  editor->setCode(state_.code);
  editor->setFixedHeight(320);
  QObject::connect(editor, &QsciScintilla::textChanged, editor, [this, editor] { state_.code = editor->text(); });
  JavaScriptRuntime* runtime = &this->runtime();
  editor->setSyntaxCheck(
      [runtime](const QString& text, CodeEditor::Answer answer) { runtime->checkSyntax(text, std::move(answer)); });
  editor_ = editor;
  addInputField(editor);
  column->addWidget(editor);

  auto* outputRow = new QHBoxLayout();
  outputRow->setSpacing(4);
  auto* outputLabel = toolbox::plainLabel(l10n::join({t::output, t::colon}));
  QFont font = outputLabel->font();
  font.setPixelSize(16);
  font.setWeight(QFont::Medium);
  outputLabel->setFont(font);
  outputLabel->setStyleSheet(QStringLiteral("color:%1;").arg(rgba(s.primary)));
  outputRow->addWidget(outputLabel);
  auto* copyButton = toolbox::iconButton(QStringLiteral("copy"), 18, s.primary);
  copyButton->setObjectName(QStringLiteral("copy"));
  QObject::connect(copyButton, &QAbstractButton::clicked, copyButton, [this] { copy(); });
  addButton(copyButton, QStringLiteral("Copy"));
  outputRow->addWidget(copyButton);
  outputRow->addStretch(1);
  column->addLayout(outputRow);

  auto* output = new QTextEdit();
  output->setObjectName(QStringLiteral("output"));
  output->setReadOnly(true);
  output->setAcceptRichText(false);
  output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  output->setStyleSheet(
      QStringLiteral("QTextEdit{background:rgb(66,66,66);color:white;border:none;border-radius:4px;}"));
  QFont mono = editor->font();
  mono.setPixelSize(13);
  output->setFont(mono);
  output_ = output;
  column->addWidget(output, 1);
  outer->addWidget(body, 1);
  showLines();
  return page;
}

void JavaScriptPage::run() {
  state_.lines.clear();
  showLines();
  if (editor_) {
    state_.code = editor_->text();
    editor_->clearFocus();
  }
  QPointer<CodeEditor> editor = editor_;
  runtime().run(state_.code, [this, editor](JavaScriptRuntime::Outcome outcome) {
    if (outcome.syntax && editor) editor->markSyntaxError(*outcome.syntax);
    if (outcome.error) appendLine(state_.fail(*outcome.error));
    ++finishedRuns_;
  });
}

void JavaScriptPage::chooseFile() {
  auto path = tools().dialogs.chooseFile(content(), {QStringLiteral("js")});
  if (!path) return;
  auto text = readUtf8File(*path);
  if (!text) return;  // not UTF-8 text: the editor stays as it is
  state_.code = *text;
  if (editor_) editor_->setCode(*text);
}

void JavaScriptPage::copy() {
  tools().seams.clipboard().setText(state_.copyText());
  Toast::show(content(), l10n::tr(t::copiedToClipboard), kCopyToastMs);
}

void JavaScriptPage::consoleLog(const nlohmann::ordered_json& call) { appendLine(state_.consoleLog(call)); }

void JavaScriptPage::appendLine(const OutputLine& line) {
  journal::record(Json{{"kind", "jsline"}, {"text", line.text.toStdString()}, {"error", line.error}});
  if (!output_) return;
  QTextCursor cursor(output_->document());
  cursor.movePosition(QTextCursor::End);
  if (state_.lines.size() > 1) cursor.insertBlock();
  QTextCharFormat format;
  format.setForeground(line.error ? theme::statusColors().error : QColor(Qt::white));
  cursor.insertText(line.text, format);
  output_->verticalScrollBar()->setValue(output_->verticalScrollBar()->maximum());
}

void JavaScriptPage::showLines() {
  if (!output_) return;
  output_->clear();
  QTextCursor cursor(output_->document());
  for (std::size_t i = 0; i < state_.lines.size(); ++i) {
    if (i > 0) cursor.insertBlock();
    QTextCharFormat format;
    format.setForeground(state_.lines[i].error ? theme::statusColors().error : QColor(Qt::white));
    cursor.insertText(state_.lines[i].text, format);
  }
}

}  // namespace lumiqo::ui::toolbox
