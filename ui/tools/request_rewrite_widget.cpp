#include "ui/tools/request_rewrite_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/strings.h"
#include "l10n/texts_editors.h"
#include "ui/widgets/controls.h"
#include "ui/windows/multi_window.h"
#include "ui/widgets/tool_controls.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/rewrite_rule_edit.h"
#include "ui/engine/engine_handle.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/core/string_enhance.h"
#include "ui/testing/test_actions.h"

namespace lumiqo::ui::tools {

namespace texts = l10n::texts_editors;

namespace {

multi_window::ScreenRegistration registration("RequestRewriteWidget", [](int windowId, const Json&) {
  return std::make_shared<RequestRewriteWidget>(windowId, toolEngine());
});

QString actionText(RuleType type) {
  if (l10n::isZh()) return QString::fromStdString(std::string(label(type)));
  return QString::fromStdString(lumiqo::StringEnhance::camelCaseToSpaced(name(type)));
}

}  // namespace

bool closeOpenMenu() {
  QWidget* popup = QApplication::activePopupWidget();
  if (!popup) return false;
  popup->close();
  return true;
}

// ---- the view ----

RequestRewriteView::RequestRewriteView(RequestRewriteModel& model, WidgetPrompts& prompts, QWidget* parent)
    : QWidget(parent), model_(model), prompts_(prompts) {
  setObjectName(QStringLiteral("requestRewrite"));
  prompts_.setContext(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 12);
  layout->setSpacing(6);
  layout->addWidget(titleBar(l10n::tr(texts::requestRewrite), 34, this));
  if (model_.isLoaded()) {
    build();
  } else {
    placeholder_ = makeFuturePlaceholder(false, this);
    layout->addWidget(placeholder_, 1);
    connect(&model_, &RequestRewriteModel::loaded, this, [this] {
      if (placeholder_) {
        this->layout()->removeWidget(placeholder_);
        placeholder_->deleteLater();
      }
      build();
    });
    connect(&model_, &RequestRewriteModel::loadFailed, this, [this](const QString& reason) {
      if (placeholder_) fillFuturePlaceholder(placeholder_, futureFailureLabel(reason));
    });
  }
  registerActions();
}

void RequestRewriteView::build() {
  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  auto holder = ValueWrap<bool>::of(model_.enabled());
  auto* enabled = new SwitchWidget(l10n::tr(texts::enableRequestRewrite), holder,
                                   [this](bool on) { model_.setEnabled(on); }, 0.8, bar);
  enabled->setObjectName(QStringLiteral("rewriteEnabled"));
  enabled->setFixedWidth(280);
  barLayout->addWidget(enabled);
  barLayout->addStretch(1);
  auto* refresh = new QToolButton(bar);
  refresh->setObjectName(QStringLiteral("refresh"));
  refresh->setIcon(editorIcon(EditorIcon::refresh, currentTheme().colorScheme.primary));
  refresh->setIconSize(QSize(20, 20));
  refresh->setAutoRaise(true);
  refresh->setToolTip(l10n::tr(texts::refresh));
  setEnglishLabel(refresh, QStringLiteral("Refresh"));
  barLayout->addWidget(refresh);
  auto* add = textButton(EditorIcon::add, l10n::tr(texts::add), QStringLiteral("Add"), bar);
  add->setObjectName(QStringLiteral("add"));
  barLayout->addWidget(add);
  auto* importButton = textButton(EditorIcon::input, l10n::tr(texts::importText), QStringLiteral("Import"), bar);
  importButton->setObjectName(QStringLiteral("import"));
  barLayout->addWidget(importButton);
  layout()->addWidget(bar);

  table_ = new SelectionTable(&model_.selection(), true, this);
  table_->setMinimumHeight(300);
  table_->setMaximumHeight(600);
  auto* header = new QWidget();
  auto* cells = new QHBoxLayout(header);
  cells->setContentsMargins(8, 6, 8, 6);
  cells->setSpacing(0);
  auto* name = new QLabel(l10n::tr(texts::name));
  name->setFixedWidth(130);
  auto* enable = new QLabel(l10n::tr(texts::enable));
  enable->setFixedWidth(50);
  enable->setAlignment(Qt::AlignCenter);
  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(10);
  auto* url = new QLabel(l10n::tr(texts::url));
  auto* action = new QLabel(l10n::tr(texts::action));
  action->setFixedWidth(130);
  action->setAlignment(Qt::AlignCenter);
  cells->addWidget(name);
  cells->addWidget(enable);
  cells->addWidget(divider);
  cells->addWidget(url, 1);
  cells->addWidget(action);
  table_->setHeader(header);
  static_cast<QVBoxLayout*>(layout())->addWidget(table_, 1);
  fillTable();

  connect(refresh, &QToolButton::clicked, this, [this] { model_.refresh(); });
  connect(add, &QToolButton::clicked, this, [this] { showEdit(); });
  connect(importButton, &QToolButton::clicked, this, [this] { model_.importRules(); });
  connect(&model_, &RequestRewriteModel::changed, this, [this] { fillTable(); });
  connect(table_, &SelectionTable::rowDoubleClicked, this, [this](int row) { showEdit(row); });
  connect(table_, &SelectionTable::rowMenuRequested, this, [this](int row, QPoint at) { showMenus(at, row); });
  connect(table_, &SelectionTable::tableMenuRequested, this, [this](QPoint at) { showGlobalMenu(at); });
}

void RequestRewriteView::fillTable() {
  if (!table_) return;
  const auto& rules = model_.rules();
  table_->setRows(static_cast<int>(rules.size()), [this, &rules](int row, QWidget* rowWidget, QHBoxLayout* cells) {
    const RequestRewriteRule& rule = rules[static_cast<std::size_t>(row)].rule;
    auto* name = new ElidedLabel(QString::fromStdString(rule.name.value_or("")), rowWidget);
    name->setObjectName(QStringLiteral("ruleName"));
    name->setFixedWidth(130);
    cells->addWidget(name);
    auto holder = ValueWrap<bool>::of(rule.enabled);
    auto* toggle = new SwitchWidget(std::nullopt, holder, [this, row](bool on) { model_.setRuleEnabled(row, on); },
                                    0.6, rowWidget);
    toggle->setObjectName(QStringLiteral("ruleEnabled"));
    toggle->setFixedWidth(40);
    cells->addWidget(toggle);
    cells->addSpacing(20);
    auto* url = new ElidedLabel(StringEnhance::fixAutoLines(QString::fromStdString(rule.url)), rowWidget);
    url->setObjectName(QStringLiteral("ruleUrl"));
    cells->addWidget(url, 1);
    auto* action = new QLabel(rule.isUnreadable() ? QStringLiteral("?") : actionText(rule.type), rowWidget);
    action->setTextFormat(Qt::PlainText);
    action->setFixedWidth(130);
    action->setAlignment(Qt::AlignCenter);
    cells->addWidget(action);
  });
}

void RequestRewriteView::showEdit(std::optional<int> index) {
  QPointer<RequestRewriteView> self(this);
  model_.editArgs(index, [self](RewriteRuleEditArgs args) {
    if (!self) return;
    RequestRewriteModel* model = &self->model_;
    QPointer<RequestRewriteModel> guard(model);
    RewriteRuleEdit::show(
        self, model->engine(), std::move(args),
        [guard](std::optional<RequestRewriteRule> saved) {
          if (guard && saved) guard->reloadRows();
        },
        model->bus());
  });
}

void RequestRewriteView::showMenus(QPoint inTable, int index) {
  if (model_.selection().size() >= 2) {
    showGlobalMenu(inTable);
    return;
  }
  if (index < 0 || index >= static_cast<int>(model_.rules().size())) return;
  if (model_.selection().add(index)) table_->refreshRows();
  const bool enabled = model_.rules()[static_cast<std::size_t>(index)].rule.enabled;
  std::vector<utils::MenuEntry> entries = {
      {l10n::tr(texts::edit), QStringLiteral("edit")},
      {l10n::tr(texts::exportText), QStringLiteral("export")},
      {l10n::tr(enabled ? texts::disabled : texts::enable), QStringLiteral("toggle")},
      utils::MenuEntry::line(),
      {l10n::tr(texts::remove), QStringLiteral("delete")},
  };
  QPointer<RequestRewriteView> self(this);
  utils::showContextMenu(table_, inTable, entries, [self, index, enabled](std::optional<QVariant> chosen) {
    if (!self) return;
    const QString what = chosen ? chosen->toString() : QString();
    if (what == QLatin1String("edit")) self->showEdit(index);
    else if (what == QLatin1String("export")) self->model_.exportRules({index});
    else if (what == QLatin1String("toggle")) self->model_.setRuleEnabled(index, !enabled);
    if (what == QLatin1String("delete")) {
      self->model_.removeRow(index);  // clears the selection
    } else {
      self->model_.selection().remove(index);
    }
    self->fillTable();
  }, table_->rowRect(index));
}

ListWindowHooks RequestRewriteView::hooks() {
  ListWindowHooks h;
  h.rowCount = [this] { return model_.rules().size(); };
  h.selectedRows = [this] { return model_.selection().rows(); };
  h.edit = [this](std::optional<int> index) { showEdit(index); };
  h.importFile = [this] { model_.importRules(); };
  h.exportRows = [this](const std::vector<int>& rows) { model_.exportRules(rows); };
  h.enableSelected = [this](bool enabled) { model_.enableStatus(enabled); };
  h.removeRows = [this](const std::vector<int>& rows) { model_.removeRewrite(rows); };
  h.setRowEnabled = [this](int index, bool enabled) {
    model_.setRuleEnabled(index, enabled);
    fillTable();
  };
  h.pressRow = [this](int index) {
    if (table_) table_->pressRow(index, Qt::LeftButton, Qt::NoModifier);
  };
  return h;
}

void RequestRewriteView::showGlobalMenu(QPoint inTable) { showListMenu(this, table_, inTable, hooks()); }

void RequestRewriteView::registerActions() { registerListActions(this, hooks()); }

// ---- the screen ----

RequestRewriteWidget::RequestRewriteWidget(int windowId, std::shared_ptr<EngineHandle> engine, WindowBus* bus)
    : engine_(std::move(engine)), model_(std::make_unique<RequestRewriteModel>(windowId, *engine_, prompts_, bus)) {
  closeKey_ = keys::closeWindowOnCtrlW(WindowController(windowId, bus), [this] { return closeOpen(); });
  escKey_ = GlobalKeyboard::instance().addShortcut(KeyCombo{Qt::Key_Escape, {Qt::NoModifier}},
                                                   [this] { return closeOpen(); });
  model_->load();
}

RequestRewriteWidget::~RequestRewriteWidget() {
  closeKey_.reset();
  escKey_.reset();
}

bool RequestRewriteWidget::closeOpen() { return closeOpenMenu() || keys::closeOpenDialog(view_.data()); }

QWidget* RequestRewriteWidget::build(QWidget* parent) {
  auto* view = new RequestRewriteView(*model_, prompts_, parent);
  view_ = view;
  return view;
}

}  // namespace lumiqo::ui::tools
