// A mutable holder of one value shared by several users, and a plain pair of two values.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace lumiqo {

template <typename T>
class ValueWrap {
 public:
  ValueWrap() = default;
  static std::shared_ptr<ValueWrap> of(T value) {
    auto w = std::make_shared<ValueWrap>();
    w->value = std::move(value);
    return w;
  }
  std::optional<T> value;
};

template <typename K, typename V>
struct Pair {
  K key;
  V value;
};

}  // namespace lumiqo
