// The application's one exit routine and the main window's close veto.
//
// Every way out (the tray's and the title bar's Exit, the system's request to end, SIGTERM or
// SIGINT, a second Start/Stop control) asks ShutdownCoordinator::requestExit. The first request
// runs the exit: every registered server is stopped and waited for (the system proxy switched
// back first, awaited), the window is hidden, the engine stops (a pending rule save is written
// before), the window is destroyed and the process ends with exit code 0. A request while the exit
// runs only waits for it.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace lumiqo {
class Engine;
class ProxyServer;
}  // namespace lumiqo

namespace lumiqo::ui {
class EngineHandle;
class Lifecycle;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

// Names one ProxyServer of the engine for the screens; called on the engine's loop only.
using ServerLocator = std::function<std::shared_ptr<ProxyServer>(Engine&)>;
// The main window's server.
ServerLocator mainServerLocator();

class ShutdownCoordinator : public QObject {
  Q_OBJECT

 public:
  // The engine whose servers stop; none: nothing to stop.
  void setEngine(EngineHandle* engine) { engine_ = engine; }
  // The window that is hidden and destroyed; none: the root window.
  void setWindow(QWidget* window) { window_ = window; }
  // How the process ends (QCoreApplication::exit unless replaced by a test).
  void setQuit(std::function<void(int)> quit) { quit_ = std::move(quit); }
  // Exit requests from outside (SIGTERM, SIGINT) run the exit.
  void watch(Lifecycle& lifecycle);

  // A server to stop at exit, until unregistered.
  int registerServer(ServerLocator server);
  void unregisterServer(int id);

  // Runs the exit once; `whenDone` runs just before the process is told to end, also for a
  // request that only waited.
  void requestExit(std::function<void()> whenDone = {});
  bool exiting() const { return exiting_; }

  // Whether a tray icon is available for the close veto (the system's answer unless replaced).
  void setTrayAvailable(std::function<bool()> available) { trayAvailable_ = std::move(available); }
  bool trayAvailable() const;

 private:
  void exitRequested();
  void serversStopped();

  EngineHandle* engine_ = nullptr;
  QPointer<QWidget> window_;
  std::function<void(int)> quit_;
  std::map<int, ServerLocator> servers_;
  int nextId_ = 0;
  bool exiting_ = false;
  std::vector<std::function<void()>> waiting_;
  std::function<bool()> trayAvailable_;
};

// The main window's close veto: a close of the window hides it while a tray icon can bring it
// back (`exit`'s trayAvailable), and minimises it otherwise; the close of `exit`'s run passes. Installed once per
// window.
class CloseVeto : public QObject {
  Q_OBJECT

 public:
  static CloseVeto* install(QWidget* window, const ShutdownCoordinator& exit);

  int vetoed() const { return vetoed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CloseVeto(QWidget* window, const ShutdownCoordinator& exit);
  QPointer<QWidget> window_;
  const ShutdownCoordinator& exit_;
  int vetoed_ = 0;
};

}  // namespace lumiqo::ui::shell
