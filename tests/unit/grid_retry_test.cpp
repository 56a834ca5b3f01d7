/*
 * Pins the delay schedule between retries and checks, through the sleeps a test clock records,
 * that the retry loops follow it.
 */
#include <gtest/gtest.h>

#include "grid/retry.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::TestRig;

TEST(Backoff, FreeTriesThenDoublingUpToTenSeconds) {
  const int64_t expected[] = {0, 0, 100, 200, 400, 800, 1600, 3200, 6400, 10000, 10000};
  for (int n = 1; n <= 11; ++n)
    EXPECT_EQ(Backoff::DelayAfter(n), expected[n - 1]) << "failure " << n;
  // Far past the cap, the doubling must not overflow.
  EXPECT_EQ(Backoff::DelayAfter(1000), 10000);
}

TEST(RepeatUntil, WaitsOnlyAfterThreeFailuresAndReturnsTheGoodResult) {
  TestRig rig;
  int calls = 0;
  // Results 1 to 5 are rejected: the first two repeat at once, the next three wait 100, 200 and
  // 400 ms.
  const int result = RepeatUntil(
      rig.bot, [&] { return ++calls; }, [](int r) { return r == 6; });
  EXPECT_EQ(result, 6);
  EXPECT_EQ(rig.clock.sleeps, (std::vector<int64_t>{100, 200, 400}));
}

TEST(RepeatUntil, SuccessAtOnceNeverSleeps) {
  TestRig rig;
  int calls = 0;
  RepeatUntilOk(rig.bot, [&] { return ++calls > 0; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(rig.clock.sleeps.empty());
}

}  // namespace
}  // namespace vantrel
