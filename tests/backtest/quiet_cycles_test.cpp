#include "backtest/quiet_cycles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <string>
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
constexpr int64_t kPeriod = 1300;

// The scan as the backtest runs it while the path is laid out a little at a
// time: each part holds the points after where the last part stopped, through
// the first after one cycle (as PathAhead gives them), and `more` besides.
int64_t ScanInParts(const std::vector<sim::CsvPoint>& all, double current, const QuietPrices& quiet,
                    size_t more) {
  int64_t from = 0;
  size_t first = 0;
  for (;;) {
    size_t last = first;
    while (last < all.size() && all[last].time <= from + kPeriod) ++last;
    last = std::min(all.size(), last + 1 + more);
    ScanResume resume;
    const auto found =
        FirstLiveCycle(std::span<const sim::CsvPoint>(all).subspan(first, last - first),
                       last == all.size(), current, from, kPeriod, kEnd, quiet, &resume);
    if (found) return *found;
    if (resume.start <= from) {
      ADD_FAILURE() << "the scan stopped without moving on, at " << from;
      return -1;
    }
    from = resume.start;
    current = resume.inForce;
    while (first < all.size() && all[first].time <= from) ++first;  // played
  }
}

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
    for (size_t part : {0, 1, 2}) EXPECT_EQ(ScanInParts(ahead, c.current, quiet, part), c.expected);
  }
}

TEST(FirstLiveCycle, AScanInPartsAnswersAsOneOverTheWholePath) {
  QuietPrices quiet;
  quiet.Add("s", 100);
  quiet.Add("s", 110);
  std::mt19937_64 rng(3);
  for (int round = 0; round < 40; ++round) {
    // A walk that mostly stays within the quiet prices, with calm stretches.
    std::vector<sim::CsvPoint> ahead;
    int64_t t = 0;
    double price = 105;
    for (int i = 0; i < 300; ++i) {
      t += static_cast<int64_t>(rng() % (i % 50 == 0 ? 40000 : 900));
      price = std::clamp(price + static_cast<double>(static_cast<int64_t>(rng() % 201) - 100) / 60,
                         98.0, 112.0);
      ahead.push_back(
          {t, sim::Decimal::FromUnits(std::llround(price * 100) * 1000000), sim::Decimal()});
    }
    const int64_t whole = FirstLiveCycle(ahead, 105, 0, 1300, kEnd, quiet);
    for (size_t part : {0, 1, 7, 64}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", part " + std::to_string(part));
      EXPECT_EQ(ScanInParts(ahead, 105, quiet, part), whole);
    }
  }
}

}  // namespace
}  // namespace backtest
