#include "base/worker_pool.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "support/loop.h"

using namespace lumiqo;

TEST(WorkerPool, RunsOffTheLoopAndResumesOnIt) {
  TestLoop loop;
  const auto loopThread = std::this_thread::get_id();
  auto [workerThread, resumedOn, value] =
      loop.run([&]() -> asio::awaitable<std::tuple<std::thread::id, std::thread::id, std::unique_ptr<int>>> {
        std::thread::id worker;
        auto v = co_await runOnWorker([&worker] {
          worker = std::this_thread::get_id();
          return std::make_unique<int>(7);  // move-only results are fine
        });
        co_return std::make_tuple(worker, std::this_thread::get_id(), std::move(v));
      }());
  EXPECT_NE(workerThread, loopThread);
  EXPECT_EQ(resumedOn, loopThread);
  EXPECT_EQ(*value, 7);
}

TEST(WorkerPool, FunctionsThatOwnDataAreMovedAndFreedOnce) {
  TestLoop loop;
  WorkerPool pool(1);
  const std::string text(100, 'x');  // large enough to live on the heap
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(loop.run(pool.run([text] { return text.size(); })), 100u);
    auto copy = std::make_shared<std::string>(text);
    loop.run(pool.run([copy] { copy->push_back('!'); }));
    EXPECT_EQ(copy->size(), 101u);
  }
}

TEST(WorkerPool, ExceptionsReachTheCaller) {
  TestLoop loop;
  bool voidRan = false;
  auto caught = loop.run([&]() -> asio::awaitable<std::string> {
    co_await runOnWorker([&] { voidRan = true; });
    try {
      co_await runOnWorker([]() -> int { throw std::runtime_error("worker failed"); });
    } catch (const std::runtime_error& e) {
      co_return std::string(e.what());
    }
    co_return std::string("no exception");
  }());
  EXPECT_TRUE(voidRan);
  EXPECT_EQ(caught, "worker failed");
}

TEST(WorkerPool, TheLoopKeepsServingWhileAJobRuns) {
  asio::io_context io;
  std::promise<void> released;
  auto releasedFuture = released.get_future();
  // The job finishes only once the loop has run a handler queued after the awaiting coroutine.
  auto sawRelease = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<bool> {
        co_return co_await runOnWorker(
            [&] { return releasedFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready; });
      },
      asio::use_future);
  asio::post(io, [&] { released.set_value(); });
  io.run();
  EXPECT_TRUE(sawRelease.get());
}
