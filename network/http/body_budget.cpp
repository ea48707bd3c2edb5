#include "network/http/body_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "network/http/http_message.h"

namespace lumiqo {

namespace {
std::atomic<std::size_t> held{0};
}  // namespace

BodyShare::~BodyShare() { held.fetch_sub(bytes, std::memory_order_relaxed); }

std::size_t takeBodyShare(HttpMessage& message, std::size_t want) {
  std::size_t now = held.load(std::memory_order_relaxed);
  std::size_t granted = 0;
  do {
    granted = std::min(want, now < kReportBodyBudget ? kReportBodyBudget - now : 0);
    if (granted == 0) return 0;
  } while (!held.compare_exchange_weak(now, now + granted, std::memory_order_relaxed));
  if (!message.bodyShare) message.bodyShare = std::make_shared<BodyShare>();
  message.bodyShare->bytes += granted;
  return granted;
}

std::size_t bodySharesHeld() { return held.load(std::memory_order_relaxed); }

void boundAllocatorCaches() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  });
#endif
}

void settleFreedMemory() {
#if defined(__GLIBC__)
  using Clock = std::chrono::steady_clock;
  static std::atomic<bool> running{false};
  static std::atomic<Clock::rep> next{0};
  const Clock::rep now = Clock::now().time_since_epoch().count();
  if (now < next.load(std::memory_order_relaxed) || running.load(std::memory_order_relaxed)) return;
  constexpr std::size_t kWorthTrimming = 8u << 20;
  if (::mallinfo2().fordblks < kWorthTrimming) return;
  if (running.exchange(true)) return;
  next.store(now + std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(5)).count(),
             std::memory_order_relaxed);
  // It walks the whole heap: never on a connection's loop.
  std::thread([] {
    ::malloc_trim(0);
    running.store(false);
  }).detach();
#endif
}

}  // namespace lumiqo
