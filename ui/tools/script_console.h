// The script console: the tool window that lists, live, what the user's scripts write to their
// console while the main window's engine runs them. At start it subscribes at window 0
// ("registerConsoleLog", not awaited) and becomes the window's handler of calls: "consoleLog"
// {"level", "output"} adds a line stamped with the time of its arrival; every call is answered
// "ok".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include "ui/windows/window_bus.h"
#include "ui/theme/fluent_app.h"

class QPlainTextEdit;
class QToolButton;

namespace lumiqo::ui::tools {

class ScriptConsoleModel : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  struct Line {
    std::chrono::system_clock::time_point time;
    std::string level;
    std::string output;
  };

  explicit ScriptConsoleModel(Clock clock = {}, QObject* parent = nullptr);

  // The window's handler: a "consoleLog" whose "level" and "output" are texts adds a line (the
  // argument's "time" is not used); the answer is "ok" for every method.
  Json handle(const std::string& method, const Json& argument);
  void add(std::string level, std::string output);
  void clear();
  const std::vector<Line>& lines() const { return lines_; }

  // Whether new lines bring the list to its end (on at start).
  bool follow() const { return follow_; }
  void toggleFollow();

  // Red for "error", orange for "warn", `normal` otherwise.
  static QColor levelColor(const std::string& level, const QColor& normal);
  static QString timeText(std::chrono::system_clock::time_point time);

 Q_SIGNALS:
  void lineAdded(int index);
  void cleared();
  void followChanged(bool on);

 private:
  Clock clock_;
  std::vector<Line> lines_;
  bool follow_ = true;
};

class ScriptConsoleWidget : public theme::Screen {
 public:
  // A new line with follow on scrolls to the end after this delay, in this time.
  static constexpr std::chrono::milliseconds kFollowDelay{1000};
  static constexpr std::chrono::milliseconds kScrollTime{300};

  // Subscribes over `bus` (nothing without one) and installs the window's handler.
  ScriptConsoleWidget(int windowId, windows::WindowBus* bus, ScriptConsoleModel::Clock clock = {});
  ~ScriptConsoleWidget() override;

  std::string name() const override { return "ScriptConsoleWidget"; }
  QWidget* build(QWidget* parent) override;

  int windowId() const { return windowId_; }
  ScriptConsoleModel& model() { return model_; }

 private:
  int windowId_;
  windows::WindowBus* bus_;
  ScriptConsoleModel model_;
};

}  // namespace lumiqo::ui::tools
