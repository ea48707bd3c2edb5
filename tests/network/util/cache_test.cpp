#include "network/util/cache.h"

#include <gtest/gtest.h>

using namespace lumiqo;
using namespace std::chrono_literals;

TEST(LruCache, EvictsTheOldestStoreAndHitsDoNotRefresh) {
  LruCache<int, int> c(64);
  for (int i = 1; i <= 65; ++i) c.set(i, i);
  EXPECT_EQ(c.size(), 64u);
  EXPECT_EQ(c.get(1), nullptr);
  int computed = 0;
  EXPECT_EQ(c.pubIfAbsent(2,
                          [&] {
                            ++computed;
                            return -1;
                          }),
            2);  // hit: no refresh
  EXPECT_EQ(computed, 0);
  c.set(66, 66);
  EXPECT_EQ(c.get(2), nullptr);
  EXPECT_NE(c.get(3), nullptr);
}

TEST(LruCache, SetOfPresentKeyMovesItToNewest) {
  LruCache<int, int> c(3);
  c.set(1, 1);
  c.set(2, 2);
  c.set(3, 3);
  c.set(1, 10);
  EXPECT_EQ(c.size(), 3u);
  c.set(4, 4);
  EXPECT_EQ(c.get(2), nullptr);
  EXPECT_EQ(*c.get(1), 10);
}

TEST(LruCache, FailedComputeStoresNothing) {
  LruCache<int, int> c(3);
  EXPECT_THROW(c.pubIfAbsent(1, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(c.size(), 0u);
}

TEST(ExpiringCache, LifetimeCountsFromTheLastSet) {
  auto t = ExpiringCache<std::string, int>::Clock::time_point{};
  ExpiringCache<std::string, int> c(300s, [&] { return t; });
  c.set("a", 1);
  t += 200s;
  c.set("a", 2);
  t += 200s;  // 400 s
  EXPECT_EQ(c.get("a"), 2);
  t += 100s;  // 500 s
  EXPECT_EQ(c.get("a"), std::nullopt);

  c.set("b", 1);
  t += 299s;
  EXPECT_EQ(c.get("b"), 1);  // reading does not extend
  t += 1s;
  EXPECT_EQ(c.get("b"), std::nullopt);
  c.remove("never");  // no effect
  EXPECT_EQ(c.size(), 0u);
}
