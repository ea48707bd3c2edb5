#include "ui/tools/script_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts_editors.h"
#include "ui/widgets/controls.h"
#include "ui/windows/multi_window.h"
#include "ui/widgets/tool_controls.h"
#include "ui/tools/editor_widgets.h"
#include "ui/tools/request_rewrite_widget.h"
#include "ui/tools/script_edit.h"
#include "ui/engine/engine_handle.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/core/string_enhance.h"
#include "ui/testing/test_actions.h"

namespace lumiqo::ui::tools {

namespace texts = l10n::texts_editors;

namespace {

multi_window::ScreenRegistration registration("ScriptWidget", [](int windowId, const Json&) {
  return std::make_shared<ScriptWidget>(windowId, toolEngine());
});

}  // namespace

ScriptView::ScriptView(ScriptWidgetModel& model, WidgetPrompts& prompts, QWidget* parent)
    : QWidget(parent), model_(model), prompts_(prompts) {
  setObjectName(QStringLiteral("scriptWindow"));
  prompts_.setContext(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 12);
  layout->setSpacing(6);
  layout->addWidget(titleBar(l10n::tr(texts::script), 34, this));
  if (model_.isLoaded()) {
    build();
  } else {
    placeholder_ = makeFuturePlaceholder(true, this);
    layout->addWidget(placeholder_, 1);
    connect(&model_, &ScriptWidgetModel::loaded, this, [this] {
      if (placeholder_) {
        this->layout()->removeWidget(placeholder_);
        placeholder_->deleteLater();
      }
      build();
    });
    connect(&model_, &ScriptWidgetModel::loadFailed, this, [this](const QString& reason) {
      if (placeholder_) fillFuturePlaceholder(placeholder_, futureFailureLabel(reason));
    });
  }
  registerActions();
}

void ScriptView::build() {
  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  auto* entry = new QWidget(bar);
  entry->setObjectName(QStringLiteral("enableScriptEntry"));
  entry->setFixedWidth(350);
  auto* entryLayout = new QHBoxLayout(entry);
  entryLayout->setContentsMargins(8, 4, 8, 4);
  auto* words = new QVBoxLayout();
  words->setSpacing(0);
  auto* title = new QLabel(l10n::tr(texts::enableScript), entry);
  QFont titleFont = title->font();
  titleFont.setPixelSize(15);
  title->setFont(titleFont);
  auto* subtitle = new QLabel(l10n::tr(texts::scriptSubtitle), entry);
  QFont small = subtitle->font();
  small.setPixelSize(12);
  subtitle->setFont(small);
  subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(currentTheme().colorScheme.onSurfaceVariant.name()));
  words->addWidget(title);
  words->addWidget(subtitle);
  entryLayout->addLayout(words, 1);
  auto holder = ValueWrap<bool>::of(model_.enabled());
  auto* enabled = new SwitchWidget(std::nullopt, holder, [this](bool on) { model_.setEnabled(on); }, 0.8, entry);
  enabled->setObjectName(QStringLiteral("scriptEnabled"));
  entryLayout->addWidget(enabled, 0, Qt::AlignVCenter);
  barLayout->addWidget(entry);
  barLayout->addStretch(1);
  auto* add = textButton(EditorIcon::add, l10n::tr(texts::add), QStringLiteral("Add"), bar);
  add->setObjectName(QStringLiteral("add"));
  auto* importButton = textButton(EditorIcon::input, l10n::tr(texts::importText), QStringLiteral("Import"), bar);
  importButton->setObjectName(QStringLiteral("import"));
  auto* log = textButton(EditorIcon::log, l10n::tr(texts::log), QStringLiteral("Log"), bar);
  log->setObjectName(QStringLiteral("log"));
  barLayout->addWidget(add);
  barLayout->addWidget(importButton);
  barLayout->addWidget(log);
  layout()->addWidget(bar);

