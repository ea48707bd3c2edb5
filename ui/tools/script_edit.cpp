#include "ui/tools/script_edit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <Qsci/qscilexer.h>

#include "l10n/texts.h"
#include "l10n/texts_editors.h"
#include "ui/widgets/code_editor.h"
#include "ui/widgets/dialog_header.h"
#include "ui/widgets/icon_button.h"
#include "ui/tools/editor_widgets.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::tools {

using namespace theme;
using namespace widgets;

namespace texts = l10n::texts_editors;

namespace {

constexpr int kLabelWidth = 50;
const QColor kEditorBackground(0x23, 0x24, 0x1F);

QString labelled(const l10n::Text& text) { return l10n::tr(text) + QStringLiteral(":"); }

// The editor's own look: a gutter 80 wide on the dark ground of this dialog.
void styleEditor(CodeEditor* editor) {
  editor->setMarginWidth(0, ScriptEdit::kGutterWidth - 12 - 14);
  editor->setMarginWidth(1, 12);
  editor->setMarginWidth(2, 14);
  editor->SendScintilla(QsciScintillaBase::SCI_SETMARGINLEFT, 0, 10L);
  if (QsciLexer* lexer = editor->lexer()) {
    lexer->setDefaultPaper(kEditorBackground);
    for (int style = 0; style < 128; ++style) lexer->setPaper(kEditorBackground, style);
  }
  editor->setPaper(kEditorBackground);
  editor->setMarginsBackgroundColor(kEditorBackground);
  editor->setFoldMarginColors(kEditorBackground, kEditorBackground);
  for (int marker = static_cast<int>(QsciScintillaBase::SC_MARKNUM_FOLDEREND);
       marker <= static_cast<int>(QsciScintillaBase::SC_MARKNUM_FOLDEROPEN); ++marker) {
    editor->SendScintilla(QsciScintillaBase::SCI_MARKERSETFORE, marker, kEditorBackground);
  }
  // 850 wide where the window has room (the dialog asks for that much), narrower in a smaller
  // window, so that it never runs under the dialog's edge.
  editor->setFixedHeight(ScriptEdit::kEditorHeight);
  editor->setMinimumWidth(ScriptEdit::kEditorMinimumWidth);
  editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace

// ---- state ----

namespace {

// The template with its three leading comments in the given words; the code is the same in both.
QString templateWith(const QString& purpose, const QString& example, const QString& fetchNote) {
  return QStringList{
      purpose,
      example,
      QStringLiteral("async function onRequest(context, request) {"),
      QStringLiteral("  console.log(request.url);"),
      QStringLiteral("  //URL queries"),
      QStringLiteral("  //request.queries[\"name\"] = \"value\";"),
      QStringLiteral("  //Update or add Header"),
      QStringLiteral("  //request.headers[\"X-New-Headers\"] = \"My-Value\";"),
      QStringLiteral("  "),
      fetchNote,
      QStringLiteral("  //request.body = await fetch('https://www.example.com/').then(response => response.text());"),
      QStringLiteral("  return request;"),
      QStringLiteral("}"),
      QString(),
      QStringLiteral("//You can modify the Response Data here before it goes to the client"),
      QStringLiteral("async function onResponse(context, request, response) {"),
      QStringLiteral("   //Update or add Header"),
      QStringLiteral("  // response.headers[\"Name\"] = \"Value\";"),
      QStringLiteral("  // response.statusCode = 200;"),
      QString(),
      QStringLiteral("  //var body = JSON.parse(response.body);"),
      QStringLiteral("  //body['key'] = \"value\";"),
      QStringLiteral("  //response.body = JSON.stringify(body);"),
      QStringLiteral("  return response;"),
      QStringLiteral("}"),
      QStringLiteral("  "),
  }
      .join(QLatin1Char('\n'));
}

}  // namespace

const QString& ScriptEditModel::scriptTemplate() {
  static const QString zh =
      templateWith(QStringLiteral("// 在请求到达服务器之前,调用此函数,您可以在此处修改请求数据"),
                   QStringLiteral("// e.g. Add/Update/Remove：Queries、Headers、Body"),
                   QStringLiteral("  // Update Body use fetch API request，具体文档可网上搜索fetch API"));
  static const QString en = templateWith(
      QStringLiteral("// Called before the request reaches the server: you can modify the Request Data here"),
      QStringLiteral("// e.g. Add/Update/Remove: Queries, Headers, Body"),
      QStringLiteral("  // Update Body use fetch API request, see the fetch API documentation on the web"));
  return l10n::isZh() ? zh : en;
}

ScriptEditModel::ScriptEditModel(ScriptModel& window, std::optional<ScriptRow> script, std::optional<QString> text)
    : window_(window), script_(std::move(script)), text_(text ? *text : scriptTemplate()) {
  if (script_) {
    name = QString::fromStdString(script_->script.name.value_or(""));
    url = QString::fromStdString(script_->script.url);
  }
}

void ScriptEditModel::save(const QString& code, std::function<void(bool)> done) {
  window_.saveScript(script_ ? script_->object : nullptr, name, url, code, std::move(done));
}

void ScriptEditModel::openGuide() {
  sendWindowCall(window_.bus(), 0, "launchUrl", guide_pages::scriptGuide().toStdString());
}

// ---- the dialog ----

ScriptEdit::ScriptEdit(ScriptModel& window, std::optional<ScriptRow> script, std::optional<QString> text)
    : state_(window, std::move(script), std::move(text)) {
  setObjectName(QStringLiteral("scriptEdit"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 12, 12, 12);

  const DialogHeader header =
      dialogHeader({.title = l10n::tr(texts::editScript),
                    .guideText = l10n::tr(texts::useGuide),
                    .closeIcon = editorIcon(EditorIcon::close, currentTheme().colorScheme.onSurface)},
                   this);
  QToolButton* closeButton = header.close;
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setAutoRaise(true);
  setEnglishLabel(closeButton, QStringLiteral("CloseDialog"));
  layout->addWidget(header.row);

  auto* scroll = plainScrollArea(this);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 4, 10, 4);
  name_ = new QLineEdit();
  name_->setObjectName(QStringLiteral("scriptName"));
  name_->setPlaceholderText(l10n::tr(texts::pleaseEnter));
  name_->setText(state_.name);
  nameBox_ = new OutlinedField(name_);
  contentLayout->addWidget(formRow(labelled(texts::name), nameBox_, kLabelWidth));
  url_ = new QLineEdit();
  url_->setObjectName(QStringLiteral("scriptUrl"));
  url_->setPlaceholderText(QStringLiteral("www.example.com/api/*"));
  url_->setInputMethodHints(Qt::ImhUrlCharactersOnly);
  url_->setText(state_.url);
  urlBox_ = new OutlinedField(url_);
  contentLayout->addWidget(formRow(QStringLiteral("URL:"), urlBox_, kLabelWidth));
  contentLayout->addWidget(new QLabel(labelled(texts::script), content));
  editor_ = new CodeEditor(content);
  styleEditor(editor_);
  editor_->setCode(state_.text());
  QPointer<ScriptEdit> self(this);
  editor_->setSyntaxCheck([self](const QString& code, CodeEditor::Answer answer) {
    if (self) self->state_.checkSyntax(code, std::move(answer));
  });
  contentLayout->addWidget(editor_);
  contentLayout->addStretch(1);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);
  // The content follows the dialog's width: the fields and the code editor are never cut off
  // under the scroll bar or the dialog's edge, and nothing scrolls sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout();
  // Why Save was refused, beside the buttons so that it is seen however the content scrolls.
  syntaxError_ = new QLabel(this);
  syntaxError_->setObjectName(QStringLiteral("syntaxError"));
  syntaxError_->setTextFormat(Qt::PlainText);
  syntaxError_->setWordWrap(true);
  syntaxError_->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().colorScheme.error.name()));
  syntaxError_->hide();
  buttons->addWidget(syntaxError_, 1);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(l10n::tr(l10n::texts::cancel), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setProperty("role", "text");
  setEnglishLabel(cancel, QStringLiteral("Cancel"));
  auto* save = new QPushButton(l10n::tr(texts::save), this);
  save->setObjectName(QStringLiteral("save"));
  save->setProperty("role", "filled");
  setEnglishLabel(save, QStringLiteral("Save"));
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  layout->addLayout(buttons);

  auto closeDialog = [this] {
    if (auto* dialog = qobject_cast<ModalDialog*>(parentWidget())) dialog->finish(false);
  };
  connect(closeButton, &QToolButton::clicked, this, closeDialog);
  connect(cancel, &QPushButton::clicked, this, closeDialog);
  connect(save, &QPushButton::clicked, this, &ScriptEdit::save);
  connect(header.guide, &LinkLabel::clicked, this, [this] { state_.openGuide(); });
  connect(name_, &QLineEdit::textEdited, this, [this] { nameBox_->setError(false); });
  connect(url_, &QLineEdit::textEdited, this, [this] { urlBox_->setError(false); });
}

