// The script window ("ScriptWidget"): a store window (store_window.h) over this window's own
// script store, with the global script switch, Log and the script editor. Ctrl or Meta + W closes
// the window at once (a pending save runs first); Esc closes an open dialog or menu. Its scripted
// actions are the store window's.
#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "ui/widgets/key_handlers.h"
#include "ui/tools/script_model.h"
#include "ui/tools/store_window.h"
#include "ui/theme/fluent_app.h"
#include "ui/app/tool_context.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

class ScriptWidget : public theme::Screen {
 public:
  // Over the window's engine (its store loads at once) and the window's objects.
  ScriptWidget(int windowId, std::shared_ptr<EngineHandle> engine, const windows::ToolContext& tools,
               Scheduler& scheduler = Scheduler::qt());
  ~ScriptWidget() override;

  std::string name() const override { return "ScriptWidget"; }
  QWidget* build(QWidget* parent) override;

  ScriptModel& model() { return *model_; }
  StoreWindow* view() const { return view_; }

 private:
  std::shared_ptr<EngineHandle> engine_;
  windows::ToolContext tools_;
  WidgetPrompts prompts_;
  std::unique_ptr<ScriptModel> model_;
  QPointer<StoreWindow> view_;
  std::shared_ptr<widgets::KeyHandlerRegistration> closeKey_;
  widgets::KeyHandlerRegistration escKey_;
};

}  // namespace lumiqo::ui::tools
