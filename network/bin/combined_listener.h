// Fans one report out to every listener of a server, in list order.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "network/bin/listener.h"

namespace lumiqo {

using ListenerList = std::vector<std::shared_ptr<EventListener>>;

// A listener list changed while a report was being dispatched over it.
class ConcurrentModificationError : public std::logic_error {
 public:
  ConcurrentModificationError() : std::logic_error("Concurrent modification during iteration: listeners changed") {}
};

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
    const ListenerList& list = *listeners_;
    const std::size_t length = list.size();
    for (std::size_t i = 0; i < length; ++i) {
      if (list.size() != length) throw ConcurrentModificationError();
      std::shared_ptr<EventListener> l = list[i];  // kept alive even if the list drops it
      call(*l);
    }
    if (list.size() != length) throw ConcurrentModificationError();
  }

  std::shared_ptr<ListenerList> listeners_;
};

}  // namespace lumiqo