QSize ScriptEdit::sizeHint() const {
  // Room for the code editor at its full width, its margins and a vertical scroll bar.
  QSize hint = DialogCard::sizeHint();
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  hint.setWidth(std::max(hint.width(), kEditorWidth + 22 + 12 + 10 + bar + 4));
  return hint;
}

void ScriptEdit::save() {
  if (saving_) return;
  state_.name = name_->text();
  state_.url = url_->text();
  if (!state_.check()) {
    nameBox_->setError(state_.name.isEmpty());
    urlBox_->setError(state_.url.isEmpty());
    state_.window().prompts().toast(l10n::join({texts::name, texts::urlWord, texts::cannotBeEmpty}), true);
    return;
  }
  saving_ = true;
  QPointer<ScriptEdit> self(this);
  const QString code = editor_->code();
  state_.checkSyntax(code, [self, code](std::optional<CodeEditor::SyntaxProblem> problem) {
    if (!self) return;
    if (problem) {
      // Refused: the dialog stays open with the engine's message, which names the line.
      self->saving_ = false;
      self->syntaxError_->setText(l10n::tr(texts::scriptSyntaxError) + QStringLiteral(": ") + problem->message);
      self->syntaxError_->show();
      self->editor_->markSyntaxError(*problem);
      return;
    }
    self->syntaxError_->hide();
    self->state_.save(code, [self](bool ok) {
      if (!self) return;
      self->saving_ = false;
      if (!ok) return;  // the dialog stays open
      Q_EMIT self->saved();
      if (auto* dialog = qobject_cast<ModalDialog*>(self->parentWidget())) dialog->finish(true);
    });
  });
}

QPointer<ModalDialog> ScriptEdit::show(QWidget* context, ScriptModel& window, std::optional<ScriptRow> script,
                                       std::optional<QString> text, std::function<void(bool)> done) {
  auto* card = new ScriptEdit(window, std::move(script), std::move(text));
  auto* dialog = new ModalDialog(context, card, false, l10n::tr(texts::editScript), QString());
  auto saved = std::make_shared<bool>(false);
  QObject::connect(card, &ScriptEdit::saved, dialog, [saved] { *saved = true; });
  QObject::connect(dialog, &ModalDialog::closed, dialog, [saved, done](std::optional<bool>) {
    if (done) done(*saved);
  });
  return dialog;
}

}  // namespace lumiqo::ui::tools
