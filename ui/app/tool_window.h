// A tool window: the whole of a process started with "multi_window <id> <json>". It joins the
// session's message hub (or runs alone without one), fetches a start object that its opener
// parked at the hub, checks the start object, builds the screen and shows the window: at once,
// centred at 900 × 600 and titled "Lumiqo — <screen>", when started by hand; when its opener says so, with the opener's
// title and frame, when opened from another window. The process ends when the window closes. It owns what its screen
// reaches (the bus, the keyboard, the file dialogs, the stores' engine) and hands it to the screen as a ToolContext.
#pragma once

#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "ui/app/app_entry.h"
#include "ui/widgets/file_dialogs.h"
#include "ui/widgets/key_handlers.h"
#include "ui/app/tool_context.h"
#include "ui/windows/window_bus.h"

namespace lumiqo::ui::theme {
class FluentApp;
class Screen;
}  // namespace lumiqo::ui::theme

namespace lumiqo::ui {
class AppConfiguration;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {
class WindowManager;
}  // namespace lumiqo::ui::shell

namespace lumiqo::ui::windows {

class WindowHubClient;
struct WindowLink;

class ToolWindow : public QObject {
  Q_OBJECT

 public:
  // The window finds its hub through the folders of `seams` and hands the seams to its screen.
  ToolWindow(ToolWindowStart start, AppConfiguration& settings, Seams& seams, QObject* parent = nullptr);
  ~ToolWindow() override;

  // Starts the window. False when it does not start: the reason is on stderr and exitCode() is
  // how the process ends (0 when another window of a one-per-session screen was raised instead).
  bool start();
  int exitCode() const { return exitCode_; }
  // After the loop: writes what is still to be sent (at most about 2 s).
  void finish();

  QWidget* window() const;
  int windowId() const;

 private:
  bool fail(const std::string& reason, int code = 2);
  void apply(const Json& operation);
  void showWindow();
  // The hub went away: the bar says so and the window looks for the next main window's hub.
  void hubLost();
  void tryRejoin();
  void showAwayBar(bool shown);

  ToolWindowStart start_;
  AppConfiguration& settings_;
  Seams& seams_;
  int exitCode_ = 0;
  widgets::GlobalKeyboard keyboard_;
  widgets::FileDialogs dialogs_;
  ToolEngine engine_;
  std::unique_ptr<WindowHubClient> client_;
  std::shared_ptr<WindowLink> link_;
  std::shared_ptr<theme::Screen> home_;
  std::unique_ptr<theme::FluentApp> app_;
  std::unique_ptr<shell::WindowManager> windowManager_;
  QString title_;
  std::string screenName_;
  bool handTitled_ = false;  // the title names the screen (started by hand, no title from an opener)
  bool shown_ = false;
  bool placed_ = false;
  QPointer<QWidget> awayBar_;
  QTimer rejoinTimer_;
};

}  // namespace lumiqo::ui::windows
