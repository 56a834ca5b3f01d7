#include "backtest/quiet_cycles.h"

#include <gtest/gtest.h>

#include <vector>

namespace backtest {
namespace {

std::vector<sim::CsvPoint> Points(const std::vector<std::pair<int64_t, const char*>>& points) {
  std::vector<sim::CsvPoint> out;
  for (const auto& [time, price] : points) {
    out.push_back(sim::CsvPoint{time, *sim::Decimal::Parse(price), sim::Decimal()});
  }
  return out;
}

TEST(QuietPrices, SpanGrowsWithinOneStateAndStartsAfreshOnAnother) {
  QuietPrices quiet;
  EXPECT_FALSE(quiet.Covers(100));
  quiet.Add("a", 100);
  quiet.Add("a", 104);
  quiet.Add("a", 98);
  EXPECT_TRUE(quiet.Covers(98));
  EXPECT_TRUE(quiet.Covers(101.5));
  EXPECT_TRUE(quiet.Covers(104));
  EXPECT_FALSE(quiet.Covers(104.01));
  EXPECT_FALSE(quiet.Covers(97.99));
  EXPECT_EQ(quiet.HighestWith("a", 103), 104);
  EXPECT_EQ(quiet.HighestWith("b", 103), 103);

  quiet.Add("b", 102);  // another state: what was seen before says nothing
  EXPECT_FALSE(quiet.Covers(100));
  EXPECT_TRUE(quiet.Covers(102));
  quiet.Reset();
  EXPECT_FALSE(quiet.Covers(102));
}

// Cycles of 1300 ms from t = 0; quiet prices 100..110.
constexpr int64_t kEnd = 100000000;

TEST(FirstLiveCycle, StopsAtTheFirstCycleWhoseSpanLeavesTheQuietPrices) {
  QuietPrices quiet;
  quiet.Add("s", 100);
  quiet.Add("s", 110);
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, const char*>> ahead;
    double current;
    int64_t expected;
  };
  const std::vector<Case> cases = {
      {"the price never moves again", {}, 105, kEnd},
      {"already outside now", {}, 111, 0},
      {"moves within, never out", {{500, "101"}, {9000, "109"}, {60000, "100"}}, 105, kEnd},
      // [3900, 5200] is the first span to hold 4000.
      {"leaves at 4000", {{1000, "104"}, {4000, "111"}}, 105, 3900},
      // A point exactly at a span's end belongs to that span too.
      {"leaves at a span's end", {{3900, "99"}}, 105, 2600},
      {"a point before now counts from the first cycle", {{-10, "120"}}, 105, 0},
      // Far ahead: the cycles before it are jumped over, not walked.
      {"leaves after a long calm", {{50000000, "90"}}, 105, 49999300},
      {"returns inside before the span ends", {{13000, "112"}, {13100, "105"}}, 105, 11700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ahead = Points(c.ahead);
    EXPECT_EQ(FirstLiveCycle(ahead, c.current, 0, 1300, kEnd, quiet), c.expected);
  }
}

}  // namespace
}  // namespace backtest
