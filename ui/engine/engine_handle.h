// The screens' one way into the engine. EngineHandle owns the process's Engine: it starts it off
// the UI thread, runs jobs on the engine's loop and hands each outcome back on the UI thread,
// and stops the engine (servers, system proxy) before the application's loop ends. Jobs posted
// while the engine is still starting wait for it, in order.
//
//   handle.post(this, [&engine = handle.engine()] { return engine.currentServer() != nullptr; },
//               [this](EngineOutcome<bool> running) { ... on the UI thread ... });
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "network/engine.h"

namespace lumiqo::ui {

// A job's outcome on the UI thread: its failure, or its value.
template <typename T>
struct EngineOutcome {
  std::exception_ptr failure;
  T value{};
  bool ok() const { return !failure; }
  std::string errorText() const;
};

template <>
struct EngineOutcome<void> {
  std::exception_ptr failure;
  bool ok() const { return !failure; }
  std::string errorText() const;
};

std::string describeFailure(const std::exception_ptr& failure);

template <typename T>
std::string EngineOutcome<T>::errorText() const {
  return describeFailure(failure);
}
inline std::string EngineOutcome<void>::errorText() const { return describeFailure(failure); }

class EngineHandle : public QObject {
  Q_OBJECT

 public:
  enum class State { idle, starting, running, failed, stopped };

  explicit EngineHandle(EngineOptions options = {}, QObject* parent = nullptr);
  ~EngineHandle() override;

  // Starts the engine on a worker; `started` or `startFailed` follows on the UI thread. A second
  // call does nothing.
  void start();
  // Runs the hooks added with beforeStop, then stops the engine and waits. Also run when the
  // application is about to quit. A second call does nothing.
  void stop();
  // Work to do on the UI thread before the engine stops (a pending save, say).
  void beforeStop(std::function<void()> hook) { beforeStop_.push_back(std::move(hook)); }

  State state() const { return state_; }
  const EngineOptions& options() const { return engine_->options(); }
  // The engine itself, for tests that drive it directly.
  Engine& engine() { return *engine_; }

  // Runs `job` (a function, or one returning asio::awaitable<T>) on the engine's loop and calls
  // `onDone(EngineOutcome<T>)` on the UI thread; nothing is called when `context` is gone by then.
  template <typename F, typename OnDone>
  void post(QObject* context, F job, OnDone onDone);
  // The same without an answer: a failure is logged.
  template <typename F>
  void post(F job);

  // Adds or removes a listener of the main server.
  void addListener(std::shared_ptr<EventListener> listener);
  void removeListener(std::shared_ptr<EventListener> listener);

 signals:
  void started();
  void startFailed(QString reason);

 private:
  // Runs `submit` now when the engine runs, later when it starts, or fails it when it cannot.
  void whenRunning(std::function<void()> submit, std::function<void(std::exception_ptr)> fail);
  void startFinished(std::exception_ptr failure);

  std::unique_ptr<Engine> engine_;
  State state_ = State::idle;
  std::thread starter_;
  struct Waiting {
    std::function<void()> submit;
    std::function<void(std::exception_ptr)> fail;
  };
  std::vector<Waiting> waiting_;
  std::vector<std::function<void()>> beforeStop_;
};

void logEngineFailure(const char* what, const std::exception_ptr& failure);

// ---- templates ----

template <typename F, typename OnDone>
void EngineHandle::post(QObject* context, F job, OnDone onDone) {
  using R = EngineJobResult<F>;
  QPointer<QObject> receiver(context ? context : this);
  auto done = std::make_shared<OnDone>(std::move(onDone));
  auto deliver = [receiver, done](EngineOutcome<R> outcome) {
    if (!receiver) return;
    QMetaObject::invokeMethod(
        receiver.data(), [done, outcome = std::move(outcome)]() mutable { (*done)(std::move(outcome)); },
        Qt::QueuedConnection);
  };
  auto shared = std::make_shared<F>(std::move(job));
  Engine* engine = engine_.get();
  whenRunning(
      [engine, shared, deliver] {
        if constexpr (std::is_void_v<R>) {
          engine->post([shared]() { return (*shared)(); },
                       [deliver](std::exception_ptr failure) { deliver(EngineOutcome<void>{failure}); });
        } else {
          engine->post([shared]() { return (*shared)(); },
                       [deliver](std::exception_ptr failure, R value) {
                         deliver(EngineOutcome<R>{failure, std::move(value)});
                       });
        }
      },
      [deliver](std::exception_ptr failure) {
        if constexpr (std::is_void_v<R>) {
          deliver(EngineOutcome<void>{failure});
        } else {
          deliver(EngineOutcome<R>{failure, R{}});
        }
      });
}

template <typename F>
void EngineHandle::post(F job) {
  using R = EngineJobResult<F>;
  post(this, std::move(job), [](EngineOutcome<R> outcome) {
    if (!outcome.ok()) logEngineFailure("an engine job failed", outcome.failure);
  });
}

}  // namespace lumiqo::ui
