// Scripted actions for end-to-end tests: with LUMIQO_TEST_ACTIONS=<file> a window (the main window
// or a tool window) runs the JSON lines of that file in order once its screen shows. The file is
// followed: lines appended while the window runs are run as they arrive. Each action writes
// {"kind":"action","action":…,"ok":true} (or "ok":false with "error") to the test journal when it
// is done. Without the variable nothing is read. Windows that this one opens do not inherit the
// file.
//
// Actions every window knows:
//   {"invoke": id, "method": m, "argument": a}  sends a window call (its answer goes to the
//                                               journal); the next action does not wait for it
//   {"open": "console"}                         opens the script console window
//   {"key": "Ctrl+W"}                           a key press and release in the focused control
//   {"wait": ms}                                waits
//   {"do": "stallProbe"}                        (re)starts a probe of the UI loop
//   {"do": "stall"}                             writes {"kind":"stall","longestMs"}: the longest
//                                               time the loop stood still since the probe started
//   {"do": "tab", "index": n} / {"do": "tab", "name": english label}
//                                               picks the screen's n-th tab (from 0) or the tab
//                                               with that English label
// and each screen adds its own {"do": …} actions:
//
//   test_actions::registerSimpleAction(view, "addScript", [this](const Json& action) { ... });
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

class QTabBar;

namespace lumiqo::ui::windows {
class WindowBus;
}  // namespace lumiqo::ui::windows

namespace lumiqo::ui::testing::test_actions {

using Json = nlohmann::ordered_json;

// Called once when an action is done: with its failure text, or with nothing.
using Done = std::function<void(std::optional<std::string> failure)>;
using Handler = std::function<void(const Json& action, Done done)>;

// Registers the handler of {"do": name} while `context` lives; the last registration of a name
// whose context still lives wins, so handlers registered by a screen's widgets follow the screen
// through its rebuilds.
void registerAction(QObject* context, std::string name, Handler handler);
// An action that is done when `run` returns; an exception it throws is its failure.
void registerSimpleAction(QObject* context, std::string name, std::function<void(const Json& action)> run);

// The English labels of a tab bar's tabs, so that {"do":"tab","name"} finds them in either
// language (without them the tab texts count).
void setEnglishTabLabels(QTabBar* bar, const QStringList& labels);

class Runner : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kPoll{100};

  // `bus` carries the "invoke" and "open" actions (they fail without one).
  Runner(QString file, QWidget* window, windows::WindowBus* bus, QObject* parent = nullptr);
  void start();
  int finished() const { return finished_; }

 private:
  void poll();
  void runNext();
  void run(const Json& action, Done done);
  void pickTab(const Json& action, const Done& done);

  QString file_;
  QPointer<QWidget> window_;
  windows::WindowBus* bus_;
  qint64 offset_ = 0;
  std::string partial_;
  std::deque<std::string> lines_;
  bool running_ = false;
  int finished_ = 0;
  QTimer poll_;
};

// Starts the actions of LUMIQO_TEST_ACTIONS in `window` with its `bus`, once per process.
void startFromEnvironment(QWidget* window, windows::WindowBus* bus);

}  // namespace lumiqo::ui::testing::test_actions
