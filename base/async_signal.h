// A wake-up signal for coroutines on one executor: wait() suspends until notify() is called or a
// time-out passes. asio has no condition variable; each waiter parks on a timer of its own that
// notify() cancels.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumiqo {

class AsyncSignal {
 public:
  AsyncSignal() = default;
  AsyncSignal(const AsyncSignal&) = delete;
  AsyncSignal& operator=(const AsyncSignal&) = delete;

  // Wakes every current waiter.
  void notify() {
    auto waiting = std::move(waiters_);
    waiters_.clear();
    for (auto* t : waiting) t->cancel();
  }

  // True when woken by notify(), false when the time-out passed first.
  asio::awaitable<bool> wait(std::chrono::steady_clock::duration timeout = std::chrono::hours(24)) {
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    waiters_.push_back(&timer);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto it = std::find(waiters_.begin(), waiters_.end(), &timer);
    if (it != waiters_.end()) waiters_.erase(it);
    co_return ec == asio::error::operation_aborted;
  }

 private:
  std::vector<asio::steady_timer*> waiters_;
};

}  // namespace lumiqo
