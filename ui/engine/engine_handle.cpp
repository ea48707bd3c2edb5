#include "ui/engine/engine_handle.h"

#include <QCoreApplication>

#include "base/logger.h"

namespace lumiqo::ui {

std::string describeFailure(const std::exception_ptr& failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void logEngineFailure(const char* what, const std::exception_ptr& failure) {
  logWarn("{}: {}", what, describeFailure(failure));
}

EngineHandle::EngineHandle(EngineOptions options, QObject* parent)
    : QObject(parent), engine_(std::make_unique<Engine>(std::move(options))) {
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &EngineHandle::stop);
  }
}

EngineHandle::~EngineHandle() { stop(); }

void EngineHandle::start() {
  if (state_ != State::idle) return;
  state_ = State::starting;
  Engine* engine = engine_.get();
  // Creating the engine reads its files: done off the UI thread. stop() and the destructor join
  // this thread, so `this` outlives it.
  starter_ = std::thread([engine, this] {
    std::exception_ptr failure;
    try {
      engine->start();
    } catch (...) {
      failure = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this, [this, failure] { startFinished(failure); }, Qt::QueuedConnection);
  });
}

void EngineHandle::startFinished(std::exception_ptr failure) {
  if (starter_.joinable()) starter_.join();
  if (state_ != State::starting) return;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  if (failure) {
    state_ = State::failed;
    logEngineFailure("the engine did not start", failure);
    for (auto& w : waiting) w.fail(failure);
    Q_EMIT startFailed(QString::fromStdString(describeFailure(failure)));
    return;
  }
  state_ = State::running;
  for (auto& w : waiting) w.submit();
  Q_EMIT started();
}

void EngineHandle::whenRunning(std::function<void()> submit, std::function<void(std::exception_ptr)> fail) {
  switch (state_) {
    case State::running: submit(); return;
    case State::idle:
    case State::starting: waiting_.push_back({std::move(submit), std::move(fail)}); return;
    case State::failed:
    case State::stopped: fail(std::make_exception_ptr(EngineStoppedError())); return;
  }
}

void EngineHandle::stop() {
  if (state_ == State::stopped) return;
  for (auto& hook : beforeStop_) {
    try {
      hook();
    } catch (const std::exception& e) {
      logWarn("before the engine stops: {}", e.what());
    }
  }
  beforeStop_.clear();
  if (starter_.joinable()) starter_.join();
  state_ = State::stopped;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& w : waiting) w.fail(std::make_exception_ptr(EngineStoppedError()));
  try {
    engine_->stop();
  } catch (const std::exception& e) {
    logWarn("the engine did not stop cleanly: {}", e.what());
  }
}

void EngineHandle::addListener(std::shared_ptr<EventListener> listener) {
  Engine* engine = engine_.get();
  whenRunning([engine, listener] { engine->addListener(listener); },
              [](std::exception_ptr failure) { logEngineFailure("a listener could not be added", failure); });
}

void EngineHandle::removeListener(std::shared_ptr<EventListener> listener) {
  Engine* engine = engine_.get();
  whenRunning([engine, listener] { engine->removeListener(listener); }, [](std::exception_ptr) {});
}

}  // namespace lumiqo::ui
