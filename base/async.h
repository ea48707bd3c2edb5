// Helpers for the engine's coroutines: awaiting a step and keeping its failure as a value, and
// starting work without waiting for it.
//
// A coroutine may not co_await inside a catch block, so a failure that must be handled by
// awaiting something (closing a channel, reporting it) is first captured:
//
//   auto outcome = co_await attempt(forward(ctx, channel, request));
//   if (outcome.failure) co_await exceptionCaught(ctx, channel, outcome.failure);
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace lumiqo {

// What an awaited step ended with: its value, or the failure it threw.
template <typename T>
struct Attempt {
  std::optional<T> value;
  std::exception_ptr failure;
  explicit operator bool() const { return !failure; }
};

template <>
struct Attempt<void> {
  std::exception_ptr failure;
  explicit operator bool() const { return !failure; }
};

// Awaits `work` and gives its value or its failure; never throws what `work` throws.
template <typename T>
asio::awaitable<Attempt<T>> attempt(asio::awaitable<T> work) {
  Attempt<T> out;
  try {
    out.value.emplace(co_await std::move(work));
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

inline asio::awaitable<Attempt<void>> attempt(asio::awaitable<void> work) {
  Attempt<void> out;
  try {
    co_await std::move(work);
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}

// Runs a coroutine without waiting for it; a failure is logged with `what`, never lost.
void spawnLogged(const asio::any_io_executor& ex, asio::awaitable<void> work, const char* what);

// The text of an exception for logs and reports.
std::string errorText(std::exception_ptr error);

}  // namespace lumiqo
