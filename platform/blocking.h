// Runs blocking work (a child process, a scan of /proc) on its own thread and resumes the calling
// coroutine on its executor with the result, so the engine loop is never held up by it.
#pragma once

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace lumiqo::platform {

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> runBlocking(F work) {
  using R = std::invoke_result_t<F&>;
  using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [executor, work = std::move(work)](auto handler) mutable {
    // The tracked executor keeps the loop alive until the result is back.
    auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
    std::thread([work = std::move(work), handler = std::move(handler), tracked]() mutable {
      std::exception_ptr error;
      Result value{};
      try {
        if constexpr (std::is_void_v<R>) {
          work();
        } else {
          value = work();
        }
      } catch (...) {
        error = std::current_exception();
      }
      asio::post(tracked, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    }).detach();
  };
  Result r = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Result)>(
      std::move(initiate), asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(r);
}

}  // namespace lumiqo::platform
