// The listener list of a server and the listener that fans one report out over it.
//
// Reports are made on the loop that carries the exchange, so several loops may dispatch over one
// list while the control loop adds a listener. The list is therefore kept as an immutable vector
// that every change replaces, with a version number: each loop has a CombinedEventListener of its
// own that keeps the vector it last saw and takes the new one when the version has moved, so a
// report touches nothing that the other loops touch.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "network/listener.h"

namespace lumiqo {

// A listener list changed from inside one of its own reports.
class ConcurrentModificationError : public std::logic_error {
 public:
  ConcurrentModificationError() : std::logic_error("Concurrent modification during iteration: listeners changed") {}
};

class ListenerList {
 public:
  using Items = std::vector<std::shared_ptr<EventListener>>;

  ListenerList() : items_(std::make_shared<const Items>()) {}

  // Appends or removes a listener. Fails with ConcurrentModificationError when called from
  // inside a report over this list.
  void push_back(std::shared_ptr<EventListener> listener);
  void remove(const std::shared_ptr<EventListener>& listener);

  // The listeners as they are now, and the number of changes so far.
  std::shared_ptr<const Items> snapshot() const {
    std::lock_guard<std::mutex> lock(writers_);
    return items_;
  }
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  std::size_t size() const { return snapshot()->size(); }

  // Calls `call` on every listener of `items` in order, marking this list as being dispatched
  // over (see CombinedEventListener).
  template <typename F>
  void dispatch(const Items& items, F&& call) const;

 private:
  void checkNotDispatching() const;
  void replace(std::shared_ptr<const Items> next);

  mutable std::mutex writers_;
  std::shared_ptr<const Items> items_;
  std::atomic<std::uint64_t> version_{0};
};

// Fans one report out over a list. One object serves one loop (it keeps the list's vector as that
// loop last saw it).
class CombinedEventListener final : public EventListener {
 public:
  explicit CombinedEventListener(std::shared_ptr<ListenerList> listeners) : listeners_(std::move(listeners)) {}

  void onRequest(const std::shared_ptr<HttpRequest>& request) override {
    dispatch([&](EventListener& l) { l.onRequest(request); });
  }
  void onResponse(const std::shared_ptr<HttpResponse>& response) override {
    dispatch([&](EventListener& l) { l.onResponse(response); });
  }
  void onMessage(const std::shared_ptr<HttpMessage>& message) override {
    dispatch([&](EventListener& l) { l.onMessage(message); });
  }

 private:
  template <typename F>
  void dispatch(F&& call) {
    std::uint64_t version = listeners_->version();
    if (!items_ || version != seen_) {
      seen_ = version;
      items_ = listeners_->snapshot();
    }
    std::shared_ptr<const ListenerList::Items> items = items_;  // kept even if a listener changes the list
    listeners_->dispatch(*items, std::forward<F>(call));
  }

  std::shared_ptr<ListenerList> listeners_;
  std::shared_ptr<const ListenerList::Items> items_;
  std::uint64_t seen_ = 0;
};

namespace listener_detail {
// The lists this thread is dispatching over right now (a listener may report over another list).
inline thread_local std::vector<const ListenerList*> dispatching;
struct Dispatching {
  explicit Dispatching(const ListenerList* list) { dispatching.push_back(list); }
  ~Dispatching() { dispatching.pop_back(); }
};
}  // namespace listener_detail

template <typename F>
void ListenerList::dispatch(const Items& items, F&& call) const {
  listener_detail::Dispatching mark(this);
  for (const auto& l : items) call(*l);
}

inline void ListenerList::checkNotDispatching() const {
  for (const ListenerList* list : listener_detail::dispatching) {
    if (list == this) throw ConcurrentModificationError();
  }
}

// Called with `writers_` held.
inline void ListenerList::replace(std::shared_ptr<const Items> next) {
  items_ = std::move(next);
  version_.fetch_add(1, std::memory_order_release);
}

inline void ListenerList::push_back(std::shared_ptr<EventListener> listener) {
  checkNotDispatching();
  std::lock_guard<std::mutex> lock(writers_);
  auto next = std::make_shared<Items>(*items_);
  next->push_back(std::move(listener));
  replace(std::move(next));
}

inline void ListenerList::remove(const std::shared_ptr<EventListener>& listener) {
  checkNotDispatching();
  std::lock_guard<std::mutex> lock(writers_);
  auto next = std::make_shared<Items>(*items_);
  std::erase(*next, listener);
  replace(std::move(next));
}

}  // namespace lumiqo
