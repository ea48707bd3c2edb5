#include "platform/js/js_watchdog.h"

#include <algorithm>

#include "platform/js/js_api.h"

namespace lumiqo::js_detail {

std::chrono::nanoseconds cpuClockNow(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Watchdog::Watchdog(JSContext* cx, clockid_t engineClock, std::chrono::milliseconds limit)
    : cx_(cx), clock_(engineClock), period_(periodFor(limit)), thread_([this] { loop(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

std::int64_t Watchdog::periodFor(std::chrono::milliseconds limit) {
  // At most 20 ms apart: a script allocating at full speed gains a few megabytes in that time.
  auto period = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(limit) / 20,
                           std::chrono::nanoseconds(std::chrono::milliseconds(2)),
                           std::chrono::nanoseconds(std::chrono::milliseconds(20)));
  return period.count();
}

void Watchdog::publish(std::uint64_t runId, std::int64_t budget, std::int64_t start) {
  std::uint64_t seq = sequence_.load(std::memory_order_relaxed);
  sequence_.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  runId_.store(runId, std::memory_order_relaxed);
  budget_.store(budget, std::memory_order_relaxed);
  start_.store(start, std::memory_order_relaxed);
  sequence_.store(seq + 2, std::memory_order_release);
}

void Watchdog::check() {
  std::uint64_t before = sequence_.load(std::memory_order_acquire);
  if (before & 1) return;  // being written; look again next time
  std::uint64_t runId = runId_.load(std::memory_order_relaxed);
  std::int64_t budget = budget_.load(std::memory_order_relaxed);
  std::int64_t start = start_.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (sequence_.load(std::memory_order_relaxed) != before || runId == 0) return;
  if (cpuClockNow(clock_).count() - start >= budget && target_.load(std::memory_order_relaxed) != runId) {
    target_.store(runId, std::memory_order_release);
    JS_RequestInterruptCallback(cx_);
  } else if (memoryChecks_.load(std::memory_order_relaxed)) {
    // The engine's thread weighs its memory at the interrupt.
    JS_RequestInterruptCallback(cx_);
  }
}

void Watchdog::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    cv_.wait_for(lock, std::chrono::nanoseconds(period_.load(std::memory_order_relaxed)), [&] { return stopping_; });
    if (!stopping_) check();
  }
}

}  // namespace lumiqo::js_detail
