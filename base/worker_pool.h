// A small shared pool of worker threads for CPU-heavy work that would stall the engine loop
// (RSA key generation, very large decompression).
//
//   RsaKeyPair pair = co_await runOnWorker([] { return CryptoUtils::generateRSAKeyPair(); });
//
// The function runs on a pool thread; the awaiting coroutine resumes on its own executor with
// the result, or with the exception the function threw. The function must not touch engine
// objects (they belong to the loop's thread): give it copies and return a value. The caller's
// io_context must keep running (or at least exist) until the job has finished.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/prefer.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace lumiqo {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // waits for running jobs; queued ones are dropped
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process's general pool: the one its owner installed (the engine), else a pool of two
  // threads started on first use.
  static WorkerPool& shared();
  // The pool for TLS handshakes with clients (the private-key operation of each new connection):
  // the installed one, else about half the machine's cores, so many connections can be set up at once.
  static WorkerPool& handshakes();
  // Makes these the process's pools (nullptr: the defaults again). The owner keeps them alive
  // until it installs others.
  static void install(WorkerPool* general, WorkerPool* handshakes);
  // Sets up OpenSSL for work on pool threads (once per process).
  static void prepareOpenSsl();

  asio::thread_pool& pool() { return pool_; }
  // Jobs handed to run() whose result has not reached their caller yet.
  std::size_t pending() const { return pending_.load(); }

  // Runs `fn` on a pool thread and resumes the caller on its executor with the result.
  template <typename F>
  asio::awaitable<std::invoke_result_t<F>> run(F fn);

 private:
  // Counts a job as done once its result has been handed to the caller (also when that throws).
  struct Done {
    std::atomic<std::size_t>& count;
    ~Done() { --count; }
  };

  asio::thread_pool pool_;
  std::atomic<std::size_t> pending_{0};
};

template <typename F>
asio::awaitable<std::invoke_result_t<F>> WorkerPool::run(F fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [this](auto handler, F fn) mutable {
          // A tracked executor keeps the caller's io_context from running out of work meanwhile.
          auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          ++pending_;
          asio::post(pool_, [this, fn = std::move(fn), handler = std::move(handler), ex = std::move(ex)]() mutable {
            std::exception_ptr error;
            try {
              fn();
            } catch (...) {
              error = std::current_exception();
            }
            asio::post(ex, [this, handler = std::move(handler), error]() mutable {
              Done done{pending_};
              std::move(handler)(error);
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  } else {
    std::optional<R> result =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
            [this](auto handler, F fn) mutable {
              // A tracked executor keeps the caller's io_context from running out of work meanwhile.
              auto ex = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
              ++pending_;
              asio::post(pool_, [this, fn = std::move(fn), handler = std::move(handler), ex = std::move(ex)]() mutable {
                std::exception_ptr error;
                std::optional<R> value;
                try {
                  value.emplace(fn());
                } catch (...) {
                  error = std::current_exception();
                }
                asio::post(ex, [this, handler = std::move(handler), error, value = std::move(value)]() mutable {
                  Done done{pending_};
                  std::move(handler)(error, std::move(value));
                });
              });
            },
            asio::use_awaitable, std::move(fn));
    co_return std::move(*result);
  }
}

// Runs `fn` on the shared pool (see WorkerPool::run).
template <typename F>
asio::awaitable<std::invoke_result_t<F>> runOnWorker(F fn) {
  return WorkerPool::shared().run(std::move(fn));
}

}  // namespace lumiqo
