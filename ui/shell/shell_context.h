// The process's objects the main window's screens reach, owned by the app's Session and handed
// down by reference.
#pragma once

namespace lumiqo::ui {

class CaptureBudget;
class ShutdownCoordinator;
class SystemTray;

struct ShellContext {
  ShutdownCoordinator& exit;  // the one exit routine
  SystemTray& tray;           // the notification-area icon
  CaptureBudget& budget;      // what the capture keeps of bodies
};

}  // namespace lumiqo::ui