  table_ = new SelectionTable(&model_.selection(), true, this);
  table_->setMinimumHeight(300);
  table_->setMaximumHeight(530);
  auto* header = new QWidget();
  auto* cells = new QHBoxLayout(header);
  cells->setContentsMargins(8, 6, 8, 6);
  cells->setSpacing(0);
  auto* name = new QLabel(l10n::tr(texts::name));
  name->setFixedWidth(200);
  auto* enable = new QLabel(l10n::tr(texts::enable));
  enable->setFixedWidth(50);
  enable->setAlignment(Qt::AlignCenter);
  auto* divider = new QFrame();
  divider->setFrameShape(QFrame::VLine);
  divider->setFixedWidth(10);
  cells->addWidget(name);
  cells->addWidget(enable);
  cells->addWidget(divider);
  cells->addWidget(new QLabel(l10n::tr(texts::url)), 1);
  table_->setHeader(header);
  static_cast<QVBoxLayout*>(layout())->addWidget(table_, 1);
  fillTable();

  connect(add, &QToolButton::clicked, this, [this] { showEdit(); });
  connect(importButton, &QToolButton::clicked, this, [this] { model_.importScripts(); });
  connect(log, &QToolButton::clicked, this, [this] { multi_window::openScriptConsoleWindow(this); });
  connect(&model_, &ScriptWidgetModel::changed, this, [this] { fillTable(); });
  connect(table_, &SelectionTable::rowDoubleClicked, this, [this](int row) { showEdit(row); });
  connect(table_, &SelectionTable::rowMenuRequested, this, [this](int row, QPoint at) { showMenus(at, row); });
  connect(table_, &SelectionTable::tableMenuRequested, this, [this](QPoint at) { showGlobalMenu(at); });
}

void ScriptView::fillTable() {
  if (!table_) return;
  const auto& rows = model_.rows();
  table_->setRows(static_cast<int>(rows.size()), [this, &rows](int row, QWidget* rowWidget, QHBoxLayout* cells) {
    const ScriptItem& script = rows[static_cast<std::size_t>(row)].script;
    auto* name = new ElidedLabel(QString::fromStdString(script.name.value_or("")), rowWidget);
    name->setObjectName(QStringLiteral("scriptName"));
    name->setFixedWidth(200);
    cells->addWidget(name);
    auto holder = ValueWrap<bool>::of(script.enabled);
    auto* toggle = new SwitchWidget(std::nullopt, holder, [this, row](bool on) { model_.setScriptEnabled(row, on); },
                                    0.6, rowWidget);
    toggle->setObjectName(QStringLiteral("scriptEnabled"));
    toggle->setFixedWidth(40);
    cells->addWidget(toggle);
    cells->addSpacing(20);
    auto* url = new ElidedLabel(StringEnhance::fixAutoLines(QString::fromStdString(script.url)), rowWidget);
    url->setObjectName(QStringLiteral("scriptUrl"));
    cells->addWidget(url, 1);
  });
}

void ScriptView::showEdit(std::optional<int> index) {
  QPointer<ScriptView> self(this);
  auto open = [self](std::optional<ScriptRow> script, std::optional<QString> text) {
    if (!self) return;
    ScriptEdit::show(self, self->model_, std::move(script), std::move(text), {});
  };
  if (!index) {
    open(std::nullopt, std::nullopt);
    return;
  }
  if (*index < 0 || *index >= static_cast<int>(model_.rows().size())) return;
  ScriptRow row = model_.rows()[static_cast<std::size_t>(*index)];
  model_.scriptText(*index, [self, open, row](std::optional<QString> text) {
    if (!self || !text) return;
    open(row, text);
  });
}

