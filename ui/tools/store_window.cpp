#include "ui/tools/store_window.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "l10n/texts_editors.h"
#include "ui/core/string_enhance.h"
#include "ui/widgets/controls.h"
#include "ui/widgets/tool_controls.h"
#include "ui/tools/editor_widgets.h"

namespace lumiqo::ui::tools {

using namespace widgets;

namespace texts = l10n::texts_editors;

bool closeOpenMenu() {
  QWidget* popup = QApplication::activePopupWidget();
  if (!popup) return false;
  popup->close();
  return true;
}

StoreWindow::StoreWindow(StoreWindowModel& model, WidgetPrompts& prompts, StoreWindowSpec spec, QWidget* parent)
    : QWidget(parent), model_(model), prompts_(prompts), spec_(std::move(spec)) {
  setObjectName(spec_.objectName);
  prompts_.setContext(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 0, 12, 12);
  layout->setSpacing(6);
  layout->addWidget(titleBar(spec_.title, 34, this));
  if (model_.isLoaded()) {
    build();
  } else {
    placeholder_ = makeFuturePlaceholder(spec_.loadingLook, this);
    layout->addWidget(placeholder_, 1);
    connect(&model_, &StoreWindowModel::loaded, this, [this] {
      if (placeholder_) {
        this->layout()->removeWidget(placeholder_);
        placeholder_->deleteLater();
      }
      build();
    });
    connect(&model_, &StoreWindowModel::loadFailed, this, [this](const QString& reason) {
      if (placeholder_) fillFuturePlaceholder(placeholder_, futureFailureLabel(reason));
    });
  }
  registerStoreWindowActions(this);
}

void StoreWindow::build() {
  auto* bar = new QWidget(this);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->addWidget(spec_.enableEntry(bar));
  barLayout->addStretch(1);
  if (spec_.leadingButtons) spec_.leadingButtons(this, bar, barLayout);
  auto* add = textButton(EditorIcon::add, l10n::tr(texts::add), QStringLiteral("Add"), bar);
  add->setObjectName(QStringLiteral("add"));
  barLayout->addWidget(add);
  auto* importButton = textButton(EditorIcon::input, l10n::tr(texts::importText), QStringLiteral("Import"), bar);
  importButton->setObjectName(QStringLiteral("import"));
  barLayout->addWidget(importButton);
  if (spec_.trailingButtons) spec_.trailingButtons(this, bar, barLayout);
  layout()->addWidget(bar);

  table_ = new SelectionTable(&model_.selection(), true, this);
  table_->setMinimumHeight(300);
  table_->setMaximumHeight(spec_.tableMaxHeight);
  table_->setHeader(header());
  static_cast<QVBoxLayout*>(layout())->addWidget(table_, 1);
  fillTable();

  connect(add, &QToolButton::clicked, this, [this] { showEdit(); });
  connect(importButton, &QToolButton::clicked, this, [this] { model_.importFile(); });
  connect(&model_, &StoreWindowModel::changed, this, [this] { fillTable(); });
  connect(table_, &SelectionTable::rowDoubleClicked, this, [this](int row) { showEdit(row); });
  connect(table_, &SelectionTable::rowMenuRequested, this, [this](int row, QPoint at) { showMenus(at, row); });
  connect(table_, &SelectionTable::tableMenuRequested, this, [this](QPoint at) { showGlobalMenu(at); });
}

QWidget* StoreWindow::header() {
  auto* header = new QWidget();
  auto* cells = new QHBoxLayout(header);
  cells->setContentsMargins(8, 6, 8, 6);
  cells->setSpacing(0);
  auto* name = new QLabel(l10n::tr(texts::name));
  name->setFixedWidth(spec_.nameWidth);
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
  for (const StoreColumn& column : spec_.columns) {
    auto* heading = new QLabel(column.heading);
    heading->setFixedWidth(column.width);
    heading->setAlignment(Qt::AlignCenter);
    cells->addWidget(heading);
  }
  return header;
}

void StoreWindow::fillTable() {
  if (!table_) return;
  table_->setRows(static_cast<int>(model_.rowCount()), [this](int row, QWidget* rowWidget, QHBoxLayout* cells) {
    auto* name = new ElidedLabel(spec_.rowName(row), rowWidget);
    name->setObjectName(spec_.cellPrefix + QStringLiteral("Name"));
    name->setFixedWidth(spec_.nameWidth);
    cells->addWidget(name);
    auto holder = ValueWrap<bool>::of(model_.rowEnabled(row));
    auto* toggle = new SwitchWidget(
        std::nullopt, holder, [this, row](bool on) { model_.setRowEnabled(row, on); }, 0.6, rowWidget);
    toggle->setObjectName(spec_.cellPrefix + QStringLiteral("Enabled"));
    toggle->setFixedWidth(40);
    cells->addWidget(toggle);
    cells->addSpacing(20);
    auto* url = new ElidedLabel(StringEnhance::fixAutoLines(spec_.rowUrl(row)), rowWidget);
    url->setObjectName(spec_.cellPrefix + QStringLiteral("Url"));
    cells->addWidget(url, 1);
    for (const StoreColumn& column : spec_.columns) {
      QWidget* cell = column.cell(row, rowWidget);
      cell->setFixedWidth(column.width);
      cells->addWidget(cell);
    }
  });
}

void StoreWindow::showEdit(std::optional<int> index) { spec_.edit(this, index); }

void StoreWindow::setRowEnabled(int index, bool enabled) {
  model_.setRowEnabled(index, enabled);
  fillTable();
}

void StoreWindow::pressRow(int index) {
  if (table_) table_->pressRow(index, Qt::LeftButton, Qt::NoModifier);
}

void StoreWindow::showMenus(QPoint inTable, int index) {
  if (model_.selection().size() >= 2) {
    showGlobalMenu(inTable);
    return;
  }
  if (index < 0 || index >= static_cast<int>(model_.rowCount())) return;
  if (model_.selection().add(index)) table_->refreshRows();
  const bool enabled = model_.rowEnabled(index);
  std::vector<utils::MenuEntry> entries = {
      {l10n::tr(texts::edit), QStringLiteral("edit")},
      {l10n::tr(texts::exportText), QStringLiteral("export")},
      {l10n::tr(enabled ? texts::disabled : texts::enable), QStringLiteral("toggle")},
      utils::MenuEntry::line(),
      {l10n::tr(texts::remove), QStringLiteral("delete")},
  };
  QPointer<StoreWindow> self(this);
  utils::showContextMenu(
      table_, inTable, entries,
      [self, index, enabled](std::optional<QVariant> chosen) {
        if (!self) return;
        const QString what = chosen ? chosen->toString() : QString();
        if (what == QLatin1String("edit"))
          self->showEdit(index);
        else if (what == QLatin1String("export"))
          self->model_.exportRows({index});
        else if (what == QLatin1String("toggle"))
          self->model_.setRowEnabled(index, !enabled);
        if (what == QLatin1String("delete"))
          self->model_.removeRow(index);  // clears the selection
        else
          self->model_.selection().remove(index);
        self->fillTable();
      },
      table_->rowRect(index));
}

// The table's own menu (a press beside the rows): New, Export, enable, disable and delete the
// selected rows.
void StoreWindow::showGlobalMenu(QPoint inTable) {
  std::vector<utils::MenuEntry> entries = {
      {l10n::tr(texts::newEntry), QStringLiteral("new")},
      {l10n::tr(texts::exportText), QStringLiteral("export")},
      utils::MenuEntry::line(),
      {l10n::tr(texts::enableSelect), QStringLiteral("enable")},
      {l10n::tr(texts::disableSelect), QStringLiteral("disable")},
      utils::MenuEntry::line(),
      {l10n::tr(texts::deleteSelect), QStringLiteral("delete")},
  };
  QPointer<StoreWindow> self(this);
  utils::showContextMenu(table_, inTable, entries, [self](std::optional<QVariant> chosen) {
    if (!self || !chosen) return;
    const QString what = chosen->toString();
    StoreWindowModel& model = self->model_;
    const std::vector<int> selected = model.selection().rows();
    if (what == QLatin1String("new"))
      self->showEdit(std::nullopt);
    else if (what == QLatin1String("export"))
      model.exportRows(selected);
    else if (what == QLatin1String("enable"))
      model.enableStatus(true);
    else if (what == QLatin1String("disable"))
      model.enableStatus(false);
    else if (what == QLatin1String("delete"))
      model.removeRows(selected);
  });
}

}  // namespace lumiqo::ui::tools
