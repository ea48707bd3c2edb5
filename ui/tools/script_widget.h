// The script window ("ScriptWidget"): the global script switch, Add, Import and Log, and the
// script table with its menus, over this window's own script store. Ctrl or Meta + W closes the
// window at once (a pending save runs first); Esc closes an open dialog or menu.
//
// Scripted actions: {"do":"import","path"}, {"do":"export","path","rows"}, {"do":"confirm",
// "accept"}, {"do":"press","button"}, {"do":"edit","index"}, {"do":"row","index","enabled"}, as in
// the rules window.
#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "ui/widgets/key_handlers.h"
#include "ui/tools/script_model.h"
#include "ui/theme/fluent_app.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

class SelectionTable;
struct ListWindowHooks;

class ScriptView : public QWidget {
  Q_OBJECT

 public:
  ScriptView(ScriptWidgetModel& model, WidgetPrompts& prompts, QWidget* parent = nullptr);

  SelectionTable* table() const { return table_; }
  // Opens the script editor for a row, or for a new script.
  void showEdit(std::optional<int> index = std::nullopt);
  void showMenus(QPoint inTable, int index);
  void showGlobalMenu(QPoint inTable);
  // What the shared menu and test actions do with this window's rows.
  ListWindowHooks hooks();

 private:
  void build();
  void fillTable();
  void registerActions();

  ScriptWidgetModel& model_;
  WidgetPrompts& prompts_;
  QPointer<QWidget> placeholder_;
  SelectionTable* table_ = nullptr;
};

class ScriptWidget : public Screen {
 public:
  ScriptWidget(int windowId, std::shared_ptr<EngineHandle> engine, WindowBus* bus = nullptr,
               Scheduler& scheduler = Scheduler::qt());
  ~ScriptWidget() override;

  std::string name() const override { return "ScriptWidget"; }
  QWidget* build(QWidget* parent) override;

  ScriptWidgetModel& model() { return *model_; }
  ScriptView* view() const { return view_; }

 private:
  std::shared_ptr<EngineHandle> engine_;
  WidgetPrompts prompts_{nullptr};
  std::unique_ptr<ScriptWidgetModel> model_;
  QPointer<ScriptView> view_;
  std::shared_ptr<KeyHandlerRegistration> closeKey_;
  KeyHandlerRegistration escKey_;
};

}  // namespace lumiqo::ui::tools
