#include "ui/engine/capture_bridge.h"

#include <QMetaObject>

#include "base/logger.h"
#include "ui/engine/capture_budget.h"
#include "ui/engine/engine_handle.h"

namespace lumiqo::ui {

namespace {
constexpr std::size_t kKeptRoom = 4096;

template <typename T>
std::shared_ptr<T> owned(const std::shared_ptr<const HttpMessage>& message) {
  // A snapshot belongs to its event alone, so the UI may fill it in.
  return std::static_pointer_cast<T>(std::const_pointer_cast<HttpMessage>(message));
}
}  // namespace

CaptureBridge::CaptureBridge(CaptureBudget& budget, QObject* parent)
    : QObject(parent), inbox_(std::make_shared<Inbox>()), budget_(&budget) {
  qRegisterMetaType<std::shared_ptr<lumiqo::HttpRequest>>();
  qRegisterMetaType<std::shared_ptr<lumiqo::HttpResponse>>();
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

std::shared_ptr<HttpRequest> CaptureBridge::request(const std::string& requestId) const {
  auto it = known_.find(requestId);
  return it == known_.end() ? nullptr : it->second.request.lock();
}

void CaptureBridge::schedule() {
  const auto frame = std::chrono::milliseconds(kFrame).count();
  const qint64 since = sinceHandOver_.isValid() ? sinceHandOver_.elapsed() : frame;
  if (since >= frame) drain();
  else frame_.start(static_cast<int>(frame - since));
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
  for (auto& event : events) take(event);
  if (known_.size() >= pruneAt_) prune();
  Q_EMIT batchEnded();
  // The room goes back to the inbox, so the engine's threads do not grow it anew for each batch
  // (unless a burst made it large).
  if (events.capacity() > kKeptRoom) return;
  events.clear();
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  if (inbox_->events.empty() && inbox_->bridge) inbox_->events.swap(events);
}

void CaptureBridge::take(EngineEvent& event) {
  if (!event.message) return;
  switch (event.kind) {
    case EngineEvent::Kind::request: {
      auto& known = known_[event.requestId];
      if (auto existing = known.request.lock()) {
        Q_EMIT requestCaptured(existing);
        return;
      }
      auto request = owned<HttpRequest>(event.message);
      known.request = request;
      if (!known.pinned) {
        known.pinned = request;
        pinnedOrder_.push_back(event.requestId);
        ++pinnedCount_;
      }
      while (pinnedCount_ > kMaxAwaitingResponse && !pinnedOrder_.empty()) {
        auto old = known_.find(pinnedOrder_.front());
        pinnedOrder_.pop_front();
        if (old != known_.end() && old->second.pinned) {
          old->second.pinned.reset();
          --pinnedCount_;
        }
      }
      if (budget_) budget_->admitRequest(request);
      Q_EMIT requestCaptured(request);
      return;
    }
    case EngineEvent::Kind::response: {
      auto response = owned<HttpResponse>(event.message);
      if (response->status.code < 0) {
        // A failure report: the log names the exchange and why it failed.
        logWarn("capture: [{}] {} failed: {}", response->status.code, event.url,
                response->failureReason.empty() ? response->status.reasonPhrase : response->failureReason);
      }
      auto it = known_.find(event.requestId);
      if (it != known_.end()) {
        if (auto request = it->second.request.lock()) {
          response->request = request;
          request->response = response;
          if (budget_) budget_->admitResponse(request);
        }
        if (it->second.pinned) {
          it->second.pinned.reset();
          --pinnedCount_;
        }
      }
      Q_EMIT responseCaptured(response);
      return;
    }
    case EngineEvent::Kind::message: {
      if (!event.frame) return;
      auto it = known_.find(event.requestId);
      if (it == known_.end()) return;
      auto request = it->second.request.lock();
      if (!request) return;
      std::shared_ptr<HttpMessage> target;
      if (event.fromClient) target = request;
      else target = request->response;
      if (!target) return;
      target->frames.push_back(*event.frame);
      Q_EMIT frameCaptured(target, target->frames.back());
      return;
    }
  }
}

void CaptureBridge::prune() {
  for (auto it = known_.begin(); it != known_.end();) {
    if (it->second.request.expired() && !it->second.pinned) it = known_.erase(it);
    else ++it;
  }
  std::erase_if(pinnedOrder_, [this](const std::string& id) {
    auto it = known_.find(id);
    return it == known_.end() || !it->second.pinned;
  });
  pruneAt_ = std::max<std::size_t>(1024, known_.size() * 2);
}

}  // namespace lumiqo::ui
