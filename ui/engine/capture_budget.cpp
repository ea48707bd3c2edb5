#include "ui/engine/capture_budget.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <limits>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumiqo::ui {

namespace {

const char* kEntryAttribute = "captureBudget";

std::size_t bodySize(const HttpMessage* message) { return message && message->body ? message->body->size() : 0; }

// Freed memory goes back to the system only when the allocator is told to trim; that walks the
// whole heap, so it runs on a worker, one at a time.
void trimInBackground() {
#if defined(__GLIBC__)
  static std::atomic<bool> running{false};
  if (running.exchange(true)) return;
  std::thread([] {
    ::malloc_trim(0);
    running = false;
  }).detach();
#endif
}

}  // namespace

// The counts shared with the entries, which may outlive the budget.
struct CaptureBudget::Ledger {
  std::atomic<std::size_t> held{0};
  std::atomic<std::size_t> alive{0};
  std::atomic<std::size_t> sinceGiveBack{0};
};

// One exchange's share, kept among its request's attributes: when the exchange goes, so does
// its share of the count.
struct CaptureBudget::Entry {
  std::weak_ptr<Ledger> ledger;
  std::size_t requestBytes = 0;
  std::size_t responseBytes = 0;
  bool released = false;

  std::size_t bytes() const { return requestBytes + responseBytes; }
  ~Entry() {
    if (auto counts = ledger.lock()) {
      counts->held -= bytes();
      counts->sinceGiveBack += bytes();
      --counts->alive;
    }
  }
};

CaptureBudget::CaptureBudget(std::size_t limitBytes)
    : ledger_(std::make_shared<Ledger>()), limit_(limitBytes), giveBack_(trimInBackground) {}

CaptureBudget::~CaptureBudget() = default;

std::size_t CaptureBudget::limitOf(const std::optional<long long>& mebibytes) {
  const long long mib = mebibytes && *mebibytes >= 1 ? *mebibytes : kDefaultMiB;
  // Far beyond any machine's memory: no budget at all.
  constexpr long long kMost = (std::numeric_limits<long long>::max() >> 21);
  return static_cast<std::size_t>(std::min(mib, kMost)) << 20;
}

void CaptureBudget::setLimit(std::size_t bytes) {
  limit_ = bytes;
  enforce();
}

std::size_t CaptureBudget::held() const { return ledger_->held; }

std::size_t CaptureBudget::alive() const { return ledger_->alive; }

std::shared_ptr<CaptureBudget::Entry> CaptureBudget::entryOf(const HttpRequest& request) {
  auto it = request.attributes.find(kEntryAttribute);
  if (it == request.attributes.end()) return nullptr;
  const auto* entry = std::any_cast<std::shared_ptr<Entry>>(&it->second);
  return entry ? *entry : nullptr;
}

void CaptureBudget::admitRequest(const std::shared_ptr<HttpRequest>& request) {
  if (!request || entryOf(*request)) return;
  auto entry = std::make_shared<Entry>();
  entry->ledger = ledger_;
  entry->requestBytes = bodySize(request.get());
  entry->responseBytes = bodySize(request->response.get());
  ledger_->held += entry->bytes();
  ++ledger_->alive;
  request->attributes[kEntryAttribute] = entry;
  order_.push_back({request, entry});
  enforce();
  compact();
}

void CaptureBudget::admitResponse(const std::shared_ptr<HttpRequest>& request) {
  if (!request) return;
  std::shared_ptr<Entry> entry = entryOf(*request);
  if (!entry) {
    admitRequest(request);
    return;
  }
  HttpResponse* response = request->response.get();
  if (entry->released) {
    if (response && response->body) {
      ledger_->sinceGiveBack += response->body->size();
      response->body.reset();
    }
    return;
  }
  const std::size_t now = bodySize(response);
  ledger_->held += now;
  ledger_->held -= entry->responseBytes;
  entry->responseBytes = now;
  enforce();
}

void CaptureBudget::enforce() {
  while (ledger_->held > limit_ && !order_.empty()) {
    Slot oldest = std::move(order_.front());
    order_.pop_front();
    std::shared_ptr<HttpRequest> request = oldest.request.lock();
    std::shared_ptr<Entry> entry = oldest.entry.lock();
    if (request && entry && !entry->released) release(*request, *entry);
  }
  settle();
}

void CaptureBudget::release(HttpRequest& request, Entry& entry) {
  const std::size_t freed = entry.bytes();
  request.body.reset();
  if (request.response) request.response->body.reset();
  entry.requestBytes = 0;
  entry.responseBytes = 0;
  entry.released = true;
  ledger_->held -= freed;
  ledger_->sinceGiveBack += freed;
}

void CaptureBudget::compact() {
  // Exchanges that went on their own (a cleared list, a request seen twice) leave their slots
  // behind; they are swept once they are the larger part.
  if (order_.size() <= 2 * ledger_->alive + 1024) return;
  std::erase_if(order_, [](const Slot& slot) {
    std::shared_ptr<Entry> entry = slot.entry.lock();
    return !entry || entry->released;
  });
}

bool CaptureBudget::released(const HttpMessage& message) {
  std::shared_ptr<HttpRequest> owner;
  const HttpRequest* request = nullptr;
  if (message.isRequest()) {
    request = static_cast<const HttpRequest*>(&message);
  } else {
    owner = static_cast<const HttpResponse&>(message).request.lock();
    request = owner.get();
  }
  if (!request) return false;
  std::shared_ptr<Entry> entry = entryOf(*request);
  return entry && entry->released;
}

void CaptureBudget::settle() {
  if (ledger_->sinceGiveBack < kGiveBackAfter) return;
  ledger_->sinceGiveBack = 0;
  if (giveBack_) giveBack_();
}

void CaptureBudget::setGiveBack(std::function<void()> giveBack) { giveBack_ = std::move(giveBack); }

}  // namespace lumiqo::ui
