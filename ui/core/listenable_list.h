// A list of captured requests that tells its listeners of additions, removals and clearing.
//
// Listeners are told in registration order. Registering or unregistering a listener while the
// list is telling its listeners throws ConcurrentModificationError; the change is not made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

namespace lumiqo::ui {

class ConcurrentModificationError : public std::logic_error {
 public:
  ConcurrentModificationError() : std::logic_error("listeners changed while they were being notified") {}
};

template <typename T>
class ListenerListEvent {
 public:
  virtual ~ListenerListEvent() = default;
  // Once, when registered: the list's current elements.
  virtual void sourceAware(const std::vector<T>& source) { (void)source; }
  virtual void onAdd(const T& item) { (void)item; }
  virtual void onRemove(const T& item) { (void)item; }
  virtual void onClear() {}
  // After a removal by predicate removed at least one element: those elements in their order.
  virtual void onRemoveAll(const std::vector<T>& items) { (void)items; }
};

template <typename T>
class ListenableList {
 public:
  using Listener = ListenerListEvent<T>;

  ListenableList() = default;
  explicit ListenableList(std::vector<T> source) : source_(std::move(source)) {}
  ListenableList(const ListenableList&) = delete;
  ListenableList& operator=(const ListenableList&) = delete;

  const std::vector<T>& source() const { return source_; }
  auto begin() const { return source_.begin(); }
  auto end() const { return source_.end(); }
  std::size_t size() const { return source_.size(); }
  bool isEmpty() const { return source_.empty(); }
  const T& elementAt(std::size_t index) const { return source_.at(index); }
  // The elements for which `test` holds, in order.
  std::vector<T> where(const std::function<bool(const T&)>& test) const {
    std::vector<T> out;
    std::copy_if(source_.begin(), source_.end(), std::back_inserter(out), test);
    return out;
  }

  void add(T item) {
    source_.push_back(item);
    notify([&](Listener& l) { l.onAdd(item); });
  }

  // Removes and returns the element at `index` (std::out_of_range outside the list); listeners
  // hear of it unless the element is absent (a null pointer).
  T removeAt(std::size_t index) {
    if (index >= source_.size()) throw std::out_of_range("index outside the list");
    T item = source_[index];
    source_.erase(source_.begin() + static_cast<std::ptrdiff_t>(index));
    if (present(item)) notify([&](Listener& l) { l.onRemove(item); });
    return item;
  }

  void clear() {
    source_.clear();
    notify([](Listener& l) { l.onClear(); });
  }

  void removeWhere(const std::function<bool(const T&)>& test) {
    std::vector<T> removed;
    std::vector<T> kept;
    for (auto& item : source_) {
      if (test(item))
        removed.push_back(item);
      else
        kept.push_back(item);
    }
    if (removed.empty()) return;
    source_ = std::move(kept);
    notify([&](Listener& l) { l.onRemoveAll(removed); });
  }

  void addListener(Listener* listener) {
    if (notifying_ > 0) throw ConcurrentModificationError();
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
    listener->sourceAware(source_);
    listeners_.push_back(listener);
  }

  void removeListener(Listener* listener) {
    if (notifying_ > 0) throw ConcurrentModificationError();
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
  }

  const std::vector<Listener*>& listeners() const { return listeners_; }

 private:
  static bool present(const T& item) {
    if constexpr (requires { item == nullptr; }) {
      return !(item == nullptr);
    } else {
      return true;
    }
  }

  template <typename F>
  void notify(F&& call) {
    ++notifying_;
    struct Done {
      int& depth;
      ~Done() { --depth; }
    } done{notifying_};
    for (Listener* listener : listeners_) call(*listener);
  }

  std::vector<T> source_;
  std::vector<Listener*> listeners_;
  int notifying_ = 0;
};

}  // namespace lumiqo::ui
