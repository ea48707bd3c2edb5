// The rewrite rules window ("RequestRewriteWidget"): the enable switch, Refresh, Add and Import,
// and the rule table with its menus, over this window's own rule store. Ctrl or Meta + W closes
// an open dialog or menu first, then the window; Esc closes an open dialog or menu.
//
// Scripted actions: {"do":"import","path"} (Import, its file dialog answered with path),
// {"do":"export","path","rows"} (Export of those rows, all without "rows"), {"do":"confirm",
// "accept"} (answers the open or next confirmation), {"do":"press","button"} (an English label),
// {"do":"edit","index"} (the rule dialog for that row; a new rule without "index"),
// {"do":"row","index","enabled"} (sets the row's switch; without "enabled" clicks the row).
#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "ui/widgets/key_handlers.h"
#include "ui/tools/request_rewrite_model.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

class SelectionTable;
struct ListWindowHooks;

class RequestRewriteView : public QWidget {
  Q_OBJECT

 public:
  RequestRewriteView(RequestRewriteModel& model, WidgetPrompts& prompts, QWidget* parent = nullptr);

  SelectionTable* table() const { return table_; }
  // Opens the rule dialog for a row, or for a new rule.
  void showEdit(std::optional<int> index = std::nullopt);
  // The menus of a right click: a row's, and the table's.
  void showMenus(QPoint inTable, int index);
  void showGlobalMenu(QPoint inTable);
  // What the shared menu and test actions do with this window's rows.
  ListWindowHooks hooks();

 private:
  void build();
  void fillTable();
  void registerActions();

  RequestRewriteModel& model_;
  WidgetPrompts& prompts_;
  QPointer<QWidget> placeholder_;
  SelectionTable* table_ = nullptr;
};

class RequestRewriteWidget : public Screen {
 public:
  // Over the window's engine (its store loads at once) and `bus` (the process's when null).
  RequestRewriteWidget(int windowId, std::shared_ptr<EngineHandle> engine, WindowBus* bus = nullptr);
  ~RequestRewriteWidget() override;

  std::string name() const override { return "RequestRewriteWidget"; }
  QWidget* build(QWidget* parent) override;

  RequestRewriteModel& model() { return *model_; }
  RequestRewriteView* view() const { return view_; }

 private:
  // Closes an open menu or dialog; false when none was open.
  bool closeOpen();

  std::shared_ptr<EngineHandle> engine_;
  WidgetPrompts prompts_{nullptr};
  std::unique_ptr<RequestRewriteModel> model_;
  QPointer<RequestRewriteView> view_;
  std::shared_ptr<KeyHandlerRegistration> closeKey_;
  KeyHandlerRegistration escKey_;
};

// Closes the pop-up menu that is open, if any.
bool closeOpenMenu();

}  // namespace lumiqo::ui::tools
