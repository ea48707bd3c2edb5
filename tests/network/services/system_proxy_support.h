// What the system-proxy tests share: a call run to its end on a loop of its own.
#pragma once

#include <type_traits>

#include <asio/awaitable.hpp>

#include "support/loop.h"

namespace lumiqo::system_proxy_test {

// Runs the call and then everything it started without waiting for.
template <typename T>
T settle(asio::awaitable<T> work) {
  TestLoop loop;
  auto drain = [&] {
    loop.io.restart();
    loop.io.run();
  };
  if constexpr (std::is_void_v<T>) {
    loop.run(std::move(work));
    drain();
  } else {
    T result = loop.run(std::move(work));
    drain();
    return result;
  }
}

}  // namespace lumiqo::system_proxy_test
