#include "platform/os.h"

#include <sched.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace lumiqo::platform;

namespace {

// Pins the calling thread to the first `count` cores it may run on, and back when it goes.
class PinnedTo {
 public:
  explicit PinnedTo(int count) {
    CPU_ZERO(&saved_);
    EXPECT_EQ(::sched_getaffinity(0, sizeof saved_, &saved_), 0);
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &narrow);
        ++taken;
      }
    }
    EXPECT_EQ(::sched_setaffinity(0, sizeof narrow, &narrow), 0);
  }
  ~PinnedTo() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  PinnedTo(const PinnedTo&) = delete;
  PinnedTo& operator=(const PinnedTo&) = delete;

 private:
  cpu_set_t saved_;
};

TEST(UsableCores, FollowsTheAffinityNotTheMachine) {
  const unsigned all = usableCores();
  ASSERT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
  for (int count : {1, 2, 3}) {
    if (static_cast<unsigned>(count) > all) continue;
    PinnedTo pinned(count);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(count)) << "pinned to " << count;
  }
  EXPECT_EQ(usableCores(), all) << "the affinity is back";
}

}  // namespace