void ScriptView::showMenus(QPoint inTable, int index) {
  if (model_.selection().size() >= 2) {
    showGlobalMenu(inTable);
    return;
  }
  if (index < 0 || index >= static_cast<int>(model_.rows().size())) return;
  if (model_.selection().add(index)) table_->refreshRows();
  const bool enabled = model_.rows()[static_cast<std::size_t>(index)].script.enabled;
  std::vector<utils::MenuEntry> entries = {
      {l10n::tr(texts::edit), QStringLiteral("edit")},
      {l10n::tr(texts::exportText), QStringLiteral("export")},
      {l10n::tr(enabled ? texts::disabled : texts::enable), QStringLiteral("toggle")},
      utils::MenuEntry::line(),
      {l10n::tr(texts::remove), QStringLiteral("delete")},
  };
  QPointer<ScriptView> self(this);
  utils::showContextMenu(table_, inTable, entries, [self, index, enabled](std::optional<QVariant> chosen) {
    if (!self) return;
    const QString what = chosen ? chosen->toString() : QString();
    if (what == QLatin1String("edit")) self->showEdit(index);
    else if (what == QLatin1String("export")) self->model_.exportScripts({index});
    else if (what == QLatin1String("toggle")) self->model_.setScriptEnabled(index, !enabled);
    if (what == QLatin1String("delete")) self->model_.removeRow(index);  // clears the selection
    else self->model_.selection().remove(index);
    self->fillTable();
  }, table_->rowRect(index));
}

ListWindowHooks ScriptView::hooks() {
  ListWindowHooks h;
  h.rowCount = [this] { return model_.rows().size(); };
  h.selectedRows = [this] { return model_.selection().rows(); };
  h.edit = [this](std::optional<int> index) { showEdit(index); };
  h.importFile = [this] { model_.importScripts(); };
  h.exportRows = [this](const std::vector<int>& rows) { model_.exportScripts(rows); };
  h.enableSelected = [this](bool enabled) { model_.enableStatus(enabled); };
  h.removeRows = [this](const std::vector<int>& rows) { model_.removeScripts(rows); };
  h.setRowEnabled = [this](int index, bool enabled) {
    model_.setScriptEnabled(index, enabled);
    fillTable();
  };
  h.pressRow = [this](int index) {
    if (table_) table_->pressRow(index, Qt::LeftButton, Qt::NoModifier);
  };
  return h;
}

void ScriptView::showGlobalMenu(QPoint inTable) { showListMenu(this, table_, inTable, hooks()); }

void ScriptView::registerActions() { registerListActions(this, hooks()); }

// ---- the screen ----

ScriptWidget::ScriptWidget(int windowId, std::shared_ptr<EngineHandle> engine, WindowBus* bus, Scheduler& scheduler)
    : engine_(std::move(engine)),
      model_(std::make_unique<ScriptWidgetModel>(windowId, *engine_, prompts_, bus, scheduler)) {
  WindowController controller(windowId, bus);
  ScriptWidgetModel* model = model_.get();
  closeKey_ = std::make_shared<KeyHandlerRegistration>();
  std::weak_ptr<KeyHandlerRegistration> own = closeKey_;
  // The window closes at once, also with a dialog open; a save still due is made first.
  *closeKey_ = GlobalKeyboard::instance().addShortcut(keys::ctrlOrMeta(Qt::Key_W), [model, own, controller] {
    model->saveNow();
    if (auto registration = own.lock()) registration->reset();
    controller.close();
    return true;
  });
  escKey_ = GlobalKeyboard::instance().addShortcut(KeyCombo{Qt::Key_Escape, {Qt::NoModifier}}, [this] {
    return closeOpenMenu() || keys::closeOpenDialog(view_.data());
  });
  // However else the window ends, a save still due is made before the engine stops.
  QPointer<ScriptWidgetModel> guard(model);
  engine_->beforeStop([guard] {
    if (guard) guard->saveNow();
  });
  model_->load();
}

ScriptWidget::~ScriptWidget() {
  closeKey_.reset();
  escKey_.reset();
}

QWidget* ScriptWidget::build(QWidget* parent) {
  auto* view = new ScriptView(*model_, prompts_, parent);
  view_ = view;
  return view;
}

}  // namespace lumiqo::ui::tools
