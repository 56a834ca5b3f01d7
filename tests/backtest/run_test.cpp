#include "backtest/run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/config.h"

namespace backtest {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kJan2024 = 1704067200000;

sim::Decimal D(const std::string& text) {
  return *sim::Decimal::Parse(text);
}

struct Bar {
  std::string open, high, low, close;
};

std::vector<sim::PathCandle> Minutes(const std::vector<Bar>& bars, int64_t intervalMs = 60000) {
  std::vector<sim::PathCandle> out;
  for (size_t i = 0; i < bars.size(); ++i) {
    sim::PathCandle c;
    c.openTime = kJan2024 + static_cast<int64_t>(i) * intervalMs;
    c.open = D(bars[i].open);
    c.high = D(bars[i].high);
    c.low = D(bars[i].low);
    c.close = D(bars[i].close);
    c.volume = D("1");
    out.push_back(c);
  }
  return out;
}

std::vector<Bar> Flat(const std::string& price, int minutes) {
  return std::vector<Bar>(static_cast<size_t>(minutes), Bar{price, price, price, price});
}

std::vector<Bar> Then(std::vector<Bar> a, const std::vector<Bar>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A slow wave around `base`, a candle (a minute unless told) a step.
std::vector<sim::PathCandle> Swing(int minutes, double base, double amplitude,
                                   int64_t intervalMs = 60000, double period = 20) {
  std::vector<Bar> bars;
  double previous = base;
  auto text = [](double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.2f", v);
    return std::string(s);
  };
  for (int i = 0; i < minutes; ++i) {
    const double close = base + amplitude * std::sin(i / period);
    bars.push_back({text(previous), text(std::max(previous, close) + 3),
                    text(std::min(previous, close) - 3), text(close)});
    previous = close;
  }
  return Minutes(bars, intervalMs);
}

// The example settings of the direction with some keys changed.
std::string Settings(const std::string& direction, const std::map<std::string, std::string>& keys,
                     const fs::path& folder) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/examples/SETTINGS/USDT_BTC_" + direction +
                   ".ini");
  std::string line, text;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != ';') {
      auto it = keys.find(line.substr(0, eq));
      if (it != keys.end()) line = it->first + "=" + it->second;
    }
    text += line + "\n";
  }
  fs::create_directories(folder);
  const fs::path path = folder / ("settings-" + direction + ".ini");
  std::ofstream(path) << text;
  return path.string();
}

// `at`: minutes:seconds after the first candle opened.
struct Fill {
  std::string at, side, price, qty;
  bool operator==(const Fill&) const = default;
};

void PrintTo(const Fill& f, std::ostream* os) {
  *os << f.at << " " << f.side << " " << f.qty << " @ " << f.price;
}

// trades.csv split into fields, without its header.
std::vector<std::vector<std::string>> TradeRows(const fs::path& out) {
  std::ifstream in(out / "trades.csv");
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, ',')) f.push_back(field);
    rows.push_back(std::move(f));
  }
  return rows;
}

std::vector<Fill> Fills(const fs::path& out) {
  std::vector<Fill> fills;
  for (const auto& f : TradeRows(out)) {
    const int64_t seconds = (std::stoll(f.at(0)) - kJan2024) / 1000;
    fills.push_back({std::to_string(seconds / 60) + ":" + std::to_string(seconds % 60), f.at(1),
                     f.at(2), f.at(3)});
  }
  return fills;
}

std::string Show(const std::vector<Fill>& fills) {
  std::string s;
  for (const auto& f : fills) s += f.at + " " + f.side + " " + f.qty + " @ " + f.price + "; ";
  return s;
}

class BacktestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("vantrel-backtest-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(getpid()));
    fs::remove_all(folder);
    options.quote = "USDT";
    options.base = "BTC";
    options.market = sim::DefaultConfig("k", "s");
    options.quiet = true;
  }
  // A failed run's folder stays for a look at the bot's log.
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(folder);
  }

  RunResult Run(const std::string& name) {
    options.outDir = (folder / name).string();
    RunResult r;
    std::string error;
    EXPECT_TRUE(RunBacktest(options, &r, &error)) << error;
    return r;
  }

  // The example SHORT settings (a 0.1 BTC limit) with the auto-sale at 30250.
  void ShortWithAutoSaleAt30250(sim::Decimal btc) {
    options.direction = "SHORT";
    options.balances = {{"BTC", btc}};
    options.settingsFile = Settings(
        "SHORT", {{"AUTO_SELL", "1"}, {"auto_sell_price", "30250"}, {"HTTP_PAUSE", "1000"}},
        folder / "s");
  }

  fs::path folder;
  RunOptions options;
};

// One level, no fees: every figure below is worked out by hand. A candle's
// path is open, low, high, close when it closes at or above its open (open,
// high, low, close otherwise), a quarter of its minute apart.
const std::map<std::string, std::string> kOneLevel = {
    {"OPEN_ORDERS", "1"}, {"OPEN_GRID", "0"},      {"FIRST_STEP", "1"},      {"ORDERS_STEP", "1"},
    {"PLUS_STEP", "0"},   {"RELOAD_ORDERS", "50"}, {"DEPOSIT_ORDER", "100"}, {"MARTINGALE", "0"},
    {"HTTP_PAUSE", "0"},  {"PROFIT", "1"},         {"STOPLOSS", "0"}};

TEST_F(BacktestRun, HandMadeCandlesFillOnlyWhenThePriceTradesThrough) {
  struct Case {
    std::string direction;
    std::string depositLimit;
    std::map<std::string, sim::Decimal> balances;
    std::vector<Bar> bars;
    std::vector<Fill> fills;
    double profit;
  };
  const std::vector<Case> cases = {
      // LONG: the entry BUY rests 1 % under 10000, at 9900.00, for
      // 100 / 9900 = 0.010101 → 0.01010 BTC. A low of exactly 9900 only
      // touches it; 9899.99 fills it. The take-profit is 1 % over the cost:
      // 99.99 × 1.01 / 0.0101 = 9999.00; a high of 9999 touches, 10000 fills.
      // Profit: 0.0101 × (9999 − 9900) = 0.9999 USDT.
      {"LONG",
       "100",
       {{"USDT", D("1000")}},
       Then(Then(Then(Flat("10000", 5), {{"10000", "10000", "9900", "10000"}}),
                 Then(Flat("10000", 2), {{"10000", "10000", "9899.99", "9950"}})),
            Then(Then(Flat("9950", 6), {{"9950", "9999", "9950", "9950"}}),
                 Then(Flat("9950", 2),
                      Then({{"9950", "10000", "9950", "10000"}}, Flat("10000", 5))))),
       {{"8:30", "BUY", "9900", "0.0101"}, {"18:30", "SELL", "9999", "0.0101"}},
       0.9999},
      // SHORT: the entry SELL rests 1 % over the ask (10000.01), at
      // 10100.01, for 100 / 10100.01 = 0.0099009 → 0.00990 BTC; a high of
      // 10100.01 touches, 10100.02 fills. The buy-back is 1 % under the
      // proceeds: 0.0099 × 10100.01 / (0.0099 × 1.01) = 10000.0099 → 10000.01,
      // for 99.990099 / 10000.01 = 0.0099990 → 0.00999 BTC (down to the step);
      // a low of 10000.01 touches, 10000 fills. Profit: 0.00999 − 0.0099 BTC.
      {"SHORT",
       "0.01",
       {{"BTC", D("0.05")}},
       Then(Then(Then(Flat("10000", 5), {{"10000", "10100.01", "10000", "10000"}}),
                 Then(Flat("10000", 2), {{"10000", "10100.02", "10000", "10050"}})),
            Then(Then(Flat("10050", 6), {{"10050", "10050", "10000.01", "10050"}}),
                 Then(Flat("10050", 2),
                      Then({{"10050", "10050", "10000", "10000"}}, Flat("10000", 5))))),
       {{"8:30", "SELL", "10100.01", "0.0099"}, {"18:30", "BUY", "10000.01", "0.00999"}},
       0.00009},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    auto keys = kOneLevel;
    keys["DEPOSIT_LIMIT"] = c.depositLimit;
    options.direction = c.direction;
    options.settingsFile = Settings(c.direction, keys, folder);
    options.candles = Minutes(c.bars);
    options.balances = c.balances;
    options.makerRate = options.takerRate = D("0");
    options.alertsFile = std::string(VANTREL_SOURCE_DIR) + "/examples/alerts.ini";
    const RunResult r = Run(c.direction);
    const auto fills = Fills(folder / c.direction);
    EXPECT_EQ(fills, c.fills) << Show(fills);
    ASSERT_EQ(r.waves.size(), 1u);
    EXPECT_NEAR(r.waves[0].profit, c.profit, 1e-9);
    EXPECT_NEAR(r.ledgerProfit, c.profit, 1e-9);
    EXPECT_TRUE(r.violations.empty());
  }
}

