// Stops a run that spends too long in script code. The loop thread cannot notice by itself
// while a script spins, so this thread looks at the CPU time of the current stretch of script
// execution a few times per limit and asks the engine to interrupt when the run's budget is
// spent. The engine thread only publishes each stretch (a sequence-locked record of atomics);
// it never waits for or wakes this thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <time.h>

struct JSContext;

namespace lumiqo::js_detail {

// The time of a CPU clock (a thread's or CLOCK_THREAD_CPUTIME_ID).
std::chrono::nanoseconds cpuClockNow(clockid_t clock);

class Watchdog {
 public:
  Watchdog(JSContext* cx, clockid_t engineClock, std::chrono::milliseconds limit);
  ~Watchdog();

  void setLimit(std::chrono::milliseconds limit) { period_.store(periodFor(limit), std::memory_order_relaxed); }
  // While a stretch runs, interrupt it at every period so that its memory is weighed.
  void setMemoryChecks(bool on) { memoryChecks_.store(on, std::memory_order_relaxed); }

  // Engine thread: a stretch of run `runId` starts with `budget` CPU time left.
  void begin(std::uint64_t runId, std::chrono::nanoseconds budget, std::chrono::nanoseconds cpuStart) {
    publish(runId, budget.count(), cpuStart.count());
  }
  void end() { publish(0, 0, 0); }

  // The run the engine was asked to interrupt (0: none).
  std::uint64_t target() const { return target_.load(std::memory_order_acquire); }

 private:
  static std::int64_t periodFor(std::chrono::milliseconds limit);
  void publish(std::uint64_t runId, std::int64_t budget, std::int64_t start);
  void check();
  void loop();

  JSContext* cx_;
  clockid_t clock_;
  std::atomic<std::int64_t> period_;
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> runId_{0};
  std::atomic<std::int64_t> budget_{0};
  std::atomic<std::int64_t> start_{0};
  std::atomic<std::uint64_t> target_{0};
  std::atomic<bool> memoryChecks_{false};
  std::mutex mutex_;  // only for waking the thread when it stops
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumiqo::js_detail
