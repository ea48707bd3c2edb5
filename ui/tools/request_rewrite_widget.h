// The rewrite rules window ("RequestRewriteWidget"): a store window (store_window.h) over this
// window's own rule store, with the enable switch, Refresh, the rule's action as a column and the
// rule dialog. Ctrl or Meta + W closes an open dialog or menu first, then the window; Esc closes
// an open dialog or menu. Its scripted actions are the store window's.
#pragma once

#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "ui/widgets/key_handlers.h"
#include "ui/tools/request_rewrite_model.h"
#include "ui/tools/store_window.h"
#include "ui/theme/fluent_app.h"
#include "ui/app/tool_context.h"

namespace lumiqo::ui {
class EngineHandle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::tools {

class RequestRewriteWidget : public theme::Screen {
 public:
  // Over the window's engine (its store loads at once) and the window's objects.
  RequestRewriteWidget(int windowId, std::shared_ptr<EngineHandle> engine, const windows::ToolContext& tools);
  ~RequestRewriteWidget() override;

  std::string name() const override { return "RequestRewriteWidget"; }
  QWidget* build(QWidget* parent) override;

  RequestRewriteModel& model() { return *model_; }
  StoreWindow* view() const { return view_; }

 private:
  // Closes an open menu or dialog; false when none was open.
  bool closeOpen();

  std::shared_ptr<EngineHandle> engine_;
  windows::ToolContext tools_;
  WidgetPrompts prompts_;
  std::unique_ptr<RequestRewriteModel> model_;
  QPointer<StoreWindow> view_;
  std::shared_ptr<widgets::KeyHandlerRegistration> closeKey_;
  widgets::KeyHandlerRegistration escKey_;
};

}  // namespace lumiqo::ui::tools
