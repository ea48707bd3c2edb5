// Window messages: method calls between the windows of the application, addressed by window id.
//
// `WindowBus` is one window's connection to the hub. The hub binds each connection to the id it
// gave it, so the caller id a handler sees is the hub's, never a value taken from the message.
// Arguments and answers are JSON values. A call to a window without a handler, or one that goes
// away before answering, fails. `MemoryWindowHub` is the hub inside one process (tests, and the
// main window until the windows of other processes join it).
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace lumiqo::ui {

using Json = nlohmann::ordered_json;

// A failed window call: no such window, no handler there, or the handler's failure.
class WindowCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WindowBus {
 public:
  // Answers a call exactly once: an answer, or a failure text.
  class Reply {
   public:
    explicit Reply(std::function<void(bool ok, Json value)> send) : send_(std::make_shared<decltype(send)>(std::move(send))) {}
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

  virtual ~WindowBus() = default;
  // The id the hub gave this window.
  virtual int windowId() const = 0;
  // The one handler of calls addressed to this window (an empty function removes it).
  virtual void setMethodHandler(MethodHandler handler) = 0;
  // Calls `method` in window `targetId`; `done` is called on the UI thread with the outcome.
  virtual void invokeMethod(int targetId, const std::string& method, Json argument, Answer done) = 0;
};

class MemoryWindowBus;

class MemoryWindowHub : public QObject {
  Q_OBJECT

 public:
  explicit MemoryWindowHub(QObject* parent = nullptr);
  ~MemoryWindowHub() override;

  // A new connection with the given id (the next free one when negative). Fails for an id in use.
  std::shared_ptr<MemoryWindowBus> connect(int id = -1);

 private:
  friend class MemoryWindowBus;
  void route(int callerId, int targetId, const std::string& method, Json argument, WindowBus::Answer done);
  void drop(int id);

  std::map<int, MemoryWindowBus*> windows_;
  int nextId_ = 0;
};

class MemoryWindowBus final : public WindowBus {
 public:
  ~MemoryWindowBus() override;
  int windowId() const override { return id_; }
  void setMethodHandler(MethodHandler handler) override { handler_ = std::move(handler); }
  void invokeMethod(int targetId, const std::string& method, Json argument, Answer done) override;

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

}  // namespace lumiqo::ui
