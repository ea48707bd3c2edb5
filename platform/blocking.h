// Runs blocking work (a child process, a scan of /proc) on a small thread pool and resumes the awaiting
// coroutine on its executor with the result, so the engine loop is never held up by it.
#pragma once

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace lumiqo::platform {

namespace blocking_detail {
// Threads that wait for the system (child processes, /proc); made once, not per call.
inline asio::thread_pool& blockingPool() {
  static asio::thread_pool pool(4);
  return pool;
}

template <typename F>
using Result = std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, std::monostate, std::invoke_result_t<F&>>;

struct Initiation {
  template <typename Handler, typename F>
  void operator()(Handler&& handler, F&& work) const {
    // The tracked executor keeps the loop alive until the result is back.
    auto tracked = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(blockingPool(),
               [handler = std::forward<Handler>(handler), work = std::forward<F>(work), tracked]() mutable {
                 std::exception_ptr error;
                 Result<std::decay_t<F>> value{};
                 try {
                   if constexpr (std::is_void_v<std::invoke_result_t<std::decay_t<F>&>>) {
                     work();
                   } else {
                     value = work();
                   }
                 } catch (...) {
                   error = std::current_exception();
                 }
                 // The result carries the tracked executor to the loop's thread and lets go of it there: a
                 // pool thread that still held it after handing the result over could outlive the loop.
                 auto target = asio::prefer(tracked, asio::execution::outstanding_work.untracked);
                 asio::post(target, [handler = std::move(handler), error, value = std::move(value),
                                     tracked = std::move(tracked)]() mutable {
                   auto keep = std::move(tracked);
                   std::move(handler)(error, std::move(value));
                 });
               });
  }
};
}  // namespace blocking_detail

// Awaitable result of work(); a void work gives std::monostate. Inside a coroutine, make the work a
// named local and move it in: GCC 12 corrupts lambdas and braced aggregates that are created as
// temporaries within a co_await expression.
template <typename F>
asio::awaitable<blocking_detail::Result<F>> runBlocking(F work) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, blocking_detail::Result<F>)>(
      blocking_detail::Initiation{}, asio::use_awaitable, std::move(work));
}

}  // namespace lumiqo::platform
