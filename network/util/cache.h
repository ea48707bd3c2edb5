// Two small key-value caches.
//
// LruCache keeps at most `capacity` entries and evicts the one stored longest ago; a hit does not
// refresh an entry, only set() does.
// ExpiringCache forgets an entry a fixed time after it was last stored. Expiry is checked against
// an injectable clock when the cache is used, so no timers are needed and tests control time. It
// hands out copies and guards itself, so threads may share one.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace lumiqo {

template <typename K, typename V, typename Hash = std::hash<K>>
class LruCache {
 public:
  explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

  template <typename Compute>
  const V& pubIfAbsent(const K& key, Compute&& compute) {
    auto it = index_.find(key);
    if (it != index_.end()) return it->second->second;
    V value = compute();
    set(key, std::move(value));
    return index_.find(key)->second->second;
  }

  void set(const K& key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    } else if (order_.size() >= capacity_ && !order_.empty()) {
      index_.erase(order_.front().first);
      order_.pop_front();
    }
    order_.emplace_back(key, std::move(value));
    index_[key] = std::prev(order_.end());
  }

  const V* get(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }

  std::size_t size() const { return order_.size(); }
  std::size_t capacity() const { return capacity_; }
  void clear() {
    index_.clear();
    order_.clear();
  }

 private:
  std::size_t capacity_;
  std::list<std::pair<K, V>> order_;  // oldest first
  std::unordered_map<K, typename std::list<std::pair<K, V>>::iterator, Hash> index_;
};

template <typename K, typename V, typename Hash = std::hash<K>>
class ExpiringCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit ExpiringCache(Clock::duration lifetime = std::chrono::seconds(300), Now now = &Clock::now)
      : lifetime_(lifetime), now_(std::move(now)) {}
  ExpiringCache(ExpiringCache&& other) noexcept { *this = std::move(other); }
  ExpiringCache& operator=(ExpiringCache&& other) noexcept {
    if (this == &other) return *this;
    std::scoped_lock lock(mutex_, other.mutex_);
    lifetime_ = other.lifetime_;
    now_ = std::move(other.now_);
    order_ = std::move(other.order_);
    index_ = std::move(other.index_);
    return *this;
  }

  void set(const K& key, V value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto t = now_();
    prune(t);
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_back(Entry{key, std::move(value), t + lifetime_});
    index_[key] = std::prev(order_.end());
  }

  std::optional<V> get(const K& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    prune(now_());
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second->value;
  }

  void remove(const K& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    prune(now_());
    return order_.size();
  }

 private:
  struct Entry {
    K key;
    V value;
    Clock::time_point expires;
  };

  // Entries are kept in the order of their last store, so the expired ones are at the front.
  void prune(Clock::time_point t) {
    while (!order_.empty() && order_.front().expires <= t) {
      index_.erase(order_.front().key);
      order_.pop_front();
    }
  }

  std::mutex mutex_;
  Clock::duration lifetime_{};
  Now now_;
  std::list<Entry> order_;
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace lumiqo
