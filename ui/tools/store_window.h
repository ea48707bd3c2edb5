// The view of a store window (the rules window and the script window): the title, a placeholder
// while the store loads (its failure once it fails), then the tool bar (the store's enable entry,
// Add and Import, and what the store adds around them) and the table of rows (name, switch, URL
// and the store's own columns) with its menus. A double click or Edit opens the store's dialog.
//
// Scripted actions: {"do":"import","path"} (Import, its file dialog answered with path),
// {"do":"export","path","rows"} (Export of those rows, all without "rows"), {"do":"confirm",
// "accept"} (answers the open or next confirmation), {"do":"press","button"} (an English label),
// {"do":"edit","index"} (the dialog for that row; a new entry without "index"),
// {"do":"row","index","enabled"} (sets the row's switch; without "enabled" clicks the row).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QHBoxLayout>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/tools/editor_support.h"
#include "ui/tools/store_window_model.h"

namespace lumiqo::ui::tools {

class SelectionTable;
class StoreWindow;

// A column after the URL: its heading, its width, and its cell for a row.
struct StoreColumn {
  QString heading;
  int width = 0;
  std::function<QWidget*(int row, QWidget* rowWidget)> cell;
};

// What one store puts into the shared view.
struct StoreWindowSpec {
  QString objectName;
  QString title;
  // The placeholder's look while loading (makeFuturePlaceholder).
  bool loadingLook = false;
  // The table's cells are named <cellPrefix>Name, <cellPrefix>Enabled and <cellPrefix>Url.
  QString cellPrefix;
  int nameWidth = 130;
  int tableMaxHeight = 600;
  std::vector<StoreColumn> columns;
  // A row's name and URL as the table shows them.
  std::function<QString(int row)> rowName;
  std::function<QString(int row)> rowUrl;
  // The enable entry at the left of the tool bar.
  std::function<QWidget*(QWidget* bar)> enableEntry;
  // Buttons before Add and after Import.
  std::function<void(StoreWindow* view, QWidget* bar, QHBoxLayout* layout)> leadingButtons;
  std::function<void(StoreWindow* view, QWidget* bar, QHBoxLayout* layout)> trailingButtons;
  // Opens the store's dialog for a row, or for a new entry.
  std::function<void(StoreWindow* view, std::optional<int> row)> edit;
};

class StoreWindow : public QWidget {
  Q_OBJECT

 public:
  StoreWindow(StoreWindowModel& model, WidgetPrompts& prompts, StoreWindowSpec spec, QWidget* parent = nullptr);

  StoreWindowModel& model() const { return model_; }
  WidgetPrompts& prompts() const { return prompts_; }
  SelectionTable* table() const { return table_; }
  // Opens the store's dialog for a row, or for a new entry.
  void showEdit(std::optional<int> index = std::nullopt);
  // The menus of a right click: a row's, and the table's.
  void showMenus(QPoint inTable, int index);
  void showGlobalMenu(QPoint inTable);
  // A row's switch, as the row menu or the scripted "row" action sets it, shown at once.
  void setRowEnabled(int index, bool enabled);
  // The press of a row with the primary button and no modifier.
  void pressRow(int index);

 private:
  void build();
  QWidget* header();
  void fillTable();

  StoreWindowModel& model_;
  WidgetPrompts& prompts_;
  StoreWindowSpec spec_;
  QPointer<QWidget> placeholder_;
  SelectionTable* table_ = nullptr;
};

// The test actions of a store window (store_window_actions.cpp).
void registerStoreWindowActions(StoreWindow* view);

// Closes the pop-up menu that is open, if any.
bool closeOpenMenu();

}  // namespace lumiqo::ui::tools
