// The window messages of the application's windows. The main window's side: the one handler of
// calls addressed to window 0, the application of rule changes that tool windows send, and the
// batched save of the rules. The tool windows' side: the screen chosen for a start object, the
// windows a tool window opens, and the rule changes it sends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>

#include "ui/theme/fluent_app.h"

#include "network/components/manager/request_rewrite_rule.h"
#include "network/http/http_message.h"
#include "ui/app/tool_context.h"
#include "ui/windows/window_bus.h"
#include "ui/windows/window_rewrite_change.h"
#include "ui/core/scheduler.h"

namespace lumiqo::ui {
class EngineHandle;
class Seams;
}  // namespace lumiqo::ui

namespace lumiqo::ui::windows {

class MainWindowHandler : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSaveDelay{1000};

  // "launchUrl" opens web addresses with the launcher of `seams`.
  MainWindowHandler(WindowBus& bus, EngineHandle& engine, Seams& seams, Scheduler& scheduler = Scheduler::qt(),
                    QObject* parent = nullptr);
  ~MainWindowHandler() override;

  // Answers one call (the bus's handler).
  void handle(const std::string& method, const Json& argument, int callerId, WindowBus::Reply reply);

  // Applies one rule change to the main window's rule store; `done` gets the failure, if any.
  void handleRefreshRewrite(Operation operation, const Json& argument, std::function<void(std::exception_ptr)> done);

  // True from the first change of a burst until its save starts.
  bool savePending() const { return save_.pending(); }
  // Starts a pending save now (exit).
  void flushPendingSave();

 private:
  void save();

  WindowBus& bus_;
  EngineHandle& engine_;
  Seams& seams_;
  DebouncedSave save_;
};

namespace multi_window {
// Makes the screen of a tool window from its id and start object (already checked by
// checkStartObject; read its keys with the start... helpers below), over the window's objects.
using ScreenFactory =
    std::function<std::shared_ptr<theme::Screen>(int windowId, const Json& startObject, const ToolContext& tools)>;

// Registers the screen for start objects whose "name" is `name` (each screen registers itself in
// its own file, at load time, with a static ScreenRegistration).
void registerScreen(std::string name, ScreenFactory factory);
struct ScreenRegistration {
  ScreenRegistration(std::string name, ScreenFactory factory) { registerScreen(std::move(name), std::move(factory)); }
};

// The screen names of tool windows, in the order they are compared.
const std::vector<std::string>& screenNames();

// A start object that its screen cannot start with.
class StartError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// Checks the keys that the screen named by "name" reads: "request" (RequestEditor) absent, null
// or a request the message model takes; "httpMessage" (HttpBodyWidget) a request or response the
// model takes; "type" (EncoderWidget) a text. StartError with the reason otherwise.
void checkStartObject(const Json& startObject);

// The encoder page's kinds, looked up by name in this order; any other name gives url.
enum class EncoderType { url, base64, unicode, md5 };
std::string_view encoderTypeName(EncoderType type);
EncoderType encoderTypeOf(std::string_view name);

// Readers of a checked start object.
std::shared_ptr<HttpRequest> startRequest(const Json& startObject);  // nothing when absent or null
std::shared_ptr<HttpMessage> startMessage(const Json& startObject);  // "httpMessage"
EncoderType startEncoderType(const Json& startObject);               // "type"
std::optional<std::string> startText(const Json& startObject);       // "text" when it is a text

// The screen of a tool window for its start object, chosen by its "name"; a name without a
// registered screen gives the empty screen, which reports the object's "name". StartError for
// an object that checkStartObject refuses.
std::shared_ptr<theme::Screen> multiWindow(int windowId, const Json& startObject, const ToolContext& tools);

// Installs the main window's handler on `bus`. It also routes the script console's lines to the
// windows that subscribed, and saves a pending rule change before the engine stops. `owner` owns
// it and must go before `bus`; "launchUrl" opens with the launcher of `seams`.
MainWindowHandler* registerMethodHandler(WindowBus& bus, EngineHandle& engine, Seams& seams, QObject* owner);

// ---- opening tool windows from a tool window (over its bus) ----

// An encoder window {"name": "EncoderWidget", "type", "text"}: once it exists, and only when
// `context` is still there, titled "编码" / "Encode", framed (80, 80, 900 r, 600 r) with r the
// device pixel ratio of `context`'s window, centred and shown. When `context` is gone by then
// the new window is closed again.
void encodeWindow(WindowBus& bus, EncoderType type, QWidget* context, std::optional<std::string> text = std::nullopt);
// The script console {"name": "ScriptConsoleWidget"}: "Script Console", (50, 0, 900 r, 650 r),
// centred, shown. r is taken from `context`'s window (the application's screen when null).
void openScriptConsoleWindow(WindowBus& bus, QWidget* context = nullptr);
// A body window {"name": "HttpBodyWidget", "httpMessage", "inNewWindow": true} for a message in
// its JSON form: "请求体" / "Request Body" for a request, "响应体" / "Response Body" for a
// response, (100, 100, 800 r, logical height of `context`'s window × r), centred, shown, when
// `context` is still there.
void openHttpBodyWindow(WindowBus& bus, Json message, QWidget* context);

// The device pixel ratio of `context`'s window (the primary screen's when null).
double devicePixelRatioOf(QWidget* context);
}  // namespace multi_window

}  // namespace lumiqo::ui::windows
