// The main window's side of the window messages: the one handler of calls addressed to window 0,
// the application of rule changes that tool windows send, and the batched save of the rules.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>

#include "ui/theme/fluent_app.h"

#include "ui/component/window_bus.h"
#include "ui/utils/scheduler.h"

namespace lumiqo::ui {

class EngineHandle;

// The kind of a rewrite-rule change; its name is what travels.
enum class Operation { add, update, delete_, enabled, refresh };
std::string_view operationName(Operation operation);
// Operation.of: the operation of exactly that name; std::invalid_argument for any other.
Operation operationOf(std::string_view name);

class MainWindowHandler : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSaveDelay{1000};

  MainWindowHandler(WindowBus& bus, EngineHandle& engine, Scheduler& scheduler = Scheduler::qt(),
                    QObject* parent = nullptr);
  ~MainWindowHandler() override;

  // Answers one call (the bus's handler).
  void handle(const std::string& method, const Json& argument, int callerId, WindowBus::Reply reply);

  // Applies one rule change to the main window's rule store; `done` gets the failure, if any.
  void handleRefreshRewrite(Operation operation, const Json& argument, std::function<void(std::exception_ptr)> done);

  // True from the first change of a burst until its save starts.
  bool savePending() const { return savePending_; }
  // Starts a pending save now (exit).
  void flushPendingSave();

 private:
  void scheduleSave();
  void save();

  WindowBus& bus_;
  EngineHandle& engine_;
  Scheduler& scheduler_;
  bool savePending_ = false;
  unsigned saveGeneration_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace multi_window {
// Makes the screen of a tool window from its id and start object.
using ScreenFactory = std::function<std::shared_ptr<Screen>(int windowId, const Json& startObject)>;

// Registers the screen for start objects whose "name" is `name` (each screen registers itself in
// its own file, at load time, with a static ScreenRegistration).
void registerScreen(std::string name, ScreenFactory factory);
struct ScreenRegistration {
  ScreenRegistration(std::string name, ScreenFactory factory) { registerScreen(std::move(name), std::move(factory)); }
};

// The screen of a tool window for its start object, chosen by its "name"; a name without a
// registered screen gives the empty screen, which reports the object's "name".
std::shared_ptr<Screen> multiWindow(int windowId, const Json& startObject);

// Installs the main window's handler on `bus`, once per process (later calls do nothing and give
// nullptr). It also routes the script console's lines to the windows that subscribed, and saves a
// pending rule change before the engine stops. `owner` owns it and must go before `bus`.
MainWindowHandler* registerMethodHandler(WindowBus& bus, EngineHandle& engine, QObject* owner);
}  // namespace multi_window

}  // namespace lumiqo::ui
