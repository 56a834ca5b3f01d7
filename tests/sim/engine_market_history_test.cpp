// Candles from before the start: a market that was listed long before the
// simulator came up.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "engine_fixture.h"
#include "rest/market_json.h"

namespace sim::testing {
namespace {

constexpr int64_t kMinute = 60000;
constexpr int64_t kDay = 24 * 60 * kMinute;

// Keeps the default symbols and account and swaps in the given path. The path is taken by value,
// so a test may change its own copy later without touching engines already built.
EngineConfig WithPath(PathConfig path) {
  EngineConfig config = DefaultConfig("k", "s");
  config.path = path;
  return config;
}

// These tests build their own engines and have no now_, so the time is passed in. A failure yields
// an empty array, which the size checks of the callers then catch.
Json Klines(Engine& engine, const char* interval, std::optional<int> limit, int64_t now,
            std::optional<int64_t> startTime = std::nullopt) {
  auto klines = KlinesJson(engine, "BTCUSDT", interval, startTime, std::nullopt, limit, now);
  EXPECT_TRUE(klines.ok()) << interval;
  return klines.ok() ? *klines : Json::array();
}

double Close(const Json& kline) {
  return std::stod(kline[4].get<std::string>());
}

// Standard deviation of the log changes between consecutive closes.
double CloseVolatility(const Json& klines, size_t count) {
  // count closes give count - 1 changes, and the sum of squares is divided by one less again, so
  // at least three closes are needed. count must not exceed the number of candles.
  std::vector<double> changes;
  for (size_t i = 1; i < count; ++i)
    changes.push_back(std::log(Close(klines[i]) / Close(klines[i - 1])));
  double mean = 0, square = 0;
  for (double c : changes) mean += c / static_cast<double>(changes.size());
  for (double c : changes) square += (c - mean) * (c - mean);
  return std::sqrt(square / static_cast<double>(changes.size() - 1));
}

TEST(MarketHistoryTest, AManualMarketIsFlatBeforeTheStart) {
  const int64_t start = EngineTest::kStart;  // Tuesday 2023-11-14 22:13:20 UTC
  struct Case {
    int64_t historyDays;
    const char* interval;
    std::optional<int> limit;
    size_t count;
  } cases[] = {
      {1000, "1m", std::nullopt, 500},  // the exchange's default limit
      {1000, "5m", 15, 15},             // the bot's RSI gate
      {1000, "1d", 1000, 1000},
      {1, "1h", 1000, 25},  // 22:00 yesterday .. 22:00 today
      {0, "1m", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " over " + std::to_string(c.historyDays) + " days");
    PathConfig path;
    path.historyDays = c.historyDays;
    // The engine is asked one millisecond after its start, so the newest candle is the one holding
    // the start. With one day of history, 22:13 yesterday to 22:13 today touches 25 hourly
    // candles.
    Engine engine(WithPath(path), start);
    Json klines = Klines(engine, c.interval, c.limit, start + 1);
    ASSERT_EQ(klines.size(), c.count);
    for (size_t i = 0; i < klines.size(); ++i) {
      EXPECT_EQ(klines[i][4], "30000.00000000") << i;
      EXPECT_EQ(klines[i][5], "0.00000000") << i;
      EXPECT_EQ(klines[i][8], 0) << i;
      if (i > 0) {
        // Each candle opens one millisecond after the previous one closes, so there is neither a
        // gap nor an overlap.
        EXPECT_EQ(klines[i][0], klines[i - 1][6].get<int64_t>() + 1) << i;
      }
    }
    EXPECT_LE(klines.back()[0].get<int64_t>(), start);
    EXPECT_GT(klines.back()[6].get<int64_t>(), start);
  }
  // The oldest candle is the day the history begins.
  Engine engine(DefaultConfig("k", "s"), start);
  // A start time of 0 lies long before the history, so the answer begins at the oldest candle
  // there is. DefaultConfig gives 1000 days, and the first open is rounded down to midnight UTC.
  Json oldest = Klines(engine, "1d", 2, start + 1, 0);
  ASSERT_EQ(oldest.size(), 2u);
  const int64_t firstDay = start - 1000 * kDay;
  EXPECT_EQ(oldest[0][0], firstDay - firstDay % kDay);
}

TEST(MarketHistoryTest, TheRandomWalkBackwardLeavesTheSeededPathAlone) {
  PathConfig path;
  path.kind = PathKind::kRandom;
  path.seed = 42;
  path.volatility = 0.0001;
  const int64_t start = EngineTest::kStart;
  // deep is asked for days before minutes, shallow for minutes before days, and plain for no
  // candles at all until the paths are compared.
  Engine deep(WithPath(path), start), shallow(WithPath(path), start), plain(WithPath(path), start);

  // Reaching far back first or only a little gives the same candles.
  Json deepDays = Klines(deep, "1d", 1000, start);
  Json deepMinutes = Klines(deep, "1m", 1000, start);
  Json shallowMinutes = Klines(shallow, "1m", 1000, start);
  EXPECT_EQ(deepMinutes, shallowMinutes);
  EXPECT_EQ(Klines(shallow, "1d", 1000, start), deepDays);

  // The path forward is the one the seed gave without any history.
  for (Engine* engine : {&deep, &plain}) engine->AdvanceTo(start + 10 * kMinute);
  const auto& walked = *deep.History("BTCUSDT");
  const auto& alone = *plain.History("BTCUSDT");
  // Equal sizes matter as well as equal prices: the candles laid out backward must not add points
  // to the forward path.
  ASSERT_EQ(walked.size(), alone.size());
  for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i].price, alone[i].price) << i;

