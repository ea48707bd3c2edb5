#include "ui/engine/capture_bridge.h"

#include <QMetaObject>

#include "ui/engine/capture_store.h"
#include "ui/engine/engine_handle.h"

namespace lumiqo::ui {

namespace {
constexpr std::size_t kKeptRoom = 4096;
}  // namespace

CaptureBridge::CaptureBridge(CaptureStore& store, QObject* parent)
    : QObject(parent), inbox_(std::make_shared<Inbox>()), store_(&store) {
  inbox_->bridge = this;
  frame_.setSingleShot(true);
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, &CaptureBridge::drain);
  std::weak_ptr<Inbox> weak = inbox_;
  listener_ = std::make_shared<EngineEvents>([weak](EngineEvent event) {
    auto inbox = weak.lock();
    if (!inbox) return;
    std::lock_guard<std::mutex> lock(inbox->mutex);
    if (!inbox->bridge) return;
    inbox->events.push_back(std::move(event));
    // One call to the UI thread per batch: what comes until its hand-over joins the batch.
    if (inbox->handOverDue) return;
    inbox->handOverDue = true;
    QMetaObject::invokeMethod(inbox->bridge, &CaptureBridge::schedule, Qt::QueuedConnection);
  });
}

CaptureBridge::~CaptureBridge() {
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  inbox_->bridge = nullptr;
  inbox_->events.clear();
}

void CaptureBridge::attach(EngineHandle& handle) { handle.addListener(listener_); }

void CaptureBridge::schedule() {
  const auto frame = std::chrono::milliseconds(kFrame).count();
  const qint64 since = sinceHandOver_.isValid() ? sinceHandOver_.elapsed() : frame;
  if (since >= frame)
    drain();
  else
    frame_.start(static_cast<int>(frame - since));
}

void CaptureBridge::drain() {
  frame_.stop();
  std::vector<EngineEvent> events;
  {
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    events.swap(inbox_->events);
    inbox_->handOverDue = false;
  }
  sinceHandOver_.start();
  if (events.empty()) return;
  store_->take(events);
  // The room goes back to the inbox, so the engine's threads do not grow it anew for each batch
  // (unless a burst made it large).
  if (events.capacity() > kKeptRoom) return;
  events.clear();
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  if (inbox_->events.empty() && inbox_->bridge) inbox_->events.swap(events);
}

}  // namespace lumiqo::ui
