// Runs coroutines on a private io_context for engine tests.
#pragma once

#include <chrono>
#include <exception>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <gtest/gtest.h>

class TestLoop {
 public:
  asio::io_context io;

  // Runs `work` to completion (or until `limit`), rethrowing its failure.
  template <typename T>
  T run(asio::awaitable<T> work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
      failure = e;
      if (!e) value.emplace(std::move(v));
      done = true;
    });
    drive(done, limit);
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }

  void run(asio::awaitable<void> work, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    drive(done, limit);
    if (failure) std::rethrow_exception(failure);
  }

 private:
  void drive(bool& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    io.restart();
    while (!done && std::chrono::steady_clock::now() < deadline) {
      io.run_for(std::chrono::milliseconds(20));
      io.restart();
    }
    if (!done) throw std::runtime_error("test coroutine did not finish in time");
  }
};