  // A market that moved and traded, at the path's volatility per unit of
  // time, in the finest steps and in the coarse ones far back.
  ASSERT_EQ(deepMinutes.size(), 1000u);
  ASSERT_EQ(deepDays.size(), 1000u);
  std::set<std::string> closes;
  for (const Json& k : deepMinutes) closes.insert(k[4].get<std::string>());
  EXPECT_GT(closes.size(), 100u);
  EXPECT_NE(deepMinutes[0][5], "0.00000000");
  EXPECT_GT(deepMinutes[0][8].get<int>(), 0);
  // The variance of a random walk grows with time, so the deviation grows with its square root.
  // The volatility is per second here: 0.0001 becomes about 0.00077 per minute and 0.029 per day.
  const double perMinute = path.volatility * std::sqrt(60.0);
  const double perDay = path.volatility * std::sqrt(86400.0);
  // 999 of the 1000 closes are used, because the last candle is still running at the start and
  // covers a shorter span. That leaves 998 changes, enough for a 20 % tolerance.
  EXPECT_NEAR(CloseVolatility(deepMinutes, 999) / perMinute, 1.0, 0.2);
  EXPECT_NEAR(CloseVolatility(deepDays, 999) / perDay, 1.0, 0.2);

  // A reset lays out the same history again.
  deep.Reset(start);
  EXPECT_EQ(Klines(deep, "1m", 1000, start), deepMinutes);
  path.seed = 43;
  Engine other(WithPath(path), start);
  EXPECT_NE(Klines(other, "1m", 1000, start), deepMinutes);
}

TEST(MarketHistoryTest, CsvRowsBeforeStartAtAreTheHistory) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "market_history_test.csv";
  // The stream is a temporary, closed at the end of this statement, so the rows are on disk before
  // an engine opens the file.
  std::ofstream(file) << "openTime,open,high,low,close,volume\n"
                      << "1600000000000,30000,30100,29900,30050,2\n"
                      << "1600000060000,30050,30060,29800,29850,4.4\n"
                      << "1600000120000,29850,29900,29850,29900,0\n";
  PathConfig path;
  path.kind = PathKind::kCsv;
  path.csvFile = file.string();
  // This row's time is mapped onto the engine's start. The two rows before it become the two
  // minutes before the start, and its own open, 29850, is the first bid.
  path.csvStartAt = 1600000120000;
  // Rounded down to a full minute so that shifted rows match whole candles; the row times
  // themselves are 40 s into a minute.
  const int64_t start = EngineTest::kStart - EngineTest::kStart % kMinute;
  Engine engine(WithPath(path), start);
  EXPECT_EQ(engine.Top("BTCUSDT", start)->bid, Dec("29850"));
  // The last millisecond of the third row's minute, when its close of 29900 has been reached.
  Json klines = Klines(engine, "1m", std::nullopt, start + kMinute - 1);
  ASSERT_EQ(klines.size(), 3u);
  const char* expected[2][5] = {{"30000", "30100", "29900", "30050", "2"},
                                {"30050", "30060", "29800", "29850", "4.4"}};
  for (size_t i = 0; i < 2; ++i) {
    // i = 0 is two minutes before the start and i = 1 is one. The difference is made signed before
    // it enters the time arithmetic.
    EXPECT_EQ(klines[i][0], start - static_cast<int64_t>(2 - i) * kMinute) << i;
    for (size_t f = 0; f < 5; ++f)
      EXPECT_EQ(klines[i][f + 1], Dec(expected[i][f]).ToString())
          << "candle " << i << " field " << f;
  }
  EXPECT_EQ(klines[2][4], "29900.00000000");

  path.csvStartAt = 1600000180000;  // after the last row
  EXPECT_THROW({ Engine late(WithPath(path), start); }, std::invalid_argument);
  // Removed last, since both engines are given this path.
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace sim::testing