// RELOAD_ORDERS=0 on a rising path re-places the grid every cycle: the run
// reports a pace the exchange's order limits would not allow; the example's
// reload distance places a handful of orders on the same path.
TEST_F(BacktestRun, OrderFiguresWarnWhenTheRunWouldCrossTheExchangesLimits) {
  std::vector<Bar> rising;
  for (int i = 0; i < 30; ++i) {
    const std::string open = std::to_string(30000 + i), close = std::to_string(30001 + i);
    rising.push_back({open, close, open, close});
  }
  options.direction = "LONG";
  options.candles = Minutes(rising);
  options.settingsFile = Settings("LONG", {{"RELOAD_ORDERS", "0"}, {"HTTP_PAUSE", "0"}}, folder);
  const RunResult churn = Run("churn");
  options.settingsFile = Settings("LONG", {{"HTTP_PAUSE", "0"}}, folder / "example");
  const RunResult example = Run("example");

  EXPECT_EQ(churn.orders.limitPer10s, 100);
  EXPECT_EQ(churn.orders.limitPerDay, 200000);
  EXPECT_GT(churn.orders.perDayMean, 200000);
  EXPECT_EQ(churn.orders.perDayPeak, churn.orders.placed);
  EXPECT_GE(churn.orders.peakPer10s, 5);
  EXPECT_NE(churn.orders.warning.find("over the exchange's 200000"), std::string::npos)
      << churn.orders.warning;
  EXPECT_EQ(example.orders.warning, "");
  EXPECT_LT(example.orders.placed * 20, churn.orders.placed);

  std::ifstream in(folder / "churn" / "result.json");
  const nlohmann::json j = nlohmann::json::parse(in);
  EXPECT_EQ(j.at("orders_placed").at("total"), churn.orders.placed);
  EXPECT_EQ(j.at("orders_placed").at("over_limits"), true);
  EXPECT_EQ(j.at("orders_warning"), churn.orders.warning);
  // The chart says it too, and only where the run crossed a limit.
  auto chart = [&](const char* name) {
    std::ifstream svg(folder / name / "report.svg");
    return std::string(std::istreambuf_iterator<char>(svg), {});
  };
  EXPECT_NE(chart("churn").find("WARNING: " + churn.orders.warning.substr(0, 20)),
            std::string::npos);
  EXPECT_NE(chart("example").find("orders: "), std::string::npos);
  EXPECT_EQ(chart("example").find("WARNING"), std::string::npos);
}

