// Window messages: method calls between the windows of the application, addressed by window id.
//
// `WindowBus` is one window's connection to the hub. The hub binds each connection to the id it
// gave it, so the caller id a handler sees is the hub's, never a value taken from the message.
// Arguments and answers are JSON values. A call to a window that is not there ("no such window")
// or has no handler ("no handler") fails, and so does a call whose target goes away before it
// answered. Besides calls the bus opens tool windows and carries the operations of their
// controllers (title, frame, centre, show, close).
//
// `WindowHub` (window_hub.h) is the hub between processes; `MemoryWindowHub` is the same inside one
// process, for tests.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <nlohmann/json.hpp>

namespace lumiqo::ui {
using Json = nlohmann::ordered_json;
}  // namespace lumiqo::ui

namespace lumiqo::ui::windows {

// A failed window call: no such window, no handler there, or the handler's failure.
class WindowCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WindowBus;

// A handle on one window by its id. Its operations travel to that window (this window's own id:
// applied here); a frame is in physical pixels, the window divides it by its device pixel ratio.
class WindowController {
 public:
  // A controller over `bus`; without one its operations are dropped (and logged).
  WindowController(int windowId, WindowBus* bus) : id_(windowId), bus_(bus) {}

  int windowId() const { return id_; }
  void setTitle(const QString& title) const;
  void setFrame(const QRectF& frame) const;
  void center() const;
  void show() const;
  void close() const;

 private:
  void send(Json operation) const;
  int id_;
  WindowBus* bus_;
};

class WindowBus {
 public:
  // Answers a call exactly once: an answer, or a failure text.
  class Reply {
   public:
    explicit Reply(std::function<void(bool ok, Json value)> send)
        : send_(std::make_shared<decltype(send)>(std::move(send))) {}
    void answer(Json value) const { deliver(true, std::move(value)); }
    void fail(const std::string& message) const { deliver(false, Json(message)); }

   private:
    void deliver(bool ok, Json value) const {
      if (!*send_) return;
      auto send = std::move(*send_);
      *send_ = nullptr;
      send(ok, std::move(value));
    }
    std::shared_ptr<std::function<void(bool, Json)>> send_;
  };

  using MethodHandler = std::function<void(const std::string& method, const Json& argument, int callerId, Reply reply)>;
  // The outcome of a call: a failure, or the answer.
  using Answer = std::function<void(std::exception_ptr failure, Json answer)>;
  // A controller operation addressed to this window: {"op": "setTitle", "title"}, {"op":
  // "setFrame", "left", "top", "width", "height"}, {"op": "center"}, {"op": "show"}, {"op":
  // "close"}, and {"op": "raise"} from the hub when a second start of a one-per-session screen
  // was turned away.
  using ControlHandler = std::function<void(const Json& operation)>;
  // The controller of a new window, or nothing when it could not be started.
  using WindowCreated = std::function<void(std::optional<WindowController> controller)>;

  virtual ~WindowBus() = default;
  // The id the hub gave this window.
  virtual int windowId() const = 0;
  // The one handler of calls addressed to this window (an empty function removes it).
  virtual void setMethodHandler(MethodHandler handler) = 0;
  // Calls `method` in window `targetId`; `done` is called on the UI thread with the outcome, never
  // before this call returns. Every call writes one "answer" line to the test journal.
  virtual void invokeMethod(int targetId, const std::string& method, Json argument, Answer done) = 0;
  // Starts a tool window with `startObject` (`multi_window <id> <json>`); `done` gets its
  // controller. Operations given to it before `done` returns reach the new window before it shows.
  virtual void createWindow(Json startObject, WindowCreated done) = 0;
  // One controller operation for window `targetId`.
  virtual void control(int targetId, Json operation) = 0;

  // Where controller operations addressed to this window go.
  void setControlHandler(ControlHandler handler) { controlHandler_ = std::move(handler); }
  // Called with the id of every other window that leaves the session.
  void setPeerLeftHandler(std::function<void(int windowId)> handler) { peerLeft_ = std::move(handler); }
  // Called when this window joined a session again after the last one went away (a new main
  // window): what a window told the old main window about itself it tells the new one.
  void setRejoinedHandler(std::function<void()> handler) { rejoined_ = std::move(handler); }

 protected:
  void applyControl(const Json& operation) const;
  void tellPeerLeft(int windowId) const;
  void tellRejoined() const {
    if (rejoined_) rejoined_();
  }
  // Wraps `done` so that the call's outcome is written to the test journal once.
  static Answer journaled(const std::string& method, Answer done);
  // Writes the "call" line of a call that reaches this window's handler.
  static void journalCall(int callerId, const std::string& method);

 private:
  ControlHandler controlHandler_;
  std::function<void(int)> peerLeft_;
  std::function<void()> rejoined_;
};

class MemoryWindowBus;

class MemoryWindowHub : public QObject {
  Q_OBJECT

 public:
  explicit MemoryWindowHub(QObject* parent = nullptr);
  ~MemoryWindowHub() override;

  // A new connection with the given id (the next unused one when negative). Fails for an id that
  // this hub gave before: ids are not reused.
  std::shared_ptr<MemoryWindowBus> connect(int id = -1);

  // What createWindow made: the window's id and start object, in order.
  struct Created {
    int id;
    Json startObject;
  };
  const std::vector<Created>& created() const { return created_; }
  // The controller operations sent to a window, in order.
  std::vector<Json> controls(int id) const;

 private:
  friend class MemoryWindowBus;
  struct InFlight {
    int target = 0;
    WindowBus::Answer done;
    bool finished = false;
  };
  void route(int callerId, int targetId, const std::string& method, Json argument, WindowBus::Answer done);
  void control(int targetId, Json operation);
  int createWindow(Json startObject);
  void drop(int id);
  int nextUnused();

  std::map<int, MemoryWindowBus*> windows_;
  std::set<int> used_;
  int nextId_ = 0;
  std::vector<Created> created_;
  std::map<int, std::vector<Json>> controls_;
  std::vector<std::shared_ptr<InFlight>> inFlight_;
};

class MemoryWindowBus final : public WindowBus {
 public:
  ~MemoryWindowBus() override;
  int windowId() const override { return id_; }
  void setMethodHandler(MethodHandler handler) override { handler_ = std::move(handler); }
  void invokeMethod(int targetId, const std::string& method, Json argument, Answer done) override;
  void createWindow(Json startObject, WindowCreated done) override;
  void control(int targetId, Json operation) override;

 private:
  friend class MemoryWindowHub;
  MemoryWindowBus(MemoryWindowHub* hub, int id) : hub_(hub), id_(id) {}

  QPointer<MemoryWindowHub> hub_;
  int id_;
  MethodHandler handler_;
  // Calls this window made that still wait for their answer: failed when the window goes.
  std::map<unsigned long long, Answer> waiting_;
  unsigned long long nextCall_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumiqo::ui::windows
