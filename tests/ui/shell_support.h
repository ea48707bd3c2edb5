// The objects a session makes for the main window's screens, fresh for one test.
#pragma once

#include <memory>

#include "ui/engine/capture_budget.h"
#include "ui/shell/shell_context.h"
#include "ui/shell/shutdown_coordinator.h"
#include "ui/widgets/system_tray.h"

namespace ui_test {

struct ShellObjects {
  lumiqo::ui::ShutdownCoordinator exit;
  std::unique_ptr<lumiqo::ui::SystemTray> tray = lumiqo::ui::SystemTray::make();
  lumiqo::ui::CaptureBudget budget;

  lumiqo::ui::ShellContext context() { return lumiqo::ui::ShellContext{exit, *tray, budget}; }
};

}  // namespace ui_test
