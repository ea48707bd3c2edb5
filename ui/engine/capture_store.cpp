#include "ui/engine/capture_store.h"

#include <algorithm>
#include <unordered_set>

#include "base/logger.h"
#include "ui/engine/capture_budget.h"

namespace lumiqo::ui {

namespace {
template <typename T>
std::shared_ptr<T> owned(const std::shared_ptr<const HttpMessage>& message) {
  // A snapshot belongs to its event alone, so the UI may fill it in.
  return std::static_pointer_cast<T>(std::const_pointer_cast<HttpMessage>(message));
}
}  // namespace

CaptureStore::CaptureStore(CaptureBudget& budget, QObject* parent) : QObject(parent), budget_(budget) {
  qRegisterMetaType<std::shared_ptr<lumiqo::HttpRequest>>();
  qRegisterMetaType<std::shared_ptr<lumiqo::HttpResponse>>();
  qRegisterMetaType<lumiqo::ui::RequestList>();
}

CaptureStore::~CaptureStore() = default;

void CaptureStore::take(std::vector<EngineEvent>& events) {
  for (auto& event : events) takeEvent(event);
  endBatch();
}

void CaptureStore::report(const std::shared_ptr<HttpRequest>& request) {
  if (request) takeRequest(request);
  endBatch();
}

void CaptureStore::answer(const std::shared_ptr<HttpResponse>& response) {
  if (response) takeResponse(response, {});
  endBatch();
}

void CaptureStore::endBatch() {
  if (known_.size() >= pruneAt_) prune();
  Q_EMIT batchEnded();
}

void CaptureStore::takeEvent(EngineEvent& event) {
  if (!event.message) return;
  switch (event.kind) {
    case EngineEvent::Kind::request: {
      auto request = owned<HttpRequest>(event.message);
      if (request->requestId.empty()) request->requestId = event.requestId;
      takeRequest(std::move(request));
      return;
    }
    case EngineEvent::Kind::response: {
      auto response = owned<HttpResponse>(event.message);
      if (response->requestId.empty()) response->requestId = event.requestId;
      takeResponse(response, event.url);
      return;
    }
    case EngineEvent::Kind::message:
      if (event.frame) takeFrame(event.requestId, event.fromClient, *event.frame);
      return;
  }
}

void CaptureStore::takeRequest(std::shared_ptr<HttpRequest> request) {
  if (request->requestId.empty()) {
    // Nothing can refer to it later: it is listed or let go at once.
    Known alone;
    offer(alone, request);
    return;
  }
  Known& known = known_[request->requestId];
  if (auto existing = known.request.lock()) {
    // Reported again (a failure on its connection): the same object.
    if (known.listed)
      Q_EMIT updated(existing, Change::reported);
    else
      offer(known, existing);
    return;
  }
  known.request = request;
  known.listed = false;
  // Held until its response comes, unless it came with it (a report made on the UI side).
  if (!known.pinned && !request->response) {
    known.pinned = request;
    pinnedOrder_.push_back(request->requestId);
    ++pinnedCount_;
  }
  while (pinnedCount_ > kMaxAwaitingResponse && !pinnedOrder_.empty()) {
    auto old = known_.find(pinnedOrder_.front());
    pinnedOrder_.pop_front();
    if (old != known_.end() && old->second.pinned) unpin(old->second);
  }
  budget_.admitRequest(request);
  offer(known, request);
}

void CaptureStore::offer(Known& known, const std::shared_ptr<HttpRequest>& request) {
  if (admit_ && !admit_(*request)) return;
  known.listed = true;
  listed_.push_back(request);
  Q_EMIT added(request);
  if (listed_.size() > maxCaptured_) dropOldest();
}

void CaptureStore::takeResponse(const std::shared_ptr<HttpResponse>& response, const std::string& url) {
  if (response->status.code < 0) {
    // A failure report: the log names the exchange and why it failed.
    logWarn("capture: [{}] {} failed: {}", response->status.code, url,
            response->failureReason.empty() ? response->status.reasonPhrase : response->failureReason);
  }
  std::shared_ptr<HttpRequest> request;
  if (auto it = known_.find(response->requestId); it != known_.end()) {
    request = it->second.request.lock();
    if (it->second.pinned) unpin(it->second);
  }
  if (request) {
    response->request = request;
    request->response = response;
    budget_.admitResponse(request);
  } else {
    // A response reported on its own may come with a request the store never held (an engine
    // snapshot never does): it is told as it is, outside the budget.
    request = response->request.lock();
    if (!request || request->response != response) return;
  }
  Q_EMIT updated(request, Change::answered);
}

void CaptureStore::takeFrame(const std::string& requestId, bool fromClient, const WebSocketFrame& frame) {
  auto it = known_.find(requestId);
  if (it == known_.end()) return;
  auto request = it->second.request.lock();
  if (!request) return;
  std::shared_ptr<HttpMessage> target;
  if (fromClient)
    target = request;
  else
    target = request->response;
  if (!target) return;
  target->frames.push_back(frame);
  Q_EMIT frameAdded(target, target->frames.back());
}

void CaptureStore::unpin(Known& known) {
  known.pinned.reset();
  --pinnedCount_;
}

CaptureStore::Known* CaptureStore::find(const HttpRequest& request) {
  auto it = known_.find(request.requestId);
  if (it == known_.end() || it->second.request.lock().get() != &request) return nullptr;
  return &it->second;
}

bool CaptureStore::listed(const HttpRequest& request) const {
  if (request.requestId.empty()) {
    return std::any_of(listed_.begin(), listed_.end(), [&request](const auto& r) { return r.get() == &request; });
  }
  auto it = known_.find(request.requestId);
  return it != known_.end() && it->second.listed && it->second.request.lock().get() == &request;
}

std::shared_ptr<HttpRequest> CaptureStore::request(const std::string& requestId) const {
  auto it = known_.find(requestId);
  return it == known_.end() ? nullptr : it->second.request.lock();
}

void CaptureStore::setMaxCaptured(std::size_t count) {
  maxCaptured_ = std::max<std::size_t>(1, count);
  if (listed_.size() > maxCaptured_) dropOldest();
}

void CaptureStore::dropOldest() {
  // A hundredth at a time, so the list is not shifted for every exchange.
  const std::size_t keep = maxCaptured_ - maxCaptured_ / 100;
  const auto cut = listed_.end() - static_cast<std::ptrdiff_t>(std::min(keep, listed_.size()));
  RequestList oldest(std::make_move_iterator(listed_.begin()), std::make_move_iterator(cut));
  listed_.erase(listed_.begin(), cut);
  for (const auto& r : oldest) {
    if (Known* known = find(*r)) known->listed = false;
  }
  Q_EMIT removed(oldest);
  oldest.clear();
  budget_.settle();
}

std::size_t CaptureStore::remove(const RequestList& requests) {
  std::unordered_set<const HttpRequest*> gone;
  for (const auto& r : requests) {
    if (r) gone.insert(r.get());
  }
  RequestList left;
  std::erase_if(listed_, [&gone, &left](const std::shared_ptr<HttpRequest>& r) {
    if (gone.count(r.get()) == 0) return false;
    left.push_back(r);
    return true;
  });
  if (left.empty()) return 0;
  for (const auto& r : left) {
    if (Known* known = find(*r)) known->listed = false;
  }
  Q_EMIT removed(left);
  return left.size();
}

void CaptureStore::clear() {
  RequestList all;
  all.swap(listed_);
  for (const auto& r : all) {
    if (Known* known = find(*r)) known->listed = false;
  }
  Q_EMIT reset();
  all.clear();
  budget_.settle();
}

void CaptureStore::abandon() {
  // Deliberately never freed: the rows and the view only drop their references after this.
  new RequestList(std::move(listed_));
  listed_.clear();
}

void CaptureStore::prune() {
  for (auto it = known_.begin(); it != known_.end();) {
    if (it->second.request.expired() && !it->second.pinned)
      it = known_.erase(it);
    else
      ++it;
  }
  std::erase_if(pinnedOrder_, [this](const std::string& id) {
    auto it = known_.find(id);
    return it == known_.end() || !it->second.pinned;
  });
  pruneAt_ = std::max<std::size_t>(1024, known_.size() * 2);
}

}  // namespace lumiqo::ui