// The figures against the limits, by hand: the day's pace, its peak day and
// the peak 10 s window each cross on their own.
TEST(OrderRate, EachLimitIsCrossedOnItsOwn) {
  const int64_t hour = 3600000;
  struct Case {
    const char* name;
    int64_t placed, peak10s;
    std::map<int64_t, int64_t> perDay;
    int64_t simulatedMs;
    bool over;
  };
  const Case cases[] = {
      {"within", 1000, 20, {{0, 1000}}, 24 * hour, false},
      {"10 s peak", 1000, 101, {{0, 1000}}, 24 * hour, true},
      {"pace of 3 hours over a day", 30000, 50, {{0, 30000}}, 3 * hour, true},
      {"one day over", 260000, 50, {{0, 200001}, {1, 59999}}, 48 * hour, true},
      {"exactly at the limits", 200000, 100, {{0, 200000}}, 24 * hour, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OrderRate r = RateOfOrders(c.placed, c.peak10s, c.perDay, c.simulatedMs, 100, 200000);
    EXPECT_EQ(!r.warning.empty(), c.over) << r.warning;
  }
  const OrderRate pace = RateOfOrders(54000, 50, {{0, 54000}}, 3 * hour, 100, 200000);
  EXPECT_DOUBLE_EQ(pace.perDayMean, 432000);
  EXPECT_NE(pace.warning.find("gone after 11.1 h"), std::string::npos) << pace.warning;
}

TEST_F(BacktestRun, SameInputsAndSeedGiveTheSameResult) {
  options.direction = "LONG";
  options.settingsFile = Settings("LONG", {}, folder);
  options.candles = Swing(150, 30000, 400);
  options.seed = 5;
  const RunResult first = Run("first");
  const RunResult second = Run("second");
  ASSERT_GT(first.waves.size(), 0u);
  EXPECT_EQ(first.ledgerSha256, second.ledgerSha256);
  auto withoutWall = [&](const std::string& name) {
    std::ifstream in(folder / name / "result.json");
    nlohmann::json j = nlohmann::json::parse(in);
    j.erase("wall_seconds");
    return j;
  };
  EXPECT_EQ(withoutWall("first"), withoutWall("second"));
  EXPECT_EQ(Fills(folder / "first"), Fills(folder / "second"));
}

// The idle shortcut may only skip cycles that would have changed nothing.
// The cycles skipped are whole ones, in step with those run without the
// shortcut, so the ledger is the same, client ids and all; with second
// candles the price also moves within a cycle.
TEST_F(BacktestRun, SkippingIdleCyclesChangesNoTrade) {
  struct Case {
    std::string direction;
    int64_t intervalMs;
    int candles;
    double period;
  };
  for (const Case& c : {Case{"LONG", 60000, 100, 20}, Case{"SHORT", 60000, 100, 20},
                        Case{"LONG", 1000, 900, 60}, Case{"SHORT", 1000, 900, 60}}) {
    const std::string name = c.direction + "-" + std::to_string(c.intervalMs);
    SCOPED_TRACE(name);
    options.direction = c.direction;
    options.settingsFile = Settings(c.direction, {}, folder);
    options.candles = Swing(c.candles, 30000, 300, c.intervalMs, c.period);
    options.intervalMs = c.intervalMs;
    options.balances = c.direction == "LONG"
                           ? std::map<std::string, sim::Decimal>{}
                           : std::map<std::string, sim::Decimal>{{"BTC", D("0.3")}};
    options.skipIdle = true;
    const RunResult skipping = Run(name + "-skip");
    options.skipIdle = false;
    const RunResult every = Run(name + "-every");
    const auto fills = Fills(folder / (name + "-skip"));
    EXPECT_GT(fills.size(), 2u);
    EXPECT_GT(skipping.skippedMs, 0);
    EXPECT_LT(skipping.cycles, every.cycles);
    EXPECT_EQ(fills, Fills(folder / (name + "-every"))) << Show(fills);
    EXPECT_EQ(skipping.waves.size(), every.waves.size());
    EXPECT_EQ(skipping.ledgerSha256, every.ledgerSha256);
  }
}

// Up 10 % in one candle through a take-profit, a new wave at the top, then a
// dip that fills its entry: the take-profit's fill prints at its own price
// after the walk has left it behind.
std::vector<Bar> RiseThenNewWave() {
  return Then(
      Then(Then(Flat("10000", 5), {{"10000", "10000", "9899.99", "9950"}}),
           Then(Flat("9950", 5), {{"9950", "11000", "9950", "11000"}})),
      Then(Then(Flat("11000", 6), {{"11000", "11000", "10889.99", "10950"}}),
           Then(Flat("10950", 6), Then({{"10950", "11100", "10950", "11100"}}, Flat("11100", 6)))));
}

// Skipped cycles must not hide a fill: a quiet price taken from that print
// rather than from the book the bot was shown reached down past the new
// wave's entry, and the fill went unseen for minutes.
TEST_F(BacktestRun, SkippingHidesNoFillAfterATakeProfitPrintsBelowTheBook) {
  auto keys = kOneLevel;
  keys["DEPOSIT_LIMIT"] = "1000";
  options.direction = "LONG";
  options.settingsFile = Settings("LONG", keys, folder);
  options.candles = Minutes(RiseThenNewWave());
  options.balances = {{"USDT", D("1000")}};
  options.makerRate = options.takerRate = D("0");
  options.skipIdle = true;
  Run("skip");
  options.skipIdle = false;
  Run("every");
  const auto fills = Fills(folder / "skip");
  EXPECT_EQ(fills.size(), 4u) << Show(fills);
  EXPECT_EQ(fills, Fills(folder / "every")) << Show(fills);
}

// trades.csv rows as side, price and whether the order rested (maker).
struct Sale {
  std::string side;
  double price;
  bool maker;
};

std::vector<Sale> Sales(const fs::path& out) {
  std::vector<Sale> rows;
  for (const auto& f : TradeRows(out))
    rows.push_back({f.at(1), std::stod(f.at(2)), f.at(7) == "true"});
  return rows;
}

// Two template-grid waves, the second started 10 % above the first. Each
// wave's take-profit must come from its own template: above what that wave
// paid, resting until the price rises to it. Killed and restarted every
// couple of minutes, a wave must find its template again and cover its fill.
TEST_F(BacktestRun, EveryTemplateWaveTakesItsProfitFromItsOwnTemplate) {
  const std::vector<Bar> bars = RiseThenNewWave();
  auto keys = kOneLevel;
  keys["DEPOSIT_LIMIT"] = "1000";
  for (const auto& [key, value] : std::map<std::string, std::string>{{"template_grid", "1"},
                                                                     {"grid_deposit_order", "100"},
                                                                     {"grid_first_step", "1"},
                                                                     {"grid_orders_step", "1"},
                                                                     {"grid_plus_step", "0"},
                                                                     {"grid_martingale", "0"},
                                                                     {"grid_precision", "0"},
                                                                     {"grid_offset", "0"}})
    keys[key] = value;
  options.direction = "LONG";
  options.settingsFile = Settings("LONG", keys, folder);
  options.candles = Minutes(bars);
  options.balances = {{"USDT", D("1000")}};
  options.makerRate = options.takerRate = D("0");
  for (const double restartMinutes : {0.0, 1.5}) {
    const std::string name = "restart-" + std::to_string(restartMinutes);
    SCOPED_TRACE(name);
    options.restartEveryMinutes = restartMinutes;
    options.restartSeed = 4;
    const RunResult r = Run(name);
    const std::vector<Sale> rows = Sales(folder / name);
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i + 1 < rows.size(); i += 2) {
      EXPECT_EQ(rows[i].side, "BUY");
      EXPECT_EQ(rows[i + 1].side, "SELL");
      // PROFIT 1 % and the template's 0.2 % over the wave's cost.
      EXPECT_GT(rows[i + 1].price, rows[i].price * 1.01) << "wave " << i / 2 + 1;
      EXPECT_TRUE(rows[i + 1].maker) << "wave " << i / 2 + 1;
    }
    EXPECT_EQ(r.waves.size(), 2u);
    EXPECT_GT(r.profit, 0);
    EXPECT_NEAR(r.profit, r.ledgerProfit, 1e-8);
    EXPECT_TRUE(r.violations.empty()) << r.violations.front().what;
    if (restartMinutes > 0) {
      EXPECT_GT(r.restarts, 3);
    }
  }
}

