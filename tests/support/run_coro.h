// Runs one coroutine on a test's io_context until it completes, and hands back its value or
// rethrows its failure. Other work on the context (servers, timers) runs meanwhile.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

template <typename T>
T runCoro(asio::io_context& io, asio::awaitable<T> work) {
  std::optional<T> result;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
    done = true;
  });
  auto guard = asio::make_work_guard(io);
  io.restart();
  while (!done) io.run_one();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void runCoro(asio::io_context& io, asio::awaitable<void> work) {
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  auto guard = asio::make_work_guard(io);
  io.restart();
  while (!done) io.run_one();
  if (error) std::rethrow_exception(error);
}
