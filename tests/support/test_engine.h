// A running Engine over a throw-away folder, for tests that need the engine's own objects. Test
// coroutines run on the engine's loop through run(), which waits for them with a time limit.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include "network/engine.h"
#include "support/temp_dir.h"

class TestEngine {
 public:
  TestEngine() : engine(lumiqo::EngineOptions{dir / "settings", dir / "support"}) { engine.start(); }
  ~TestEngine() { engine.stop(); }

  asio::any_io_executor executor() { return engine.executor(); }

  // Runs `work` on the loop to completion (or until `limit`), rethrowing its failure.
  template <typename T>
  T run(asio::awaitable<T> work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto holder = std::make_shared<asio::awaitable<T>>(std::move(work));
    auto future = engine.post([holder]() -> asio::awaitable<T> { co_return co_await std::move(*holder); });
    if (future.wait_for(limit) != std::future_status::ready)
      throw std::runtime_error("test coroutine did not finish in time");
    return future.get();
  }
  void run(asio::awaitable<void> work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto holder = std::make_shared<asio::awaitable<void>>(std::move(work));
    auto future = engine.post([holder]() -> asio::awaitable<void> { co_await std::move(*holder); });
    if (future.wait_for(limit) != std::future_status::ready)
      throw std::runtime_error("test coroutine did not finish in time");
    future.get();
  }
  // Runs a plain function on the loop and gives its value.
  template <typename F>
  auto call(F fn) {
    return engine.post(std::move(fn)).get();
  }

  TempDir dir;
  lumiqo::Engine engine;
};
