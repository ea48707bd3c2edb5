#include "ui/tools/rewrite_update.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts.h"
#include "l10n/texts_editors.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/dialog_header.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/highlight_text_editing_controller.h"
#include "ui/widgets/tool_controls.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/icon_button.h"
#include "ui/tools/editor_widgets.h"
#include "ui/theme/fluent_app.h"
#include "ui/core/string_enhance.h"

namespace lumiqo::ui::tools {

using namespace theme;
using namespace widgets;

namespace texts = l10n::texts_editors;

namespace {

constexpr int kLabelWidth = 60;

QString rowLabel(const RewriteItem& item) {
  if (item.isUnreadable()) {
    const Json raw = item.toJson();
    auto type = raw.is_object() ? raw.find("type") : raw.end();
    return type != raw.end() && type->is_string() ? QString::fromStdString(type->get<std::string>())
                                                  : QStringLiteral("?");
  }
  return RewriteUpdateModel::label(item.type);
}

// The dialog's card: the form over the add state.
class AddCard : public DialogCard {
 public:
  AddCard(RewriteItemRef item, RuleType ruleType, std::shared_ptr<HttpRequest> request)
      : state_(new RewriteUpdateAddModel(std::move(item), ruleType, std::move(request), Scheduler::qt(), this)) {
    setObjectName(QStringLiteral("rewriteUpdateAddDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 12);
    layout->addWidget(dialogHeader({.title = l10n::tr(texts::add)}, this).row);

    auto* scroll = plainScrollArea(this);
    scroll->setFixedWidth(500);
    scroll->setMinimumHeight(400);
    scroll->setMaximumHeight(420);
    auto* form = new QWidget(scroll);
    form->setAutoFillBackground(false);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 4, 8, 4);

    kind_ = new QComboBox(form);
    kind_->setObjectName(QStringLiteral("kind"));
    const auto& kinds = RewriteUpdateModel::kindsOf(state_->ruleType());
    for (RewriteType kind : kinds) kind_->addItem(RewriteUpdateModel::label(kind), static_cast<int>(kind));
    kind_->setCurrentIndex(std::max(0, kind_->findData(static_cast<int>(state_->rewriteType()))));
    formLayout->addWidget(formRow(l10n::tr(texts::type), kind_, kLabelWidth));

    key_ = new LinesEdit(1, 2);
    key_->setObjectName(QStringLiteral("key"));
    key_->setPlainText(state_->key());
    keyBox_ = new OutlinedField(key_);
    keyRow_ = formRow(QString(), keyBox_, kLabelWidth);
    formLayout->addWidget(keyRow_);
    keyError_ = fieldError(QStringLiteral("keyError"), form);
    formLayout->addWidget(keyError_);
    value_ = new LinesEdit(1, 2);
    value_->setObjectName(QStringLiteral("value"));
    value_->setPlainText(state_->value());
    valueBox_ = new OutlinedField(value_);
    valueRow_ = formRow(QString(), valueBox_, kLabelWidth);
    formLayout->addWidget(valueRow_);
    valueError_ = fieldError(QStringLiteral("valueError"), form);
    formLayout->addWidget(valueError_);

    auto* testRow = new QWidget(form);
    auto* testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 6, 0, 0);
    testLayout->addWidget(new QLabel(l10n::tr(texts::testData), testRow));
    noMatch_ = new QLabel(l10n::tr(texts::noChangesDetected), testRow);
    noMatch_->setObjectName(QStringLiteral("noChanges"));
    noMatch_->setStyleSheet(QStringLiteral("color:%1;").arg(statusColors().error.name()));
    testLayout->addWidget(noMatch_);
    testLayout->addStretch(1);
    formLayout->addWidget(testRow);
    test_ = new LinesEdit(10, 10);
    test_->setObjectName(QStringLiteral("testData"));
    test_->setPlaceholderText(l10n::tr(texts::testDataHint));
    attachTextEdit(state_->testData(), test_, currentTheme().colorScheme.primary);
    formLayout->addWidget(new OutlinedField(test_));
    formLayout->addStretch(1);
    scroll->setWidget(form);
    form->setAutoFillBackground(false);
    layout->addWidget(scroll);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(l10n::tr(l10n::texts::cancel), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty("role", "text");
    setEnglishLabel(cancel, QStringLiteral("Cancel"));
    auto* confirm = new QPushButton(l10n::tr(l10n::texts::confirm), this);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setProperty("role", "text");
    setEnglishLabel(confirm, QStringLiteral("Confirm"));
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    cancel_ = cancel;
    confirm_ = confirm;

    connect(kind_, &QComboBox::activated, this,
            [this](int index) { state_->setKind(static_cast<RewriteType>(kind_->itemData(index).toInt())); });
    connect(key_, &QPlainTextEdit::textChanged, this, [this] {
      showProblem(keyBox_, keyError_, std::nullopt);
      state_->setKey(key_->toPlainText());
    });
    connect(value_, &QPlainTextEdit::textChanged, this, [this] {
      showProblem(valueBox_, valueError_, std::nullopt);
      state_->setValue(value_->toPlainText());
    });
    connect(state_, &RewriteUpdateAddModel::changed, this, [this] { showKind(); });
    showKind();
  }

  RewriteUpdateAddModel& state() { return *state_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* confirmButton() const { return confirm_; }
  // Confirm was refused: the field at fault says why, under it; false when nothing is wrong.
  bool refuse() {
    auto problem = state_->problem();
    if (!problem) return false;
    const bool atValue = problem->field == ItemField::value;
    showProblem(atValue ? valueBox_ : keyBox_, atValue ? valueError_ : keyError_, problem->text);
    return true;
  }

 private:
  static QLabel* fieldError(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setContentsMargins(kLabelWidth + 6, 0, 0, 2);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().colorScheme.error.name()));
    label->hide();
    return label;
  }
  static void showProblem(OutlinedField* box, QLabel* label, const std::optional<QString>& text) {
    box->setError(text.has_value());
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
  }

