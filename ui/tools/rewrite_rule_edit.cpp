#include "ui/tools/rewrite_rule_edit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "l10n/texts_editors.h"
#include "network/components/manager/request_rewrite_manager.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialog_header.h"
#include "ui/widgets/toast.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/rewrite_replace.h"
#include "ui/tools/rewrite_update.h"
#include "ui/engine/engine_handle.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui::tools {

using namespace widgets;
using namespace windows;

namespace texts = l10n::texts_editors;

namespace {

constexpr int kLabelWidth = 60;

bool isUpdate(RuleType type) { return type == RuleType::requestUpdate || type == RuleType::responseUpdate; }

void toastInMiddle(QWidget* context, const QString& text) {
  Toast* toast = Toast::show(context, text);
  if (toast && toast->parentWidget()) {
    toast->move(toast->x(), (toast->parentWidget()->height() - toast->height()) / 2);
  }
}

QString labelled(const l10n::Text& text) { return l10n::tr(text) + QStringLiteral(":"); }

}  // namespace

RewriteRuleEdit::RewriteRuleEdit(RewriteRuleEditArgs args, EngineHandle& engine, const ToolContext& tools)
    : state_(new RewriteRuleEditModel(std::move(args), engine, &tools.bus, this)), dialogs_(tools.dialogs) {
  setObjectName(QStringLiteral("rewriteRuleEdit"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 16, 22, 12);

  const DialogHeader header =
      dialogHeader({.title = l10n::tr(texts::requestRewriteRule), .guideText = l10n::tr(texts::useGuide)}, this);
  layout->addWidget(header.row);

  auto* scroll = plainScrollArea(this);
  scroll->setFixedWidth(kWidth);
  scroll->setMinimumHeight(200);
  scroll->setMaximumHeight(550);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* form = new QWidget(scroll);
  form->setAutoFillBackground(false);
  auto* formLayout = new QVBoxLayout(form);
  formLayout->setContentsMargins(0, 4, 10, 4);

  auto holder = ValueWrap<bool>::of(state_->enabled);
  auto* enabled = new SwitchWidget(
      std::nullopt, holder, [this](bool on) { state_->enabled = on; }, 0.8);
  enabled->setObjectName(QStringLiteral("ruleEnabled"));
  auto* enabledCell = new QWidget();
  auto* enabledLayout = new QHBoxLayout(enabledCell);
  enabledLayout->setContentsMargins(0, 0, 0, 0);
  enabledLayout->addWidget(enabled);
  enabledLayout->addStretch(1);
  formLayout->addWidget(formRow(labelled(texts::enable), enabledCell, kLabelWidth));

  name_ = new QLineEdit();
  name_->setObjectName(QStringLiteral("ruleName"));
  name_->setPlaceholderText(l10n::tr(texts::pleaseEnter));
  name_->setText(state_->name);
  formLayout->addWidget(formRow(labelled(texts::name), new OutlinedField(name_), kLabelWidth));

  url_ = new QLineEdit();
  url_->setObjectName(QStringLiteral("ruleUrl"));
  url_->setPlaceholderText(QStringLiteral("https://www.example.com/api/*"));
  url_->setText(state_->url);
  url_->setCursorPosition(0);
  urlBox_ = new OutlinedField(url_);
  formLayout->addWidget(formRow(labelled(texts::url), urlBox_, kLabelWidth));

  action_ = new QComboBox();
  action_->setObjectName(QStringLiteral("ruleAction"));
  for (RuleType type : RewriteRuleEditModel::types()) {
    action_->addItem(RewriteRuleEditModel::typeEntry(type), static_cast<int>(type));
  }
  action_->setCurrentIndex(action_->findData(static_cast<int>(state_->ruleType())));
  auto* actionCell = new QWidget();
  auto* actionLayout = new QHBoxLayout(actionCell);
  actionLayout->setContentsMargins(0, 0, 0, 0);
  actionLayout->addWidget(action_);
  actionLayout->addStretch(1);
  formLayout->addWidget(formRow(labelled(texts::action), actionCell, kLabelWidth));

  auto* host = new QWidget(form);
  editorHost_ = new QVBoxLayout(host);
  editorHost_->setContentsMargins(0, 4, 0, 0);
  editorHost_->addWidget(rewriteRule());
  formLayout->addWidget(host, 1);
  scroll->setWidget(form);
  form->setAutoFillBackground(false);
  layout->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* close = new QPushButton(l10n::tr(texts::close), this);
  close->setObjectName(QStringLiteral("close"));
  close->setProperty("role", "text");
  setEnglishLabel(close, QStringLiteral("Close"));
  auto* save = new QPushButton(l10n::tr(texts::save), this);
  save->setObjectName(QStringLiteral("save"));
  save->setProperty("role", "filled");
  setEnglishLabel(save, QStringLiteral("Save"));
  buttons->addWidget(close);
  buttons->addWidget(save);
  layout->addLayout(buttons);

  connect(header.guide, &LinkLabel::clicked, this, [this] { state_->openGuide(); });
  connect(action_, &QComboBox::activated, this,
          [this](int index) { onChangeType(static_cast<RuleType>(action_->itemData(index).toInt())); });
  connect(url_, &QLineEdit::textEdited, this, [this] { urlBox_->setError(false); });
  connect(save, &QPushButton::clicked, this, &RewriteRuleEdit::save);
  connect(close, &QPushButton::clicked, this, [this] {
    if (auto* dialog = qobject_cast<ModalDialog*>(parentWidget())) dialog->finish(false);
  });
}

QWidget* RewriteRuleEdit::rewriteRule() {
  const RuleType type = state_->ruleType();
  if (isUpdate(type)) {
    auto* editor = new RewriteUpdate(type, state_->items(), state_->args().request);
    update_ = editor;
    return editor;
  }
  auto* editor = new RewriteReplace(type, state_->items(), dialogs_);
  replace_ = editor;
  return editor;
}

void RewriteRuleEdit::onChangeType(RuleType type) {
  const bool wasUpdate = isUpdate(state_->ruleType());
  if (!state_->onChangeType(type)) return;
  if (wasUpdate == isUpdate(type)) {
    // The same kind of editor keeps its state and starts from the new type's items.
    if (replace_) replace_->initItems(type, state_->items());
    if (update_) update_->initItems(type, state_->items());
    return;
  }
  QWidget* old = replace_ ? static_cast<QWidget*>(replace_.data()) : static_cast<QWidget*>(update_.data());
  replace_ = nullptr;
  update_ = nullptr;
  if (old) {
    editorHost_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  editorHost_->addWidget(rewriteRule());
}

void RewriteRuleEdit::save() {
  if (saving_) return;
  // Every check runs, so that each failing field shows it.
  const bool urlGiven = !url_->text().isEmpty();
  urlBox_->setError(!urlGiven);
  const bool editorValid = !replace_ || replace_->validate();
  if (!urlGiven || !editorValid) {
    const bool headers = urlGiven && replace_ && replace_->headersProblem();
    toastInMiddle(this, headers ? *replace_->headersProblem() : l10n::tr(texts::cannotBeEmpty));
    return;
  }
  state_->name = name_->text();
  state_->url = url_->text();
  if (auto problem = state_->check()) {
    urlBox_->setError(true);
    toastInMiddle(this, *problem);
    return;
  }
  RewriteItemList items = replace_ ? replace_->getItems() : update_ ? update_->state().items() : RewriteItemList{};
  saving_ = true;
  QPointer<RewriteRuleEdit> self(this);
  state_->save(items, [self](std::optional<RequestRewriteRule> saved, std::optional<QString> failure) {
    if (!self) return;
    self->saving_ = false;
    if (!saved) {
      toastInMiddle(self, failure.value_or(QString()));
      return;
    }
    Q_EMIT self->saved(*saved);
    if (auto* dialog = qobject_cast<ModalDialog*>(self->parentWidget())) dialog->finish(true);
  });
}

QPointer<ModalDialog> RewriteRuleEdit::show(QWidget* context, EngineHandle& engine, RewriteRuleEditArgs args,
                                            std::function<void(std::optional<RequestRewriteRule>)> done,
                                            const ToolContext& tools) {
  auto* card = new RewriteRuleEdit(std::move(args), engine, tools);
  auto* dialog = new ModalDialog(context, card, false, l10n::tr(texts::requestRewriteRule), QString());
  auto result = std::make_shared<std::optional<RequestRewriteRule>>();
  QObject::connect(card, &RewriteRuleEdit::saved, dialog,
                   [result](RequestRewriteRule rule) { *result = std::move(rule); });
  QObject::connect(dialog, &ModalDialog::closed, dialog, [result, done](std::optional<bool>) {
    if (done) done(*result);
  });
  return dialog;
}

}  // namespace lumiqo::ui::tools

namespace lumiqo::ui::tools {

void RewriteRuleEdit::showForRequest(QWidget* context, EngineHandle& engine, std::shared_ptr<HttpRequest> request,
                                     RuleType type, std::function<void(std::optional<RequestRewriteRule>)> done,
                                     const ToolContext& tools) {
  if (!request) return;
  struct Found {
    std::shared_ptr<RequestRewriteRule> object;
    std::optional<RequestRewriteRule> rule;
    std::optional<RewriteItems> items;
  };
  Engine* core = &engine.engine();
  QPointer<QWidget> caller(context);
  EngineHandle* handle = &engine;
  engine.post(
      context,
      [core, request, type]() {
        RequestRewriteManager& store = core->rewrites();
        Found found;
        found.object = store.getRequestRewriteRule(*request, type);
        found.rule = *found.object;
        if (auto items = store.getRewriteItems(found.object)) found.items = *items;
        return found;
      },
      [caller, handle, request, done, tools](EngineOutcome<Found> outcome) {
        if (!caller || !outcome.ok()) return;
        RewriteRuleEditArgs args;
        args.ruleObject = outcome.value.object;
        args.rule = std::move(outcome.value.rule);
        args.items = std::move(outcome.value.items);
        args.request = request;
        show(caller, *handle, std::move(args), done, tools);
      });
}

}  // namespace lumiqo::ui::tools
