// Runs an operation with a time limit. asio's `||` keeps racing when an operation fails (it
// waits for one to succeed), so failures are carried out of the race as values and rethrown.
#pragma once

#include <chrono>
#include <exception>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumiqo {

namespace timeout_detail {
// A plain struct, not a variant: asio's `||` would flatten a variant into its own result.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
asio::awaitable<Outcome<T>> guarded(asio::awaitable<T> work) {
  Outcome<T> out;
  try {
    out.value.emplace(co_await std::move(work));
  } catch (...) {
    out.failure = std::current_exception();
  }
  co_return out;
}
inline asio::awaitable<std::exception_ptr> guardedVoid(asio::awaitable<void> work) {
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failure;
}
}  // namespace timeout_detail

// The operation's value, or nothing when `limit` passed first (the operation is then cancelled).
// A failure of the operation reaches the caller at once.
template <typename T>
asio::awaitable<std::optional<T>> withTimeout(asio::awaitable<T> work, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  std::error_code ec;
  auto race = timeout_detail::guarded(std::move(work));
  auto result = co_await (std::move(race) || timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  if (result.index() == 1) co_return std::nullopt;
  auto& outcome = std::get<0>(result);
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(outcome.value);
}

// True when the operation finished within `limit`; its failure reaches the caller at once.
inline asio::awaitable<bool> withTimeout(asio::awaitable<void> work, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  std::error_code ec;
  auto race = timeout_detail::guardedVoid(std::move(work));
  auto result = co_await (std::move(race) || timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
  if (result.index() == 1) co_return false;
  if (auto failure = std::get<0>(result)) std::rethrow_exception(failure);
  co_return true;
}

}  // namespace lumiqo
