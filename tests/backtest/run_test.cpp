#include "backtest/run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/config.h"

namespace backtest {
namespace {

namespace fs = std::filesystem;

sim::Decimal D(double v) {
  return sim::Decimal::FromDouble(v);
}

// A minute candle per price: open = previous close, high/low just around.
std::vector<sim::PathCandle> Wave(int minutes, double base, double amplitude, int64_t startMs) {
  std::vector<sim::PathCandle> out;
  double previous = base;
  for (int i = 0; i < minutes; ++i) {
    const double close = base + amplitude * std::sin(i / 30.0);
    sim::PathCandle c;
    c.openTime = startMs + int64_t{i} * 60000;
    c.open = D(previous);
    c.close = D(close);
    c.high = D(std::max(previous, close) + 1);
    c.low = D(std::min(previous, close) - 1);
    c.volume = D(1);
    out.push_back(c);
    previous = close;
  }
  return out;
}

TEST(Backtest, RunsTheBotOverCandles) {
  const fs::path out = fs::temp_directory_path() / "vantrel-backtest-run";
  fs::remove_all(out);
  RunOptions o;
  o.quote = "USDT";
  o.base = "BTC";
  o.direction = "LONG";
  o.candles = Wave(24 * 60, 30000, 600, 1704067200000);
  o.market = sim::DefaultConfig("k", "s");
  o.settingsFile = std::string(VANTREL_SOURCE_DIR) + "/examples/SETTINGS/USDT_BTC_LONG.ini";
  o.outDir = out.string();
  o.quiet = true;
  RunResult r;
  std::string error;
  ASSERT_TRUE(RunBacktest(o, &r, &error)) << error;
  EXPECT_GT(r.waves.size(), 0u);
  EXPECT_TRUE(r.violations.empty()) << r.violations.front();
  EXPECT_NEAR(r.profit, r.ledgerProfit, 1e-6);
  std::cerr << "cycles " << r.cycles << " requests " << r.requests << " waves " << r.waves.size()
            << " profit " << r.profit << " wall " << r.wallSeconds << " skipped "
            << r.skippedMs / 1000 << "\n";
}

}  // namespace
}  // namespace backtest