  void showKind() {
    const auto info = RewriteUpdateAddModel::infoOf(state_->rewriteType());
    keyRow_->findChild<QLabel*>(QStringLiteral("formLabel"))->setText(l10n::tr(info.keyLabel));
    valueRow_->findChild<QLabel*>(QStringLiteral("formLabel"))->setText(l10n::tr(info.valueLabel));
    key_->setPlaceholderText(info.keyHint ? l10n::tr(*info.keyHint) : QString());
    value_->setPlaceholderText(info.valueHint ? l10n::tr(*info.valueHint) : QString());
    noMatch_->setVisible(!state_->matched());
  }

  RewriteUpdateAddModel* state_;
  QComboBox* kind_;
  LinesEdit* key_;
  LinesEdit* value_;
  LinesEdit* test_;
  OutlinedField* keyBox_;
  OutlinedField* valueBox_;
  QLabel* keyError_;
  QLabel* valueError_;
  QWidget* keyRow_;
  QWidget* valueRow_;
  QLabel* noMatch_;
  QPushButton* cancel_;
  QPushButton* confirm_;
};

}  // namespace

void showRewriteUpdateAddDialog(QWidget* context, RewriteItemRef item, RuleType ruleType,
                                std::shared_ptr<HttpRequest> request, bool barrierDismissible,
                                std::function<void(RewriteItemRef)> done) {
  auto* card = new AddCard(std::move(item), ruleType, std::move(request));
  auto* dialog = new ModalDialog(context, card, barrierDismissible, l10n::tr(texts::add), QString());
  auto result = std::make_shared<RewriteItemRef>();
  QPointer<ModalDialog> guard(dialog);
  QObject::connect(card->cancelButton(), &QPushButton::clicked, dialog, [guard] {
    if (guard) guard->finish(false);
  });
  QObject::connect(card->confirmButton(), &QPushButton::clicked, dialog, [guard, card, result] {
    if (!guard) return;
    if (card->refuse()) {
      Toast::show(card, card->state().problem()->text);
      return;
    }
    card->state().confirm();
    *result = card->state().rewriteItem();
    guard->finish(true);
  });
  QObject::connect(dialog, &ModalDialog::closed, dialog, [card, result, done](std::optional<bool>) {
    card->state().closeDialog();
    if (done) done(*result);
  });
}

// ---- the table ----

UpdateList::UpdateList(RewriteUpdateModel& state, std::shared_ptr<HttpRequest> request, QWidget* parent)
    : QWidget(parent), state_(state), request_(std::move(request)) {
  setObjectName(QStringLiteral("updateList"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  table_ = new SelectionTable(&selected_, false, this);
  table_->setSelectedAlpha(1.0);
  table_->setMinimumHeight(kMinHeight);
  auto* header = new QWidget();
  auto* cells = new QHBoxLayout(header);
  cells->setContentsMargins(8, 6, 8, 6);
  auto* type = new QLabel(l10n::tr(texts::type));
  type->setFixedWidth(110);
  auto* enable = new QLabel(l10n::tr(texts::enable));
  enable->setFixedWidth(50);
  enable->setAlignment(Qt::AlignCenter);
  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::VLine);
  cells->addWidget(type);
  cells->addWidget(enable);
  cells->addWidget(divider);
  cells->addWidget(new QLabel(l10n::tr(texts::modify)), 1);
  table_->setHeader(header);
  layout->addWidget(table_);
  connect(table_, &SelectionTable::rowDoubleClicked, this, [this](int row) { edit(row, true); });
  connect(table_, &SelectionTable::rowMenuRequested, this, [this](int row, QPoint at) { showMenus(at, row); });
  rebuild();
}

void UpdateList::rebuild() {
  table_->setRows(static_cast<int>(state_.items().size()), [this](int row, QWidget* rowWidget, QHBoxLayout* cells) {
    rowWidget->setMinimumHeight(SelectionTable::kRowHeight);
    rowWidget->setMaximumHeight(QWIDGETSIZE_MAX);
    const RewriteItemRef item = state_.items()[static_cast<std::size_t>(row)];
    auto* kind = new QLabel(rowLabel(*item), rowWidget);
    kind->setTextFormat(Qt::PlainText);
    kind->setFixedWidth(110);
    cells->addWidget(kind);
    auto holder = ValueWrap<bool>::of(item->enabled);
    auto* toggle = new SwitchWidget(
        std::nullopt, holder, [item](bool on) { item->enabled = on; }, 0.6, rowWidget);
    toggle->setObjectName(QStringLiteral("itemEnabled"));
    toggle->setFixedWidth(60);
    toggle->setEnabled(!item->isUnreadable());
    cells->addWidget(toggle);
    auto* summary = new QLabel(StringEnhance::fixAutoLines(RewriteUpdateModel::getText(*item)), rowWidget);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    cells->addWidget(summary, 1);
  });
}

void UpdateList::showMenus(QPoint inTable, int index) {
  if (index < 0 || index >= static_cast<int>(state_.items().size())) return;
  selected_.clear();
  selected_.add(index);
  table_->refreshRows();
  const RewriteItemRef item = state_.items()[static_cast<std::size_t>(index)];
  const bool readable = !item->isUnreadable();
  std::vector<utils::MenuEntry> entries = {
      {l10n::tr(texts::edit), QStringLiteral("edit"), readable},
      {l10n::tr(item->enabled ? texts::disabled : texts::enable), QStringLiteral("toggle"), readable},
      utils::MenuEntry::line(),
      {l10n::tr(texts::remove), QStringLiteral("delete")},
  };
  QPointer<UpdateList> self(this);
  utils::showContextMenu(
      table_, inTable, entries,
      [self, item](std::optional<QVariant> chosen) {
        if (!self) return;
        self->selected_.clear();
        const QString what = chosen ? chosen->toString() : QString();
        // The row's place now (the list may have changed meanwhile).
        auto& items = self->state_.items();
        auto it = std::find(items.begin(), items.end(), item);
        const int at = it == items.end() ? -1 : static_cast<int>(it - items.begin());
        if (what == QLatin1String("edit") && at >= 0) {
          self->edit(at, false);
        } else if (what == QLatin1String("toggle")) {
          item->enabled = !item->enabled;
        } else if (what == QLatin1String("delete") && at >= 0) {
          items.erase(it);
          Toast::show(self, l10n::tr(texts::deleteSuccessful));
        }
        self->rebuild();
      },
      table_->rowRect(index));
}

void UpdateList::edit(int index, bool barrierDismissible) {
  if (index < 0 || index >= static_cast<int>(state_.items().size())) return;
  RewriteItemRef item = state_.items()[static_cast<std::size_t>(index)];
  if (item->isUnreadable()) return;
  QPointer<UpdateList> self(this);
  showRewriteUpdateAddDialog(this, item, state_.ruleType(), request_, barrierDismissible, [self](RewriteItemRef saved) {
    if (self && saved) self->rebuild();
  });
}

// ---- the editor ----

RewriteUpdate::RewriteUpdate(RuleType ruleType, const std::optional<RewriteItemList>& items,
                             std::shared_ptr<HttpRequest> request, QWidget* parent)
    : QWidget(parent), state_(ruleType, items), request_(std::move(request)) {
  setObjectName(QStringLiteral("rewriteUpdate"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  auto* top = new QWidget(this);
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(l10n::tr(texts::requestRewriteRule), top);
  title->setStyleSheet(QStringLiteral("color:#9E9E9E;"));
  topLayout->addWidget(title);
  topLayout->addStretch(1);
  auto* add = widgets::iconButton(top);
  add->setObjectName(QStringLiteral("addItem"));
  add->setIcon(editorIcon(EditorIcon::addCircle, currentTheme().colorScheme.primary));
  add->setIconSize(QSize(22, 22));
  add->setAutoRaise(true);
  add->setToolTip(l10n::tr(texts::add));
  setEnglishLabel(add, QStringLiteral("AddItem"));
  topLayout->addWidget(add);
  layout->addWidget(top);
  list_ = new UpdateList(state_, request_, this);
  layout->addWidget(list_, 1);
  connect(add, &QToolButton::clicked, this, &RewriteUpdate::add);
}

void RewriteUpdate::initItems(RuleType ruleType, const std::optional<RewriteItemList>& items) {
  state_.initItems(ruleType, items);
  list_->rebuild();
}

void RewriteUpdate::add() {
  QPointer<RewriteUpdate> self(this);
  showRewriteUpdateAddDialog(this, nullptr, state_.ruleType(), request_, true, [self](RewriteItemRef item) {
    if (!self || !item) return;
    self->state_.items().push_back(item);
    self->list_->rebuild();
  });
}

}  // namespace lumiqo::ui::tools
