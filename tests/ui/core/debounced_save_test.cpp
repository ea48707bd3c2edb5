// DebouncedSave on a hand-turned clock: a burst of changes is one save, a save taken by its
// owner is not run again by the delay, and a save still waiting dies with its owner.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ui/core/scheduler.h"

namespace lumiqo::ui {
namespace {

using std::chrono::milliseconds;

// One step of a case: at `at` (ms from the start), schedule and/or take the pending save, then
// check how many saves have run so far and whether one is pending.
struct Step {
  int at;
  bool schedule = false;
  bool take = false;
  bool expectTaken = false;
  int savesAfter = 0;
  bool pendingAfter = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(DebouncedSave, ABurstIsOneSaveAndATakenSaveIsNotRunTwice) {
  const Case cases[] = {
      {"changes within the delay join the first one's save",
       {{0, true, false, false, 0, true},
        {400, true, false, false, 0, true},
        {999, true, false, false, 0, true},
        {1000, false, false, false, 1, false},
        {5000, false, false, false, 1, false}}},
      {"a change after a save starts a save of its own",
       {{0, true, false, false, 0, true},
        {1000, false, false, false, 1, false},
        {1200, true, false, false, 1, true},
        {2199, false, false, false, 1, true},
        {2200, false, false, false, 2, false}}},
      {"the owner takes the waiting save: the delay does not run it",
       {{0, true, false, false, 0, true}, {300, false, true, true, 0, false}, {5000, false, false, false, 0, false}}},
      {"nothing waiting: nothing to take", {{0, false, true, false, 0, false}, {5000, false, false, false, 0, false}}},
      {"a change after a taken save waits its own full delay",
       {{0, true, false, false, 0, true},
        {800, false, true, true, 0, false},
        {900, true, false, false, 0, true},
        {1000, false, false, false, 0, true},
        {1900, false, false, false, 1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualScheduler clock;
    int saves = 0;
    DebouncedSave save(clock, milliseconds(1000), [&saves] { ++saves; });
    for (const Step& step : c.steps) {
      clock.advance(milliseconds(step.at) - clock.now());
      if (step.schedule) save.schedule();
      if (step.take) EXPECT_EQ(save.takePending(), step.expectTaken) << "at " << step.at;
      EXPECT_EQ(saves, step.savesAfter) << "at " << step.at;
      EXPECT_EQ(save.pending(), step.pendingAfter) << "at " << step.at;
    }
  }
}

TEST(DebouncedSave, ASaveStillWaitingDiesWithItsOwner) {
  ManualScheduler clock;
  int saves = 0;
  auto save = std::make_unique<DebouncedSave>(clock, milliseconds(1000), [&saves] { ++saves; });
  save->schedule();
  save.reset();
  EXPECT_EQ(clock.pending(), 1u);
  clock.advance(milliseconds(2000));
  EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace lumiqo::ui
