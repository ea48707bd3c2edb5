// The Start/Stop control of one ProxyServer: a split button, Start/Stop on the left and Clear on
// the right. Every press first checks that the root certificate is trusted and stores the result
// as the configuration's enableCA. Stop always stops; a start while the certificate is not trusted
// opens the certificate dialog instead, and goes on once the certificate is installed from it.
//
// The state (StartStopState) lives with its screen's state, across rebuilds of the widgets; it
// turns the window's close into a hide (CloseVeto), stops its server when the application is
// detached, and registers its server with the exit routine (ShutdownCoordinator), which the
// system's request to end runs. The server runs on the engine's loop: the state reaches it only
// through engine jobs and keeps the running flag the last start or stop reported.
//
// Test journal: {"kind":"server","running":bool,"port":int} after each start and stop.
#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "ui/widgets/dialogs.h"
#include "ui/shell/shutdown_coordinator.h"

class QPushButton;
class QToolButton;

namespace lumiqo::ui::widgets {
class FileDialogs;
}  // namespace lumiqo::ui::widgets

namespace lumiqo::ui {
class EngineHandle;
class Lifecycle;
template <typename T>
struct EngineOutcome;
}  // namespace lumiqo::ui

namespace lumiqo::ui::shell {

// What the server jobs found or did (start_stop_control.cpp).
struct ServerOutcome;
struct PressOutcome;

struct StartStopOptions {
  ServerLocator proxyServer = mainServerLocator();
  bool startup = false;
  std::function<void()> onStart;
  std::function<void()> onStop;
  std::function<void()> onCertificateChecked;
  std::function<void()> onClear;
  std::optional<QColor> color;
};

class StartStopState : public QObject {
  Q_OBJECT

 public:
  static constexpr int kToastMs = 3000;

  // Registers with the exit routine `exit` and `lifecycle`; with `startup`, starts the server.
  // The certificate dialog it opens saves with `dialogs`.
  StartStopState(EngineHandle& engine, ShutdownCoordinator& exit, widgets::FileDialogs& dialogs, Lifecycle& lifecycle,
                 StartStopOptions options, QObject* parent = nullptr);
  ~StartStopState() override;

  // The server runs, as its last start or stop reported.
  bool started() const { return running_; }
  const StartStopOptions& options() const { return options_; }
  // The exit routine its server is registered with.
  ShutdownCoordinator& exitRoutine() const { return exit_; }
  // The widget over whose window toasts and the certificate dialog appear; its window gets the
  // close veto.
  void setView(QWidget* view);

  // Start/Stop: the certificate check, then stop a running server, or start a stopped one; while
  // no root certificate is trusted a start opens the certificate dialog instead. `handled` runs
  // once the press has been handled, a start or stop it triggers included. A press while the
  // previous one is still being handled is ignored (a double click starts once), and `handled`
  // runs at once.
  void onButtonPressed(std::function<void()> handled = {});
  // A press is being handled.
  bool pressing() const { return pressing_; }
  // Starts the server; returns at once; the outcome repaints and shows its toast, then `done`
  // runs.
  void start(std::function<void()> done = {});
  // Stops the server without a certificate check (another screen takes the port over); with
  // `toast`, a stop shows its toast. `stopped` runs once the stop has ended, also when the server
  // was not running; it gets whether the server was running.
  void stop(std::function<void(bool)> stopped = {}, bool toast = false);
  // The certificate dialog's check: calls onCertificateChecked.
  void certificateChecked();
  // The dialog opened by the last press, while it is open.
  widgets::ModalDialog* certificateDialog() const { return dialog_.data(); }

 signals:
  // Repaint: the label follows started().
  void changed();

 private:
  void record(bool running, int port);
  // A start's outcome: repaint; a failure says so, a start that went through tells what it found.
  void started(const ServerOutcome& out);
  // The toast of a start that went through: "Started successfully", or that HTTPS is not
  // decrypted when the root authority cannot be loaded (with the reason, once per reason until
  // a start finds the authority usable).
  void tellStarted();
  // A stop's outcome: a stopped server repaints (and with `toast` says so).
  void stopped(const ServerOutcome& out, bool toast);
  void pressed(const EngineOutcome<PressOutcome>& outcome);
  // The certificate dialog of a start; an install from it starts the server.
  void askForCertificate();
  void detached();

  EngineHandle& engine_;
  ShutdownCoordinator& exit_;
  widgets::FileDialogs& dialogs_;
  StartStopOptions options_;
  QPointer<QWidget> view_;
  QPointer<widgets::ModalDialog> dialog_;
  bool running_ = false;
  std::string toldAuthority_;  // the reason the last start without an authority told
  bool pressing_ = false;
  int exitId_ = -1;
};

class StartStopControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 34;
  static constexpr int kClearWidth = 38;

  explicit StartStopControl(StartStopState& state, QWidget* parent = nullptr);
  QPushButton* startStop() const { return button_; }
  QToolButton* clear() const { return clear_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void repaintLabel();

  QPointer<StartStopState> state_;
  QPushButton* button_;
  QToolButton* clear_;
};

}  // namespace lumiqo::ui::shell