// The settings' own stop rules end the bot as an operator asked: no fault of
// the run. The operator starts it again an hour later, and it trades on
// through the rest of the data.
TEST_F(BacktestRun, TheSettingsOwnStopRulesEndTheBotWithoutAViolation) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> keys;
  };
  const std::vector<Case> cases = {
      {"price-band", {{"AUTO_STOP", "1"}, {"STOP_PRICE", "1"}, {"stop_price_high", "30350"}}},
      {"bot-timer", {{"AUTO_STOP", "1"}, {"STOP_BY_TIME", "1"}, {"STOP_MIN", "20"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = c.keys;
    keys["HTTP_PAUSE"] = "1000";
    options.direction = "LONG";
    options.settingsFile = Settings("LONG", keys, folder / c.name);
    // Peaks over the band at about 30 and 160 minutes.
    options.candles = Swing(3 * 60, 30000, 400, 60000, 20);
    const RunResult r = Run(c.name);
    EXPECT_TRUE(r.violations.empty()) << r.violations.front().what;
    EXPECT_FALSE(r.botEnded);
    EXPECT_GT(r.autoStops, 0);
    // Started again an hour after its stop, it trades on to the end.
    EXPECT_GE(r.simulatedMs, 3 * 60 * 60000);
    ASSERT_FALSE(r.waves.empty());
    EXPECT_GT(r.waves.back().timeMs, kJan2024 + 80 * 60000);
  }
}

// A SHORT auto-sale sells the limit and ends the bot; started again an hour
// later with nothing saved, the bot takes the sale's proceeds over from the
// trade history and buys them back. That position has no wave of its own (its
// ids carry none, its booking covers the whole history), so it is counted
// apart, not compared with a wave of the ledger: it put every later wave out
// of step with the ledger's.
TEST_F(BacktestRun, APositionTakenOverFromTheHistoryIsNotComparedWithALedgerWave) {
  ShortWithAutoSaleAt30250(D("0.3"));
  // Above the sale's price at about 30 minutes, back below it for an hour
  // and more, up again at about 160.
  options.candles = Swing(4 * 60, 30000, 400, 60000, 20);
  const RunResult r = Run("s");
  EXPECT_TRUE(r.violations.empty()) << r.violations.front().what;
  EXPECT_GT(r.autoStops, 0);
  EXPECT_GT(r.wavesTakenOver, 0);
  EXPECT_GT(r.waves.size(), static_cast<size_t>(r.wavesTakenOver));
}

// With the price above the auto-sale's for half a day and BTC held beyond the
// limit, every hourly start sells again and stops at once, until the base is
// gone. The quote each sale leaves is the operator's exit, not a position left
// uncovered for ten cycles in a row across those starts.
TEST_F(BacktestRun, AnAutoSaleRepeatedAtEveryStartLeavesNoUncoveredPosition) {
  ShortWithAutoSaleAt30250(D("1.5"));  // fifteen sales of the 0.1 BTC limit
  options.candles = Swing(18 * 60, 30500, 100, 60000, 20);
  const RunResult r = Run("s");
  EXPECT_TRUE(r.violations.empty()) << r.violations.front().what;
  EXPECT_GE(r.autoStops, 10);
}

}  // namespace
}  // namespace backtest
