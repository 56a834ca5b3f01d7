/*
 * Checks how the profit of a closed wave is worked out and booked, and how an interrupted wave is
 * picked up again. GetProfit and GetProfitShort set last_profit from the trades in the reply;
 * BookProfit then adds it to total_profit, prints both and saves them if ON_SAVE is 1, so it has
 * to run after them. CountTotalInOrder combines the exchange's order list with the last entry
 * stored in the bot to find the deposit in use and the price and amount of the next order. LONG
 * sums are in USDT, SHORT sums in BTC.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "accounting/profit.h"
#include "accounting_fixture.h"

namespace vantrel {
namespace {

using testing::AccountingRig;
using testing::kWaveStart;
using testing::OrderJson;
using testing::TradeJson;
using testing::WaveId;
using Json = nlohmann::json;

// Profit is what the sells brought minus what the buys cost, less the sell fee if it was paid in
// USDT: 101 - 0.1 - (40 + 60) = 0.9. A fee in BNB is not subtracted, so the second case gives 101
// - 100 = 1.
TEST(GetProfit, LongTable) {
  // The older trade is one millisecond before the wave. Counting its 500 would turn 102 - 100 = 2
  // into a loss of 398.
  struct Case {
    const char* name;
    Json trades;
    double expected;  // last_profit; it held 5 before, and no profit found is 0
  } cases[] = {
      {"sell fee in quote",
       Json::array({TradeJson({.id = "1", .orderId = 1, .qty = 0.5, .quoteQty = 40}),
                    TradeJson({.id = "2", .orderId = 2, .qty = 0.5, .quoteQty = 60}),
                    TradeJson({.id = "3",
                               .orderId = 3,
                               .isBuyer = false,
                               .qty = 1,
                               .quoteQty = 101,
                               .commission = 0.1})}),
       0.9},
      {"sell fee in BNB",
       Json::array({TradeJson({.id = "1", .orderId = 1, .qty = 1, .quoteQty = 100}),
                    TradeJson({.id = "3",
                               .orderId = 3,
                               .isBuyer = false,
                               .qty = 1,
                               .quoteQty = 101,
                               .commission = 0.1,
                               .commissionAsset = "BNB"})}),
       1},
      {"older trades left out",
       Json::array(
           {TradeJson({.id = "0", .orderId = 9, .time = kWaveStart - 1, .qty = 1, .quoteQty = 500}),
            TradeJson({.id = "1", .orderId = 1, .qty = 1, .quoteQty = 100}),
            TradeJson({.id = "3", .orderId = 3, .isBuyer = false, .qty = 1, .quoteQty = 102})}),
       2},
      {"no sell yet",
       Json::array({TradeJson({.id = "1", .orderId = 1, .qty = 1, .quoteQty = 100})}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountingRig r;
    // The 5 has to be replaced in every case, by 0 if nothing was sold. The 7 has to stay, because
    // adding to the total is left to BookProfit.
    r.bot.last_profit = 5;
    r.bot.total_profit = 7;
    r.http.Reply(200, c.trades.dump());
    EXPECT_TRUE(GetProfit(r.bot));
    EXPECT_DOUBLE_EQ(r.bot.last_profit, c.expected);
    EXPECT_EQ(r.bot.total_profit, 7);
    // Checks both directions: the notice appears without a profit and is absent with one.
    EXPECT_EQ(r.Printed(" ! No profit founded !"), c.expected == 0);
  }
}

// Coins bought back minus coins sold, less the fee paid in coins: 1.02 - 0.00102 - 1 = 0.01898.
// The sell fee of 0.1 is in USDT and does not reduce the coins.
TEST(GetProfit, ShortCountsCoinsGained) {
  AccountingRig r;
  r.bot.strategy = "SHORT";
  r.http.Reply(200, Json::array({TradeJson({.id = "1",
                                            .orderId = 1,
                                            .isBuyer = false,
                                            .qty = 1,
                                            .quoteQty = 100,
                                            .commission = 0.1}),
                                 TradeJson({.id = "2",
                                            .orderId = 2,
                                            .qty = 1.02,
                                            .quoteQty = 99.9,
                                            .commission = 0.00102,
                                            .commissionAsset = "BTC"})})
                        .dump());
  EXPECT_TRUE(GetProfitShort(r.bot));
  EXPECT_DOUBLE_EQ(r.bot.last_profit, 0.01898);
}

// A wave closed without its take-profit trade (no buy-back, no sale) earned
// nothing: the previous wave's profit is not booked a second time.
TEST(GetProfit, NoProfitFoundBooksNothing) {
  struct Case {
    const char* strategy;
    bool (*call)(Bot&);
    bool isBuyer;  // the only trade of the wave: its entry
  } cases[] = {{"LONG", GetProfit, true}, {"SHORT", GetProfitShort, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    AccountingRig r;
    r.bot.strategy = c.strategy;
    r.bot.last_profit = 0.25;
    r.bot.total_profit = 0.25;
    r.http.Reply(
        200,
        Json::array(
            {TradeJson({.id = "1", .orderId = 1, .isBuyer = c.isBuyer, .qty = 1, .quoteQty = 100})})
            .dump());
    // True says that the request was answered, not that a profit was found.
    EXPECT_TRUE(c.call(r.bot));
    EXPECT_TRUE(r.Printed(" ! No profit founded !"));
    // Adds 0 and leaves the total at 0.25; a last_profit kept from the wave before would make it
    // 0.5.
    BookProfit(r.bot);
    EXPECT_EQ(r.bot.last_profit, 0);
    EXPECT_DOUBLE_EQ(r.bot.total_profit, 0.25);
  }
}

// The request carries no start time, so leaving out older trades is up to GetProfit itself. The
// weight of 10 and the pause of 20 ms are spent even when the request fails.
TEST(GetProfit, RequestHasNoWindowAndFailureChangesNothing) {
  AccountingRig r;
  r.bot.last_profit = 5;
  r.bot.HTTP_PAUSE = 20;
  r.http.Reply(503, "");
  EXPECT_FALSE(GetProfit(r.bot));
  EXPECT_EQ(r.bot.last_profit, 5);
  EXPECT_EQ(r.bot.cycleWeight, 10);
  EXPECT_EQ(r.clock.sleeps, std::vector<int64_t>{20});
  // The integer division cuts the time to whole seconds. The 20 ms pause has moved the clock to
  // 1700000000020, which still gives 1700000000000.
  const std::string stamp = std::to_string(r.clock.UtcMillis() / 1000 * 1000);
  EXPECT_EQ(r.Query(0), "/api/v3/myTrades?symbol=BTCUSDT&recvWindow=5000&timestamp=" + stamp);
  EXPECT_TRUE(r.Printed("HTTP Result Code : 503"));
}

TEST(BookProfit, PrintsAddsAndSavesWhenAsked) {
  for (int onSave : {0, 1}) {
    SCOPED_TRACE(onSave);
    // Has to come before the relative paths below, which would otherwise land in the real working
    // directory.
    testing::TempDir dir;
    std::filesystem::create_directories("SETTINGS");
    // The file name is made of the pair and the strategy. The operator's comment line must be
    // there afterwards whether or not the bot saves.
    testing::WriteFile("SETTINGS/USDT_BTC_SHORT.ini", "; operator's note\n[BOT]\nPROFIT=1\n");
    AccountingRig r;
    r.bot.strategy = "SHORT";
    r.bot.ON_SAVE = onSave;
    r.bot.last_profit = 0.0125;
    r.bot.total_profit = 1;
    BookProfit(r.bot);
    EXPECT_DOUBLE_EQ(r.bot.total_profit, 1.0125);
    EXPECT_TRUE(r.Printed(" LAST PROFIT : 0.01250000 BTC\n TOTAL PROFIT : 1.01250000 BTC\n"));
    // The colour is checked on the piece that holds the text, since the console is back at its
    // default colour 15 once BookProfit returns.
    bool green = false;
    for (const auto& piece : r.console.pieces) {
      if (piece.text.find("LAST PROFIT") != std::string::npos) green = piece.textColor == 10;
    }
    EXPECT_TRUE(green);
    EXPECT_EQ(r.console.textColor(), 15);
    const std::string file = testing::ReadFile("SETTINGS/USDT_BTC_SHORT.ini");
    // With ON_SAVE at 0 the new total must be missing from the file, with 1 it must be there.
    EXPECT_EQ(file.find("total_profit=1.0125") != std::string::npos, onSave == 1) << file;
    EXPECT_NE(file.find("; operator's note"), std::string::npos);
  }
}

// Resuming a LONG wave: the last open entry order is at 100 for 1 BTC.
struct Resume {
  // Prices move in steps of 0.01 and amounts in steps of 0.001, and an order must be worth at
  // least 5. The deposit limit and the highest price are set far out of reach, so a test that
  // needs one lowers it.
  Resume() {
    bot.tickSize = 0.01;
    bot.tickSize_precision = 2;
    bot.stepSize = 0.001;
    bot.stepSize_precision = 3;
    bot.minNotional = 5;
    bot.stoplimit = 10000;
    bot.ORDERS_STEP = 1;
    bot.maxPrice = 1000000;
  }
  // Entries step down on the LONG side and up on the SHORT side, ending
  // before the open one at 100.
  Json WaveOrders(const char* side, const char* letter) const {
    // Only orders 1 and 2 belong to the sum; 3 is cancelled, 4 is from an earlier wave and 5 from
    // the other direction. The amounts double from 1 to 16, so a wrong SHORT total shows which
    // order slipped in: 3 is right, 7 would include the cancelled one.
    const bool buy = std::string(side) == "BUY";
    return Json::array(
        {OrderJson({.orderId = 1,
                    .clientOrderId = WaveId(letter, "B", "001"),
                    .side = side,
                    .status = "FILLED",
                    .price = buy ? 102.0 : 98.0,
                    .origQty = 1,
                    .executedQty = 1}),
         OrderJson({.orderId = 2,
                    .clientOrderId = WaveId(letter, "B", "002"),
                    .side = side,
                    .status = "NEW",
                    .price = buy ? 101.0 : 99.0,
                    .origQty = 2}),
         OrderJson({.orderId = 3,
                    .clientOrderId = WaveId(letter, "B", "003"),
                    .side = side,
                    .status = "CANCELED",
                    .price = 100,
                    .origQty = 4}),
         OrderJson({.orderId = 4,
                    .clientOrderId = WaveId(letter, "B", "003", "1699999999"),
                    .side = side,
                    .status = "NEW",
                    .price = 100,
                    .origQty = 8}),
         OrderJson({.orderId = 5,
                    .clientOrderId = WaveId(letter[0] == 'L' ? "S" : "L", "B", "004"),
                    .side = side,
                    .status = "NEW",
                    .price = 100,
                    .origQty = 16})});
  }
  // Stores the entry from which the next order is derived. Its array has to match the bot's
  // strategy: val1 for LONG, val2 for SHORT.
  void AddLastEntry(double price, double qty, const char* side) {
    auto& entries = std::string(side) == "BUY" ? bot.val1_orderDataArray : bot.val2_orderDataArray;
    entries.push_back(OrderData{.orderId = "9", .price = price, .origQty = qty});
  }
  AccountingRig rig;
  // Bound to the Bot inside rig, so rig has to be declared first.
  Bot& bot = rig.bot;
};

// The total is 102 * 1 + 101 * 2 = 304. The next order is one percent below the entry at 100, and
// a MARTINGALE of 50 raises its amount from 1 to 1.5.
TEST(CountTotalInOrder, LongCountsTheWaveAndStepsDown) {
  Resume t;
  Bot& bot = t.bot;
  auto& rig = t.rig;
  bot.val_1_orders_count = 40;
  t.AddLastEntry(100, 1, "BUY");
  bot.MARTINGALE = 50;
  rig.http.Reply(200, t.WaveOrders("BUY", "L").dump());
  CountTotalInOrder(bot);
  EXPECT_DOUBLE_EQ(bot.totalinorder, 102 + 202);
  // Replaces the 40 instead of adding to it, unlike CountOrderDuplicates.
  EXPECT_EQ(bot.val_1_orders_count, 2);
  EXPECT_DOUBLE_EQ(bot.tempPlus, 0);
  EXPECT_DOUBLE_EQ(bot.price, 99);
  EXPECT_DOUBLE_EQ(bot.amount, 1.5);
  EXPECT_FALSE(bot.deposit_exhausted);
  EXPECT_EQ(bot.cycleWeight, 0);
  EXPECT_TRUE(rig.clock.sleeps.empty());
  // The parameter is 24 characters long, so this holds only if it ends the query.
  EXPECT_EQ(rig.Query(0).find("&startTime=1700000000000"), rig.Query(0).size() - 24);
}

TEST(CountTotalInOrder, NextStepTable) {
  struct Case {
    const char* name;
    const char* strategy;
    double ordersStep, plusStep, minPrice, maxPrice;
    double price;  // expected next price
  } cases[] = {
      {"long one percent", "LONG", 1, 0, 0, 0, 99},
      {"long below a tick", "LONG", 0.001, 0, 0, 0, 99.99},
      {"long plus step per order", "LONG", 1, 0.5, 0, 0, 98},  // 2 orders: 1 + 2 x 0.5
      {"long floor", "LONG", 1, 0, 99.5, 0, 99.5},
      {"short one percent", "SHORT", 1, 0, 0, 1e6, 101},
      {"short below a tick", "SHORT", 0.001, 0, 0, 1e6, 100.01},
      {"short plus step", "SHORT", 1, 0.5, 0, 1e6, 101.5},  // (2 - 1) x 0.5
      {"short ceiling", "SHORT", 1, 0, 0, 100.5, 100.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resume t;
    const bool isLong = std::string(c.strategy) == "LONG";
    t.bot.strategy = c.strategy;
    t.bot.ORDERS_STEP = c.ordersStep;
    t.bot.PLUS_STEP = c.plusStep;
    t.bot.minPrice = c.minPrice;
    t.bot.maxPrice = c.maxPrice;
    t.AddLastEntry(100, 1, isLong ? "BUY" : "SELL");
    t.rig.http.Reply(200, t.WaveOrders(isLong ? "BUY" : "SELL", isLong ? "L" : "S").dump());
    CountTotalInOrder(t.bot);
    EXPECT_DOUBLE_EQ(t.bot.price, c.price);
    EXPECT_DOUBLE_EQ(t.bot.totalinorder, isLong ? 304 : 3);
    EXPECT_EQ(isLong ? t.bot.val_1_orders_count : t.bot.val_2_orders_count, 2);
  }
}

// The wave's deepest level filled while the bot was down: it is no longer
// among the open orders, and the next order goes beyond it, not onto it.
TEST(CountTotalInOrder, ALevelFilledWhileDownIsNotPlacedAgain) {
  for (const bool isLong : {true, false}) {
    SCOPED_TRACE(isLong ? "LONG" : "SHORT");
    Resume t;
    t.bot.strategy = isLong ? "LONG" : "SHORT";
    t.AddLastEntry(100, 1, isLong ? "BUY" : "SELL");  // open
    Json orders = t.WaveOrders(isLong ? "BUY" : "SELL", isLong ? "L" : "S");
    orders.push_back(OrderJson({.orderId = 6,
                                .clientOrderId = WaveId(isLong ? "L" : "S", "B", "005"),
                                .side = isLong ? "BUY" : "SELL",
                                .status = "FILLED",
                                .price = isLong ? 99.0 : 101.0,
                                .origQty = 1,
                                .executedQty = 1}));
    t.rig.http.Reply(200, orders.dump());
    CountTotalInOrder(t.bot);
    // Stepping from the filled level gives 99 - 0.99 = 98.01 or 101 + 1.01 = 102.01. Stepping from
    // the open order at 100 would give 99 or 101, the level that has just filled.
    EXPECT_DOUBLE_EQ(t.bot.price, isLong ? 98.01 : 102.01);
    EXPECT_EQ(isLong ? t.bot.val_1_orders_count : t.bot.val_2_orders_count, 3);
  }
}

// The limit covers the wave's total plus the next order. At 400 a LONG order of 99 would bring 304
// to 403, so its amount is cut to what is left. If even the cut order is worth less than
// minNotional, the amount stays at 1 and deposit_exhausted is set: at 305 that is 0.009 * 99 =
// 0.891. For SHORT the limit is in coins and compared with a total of 3.
TEST(CountTotalInOrder, DepositLimitCutsOrExhausts) {
  struct Case {
    const char* strategy;
    double stoplimit;
    double amount;
    bool exhausted;
  } cases[] = {
      {"LONG", 10000, 1, false},
      {"LONG", 400, 0.969, false},  // (400 - 304) / 99 to 3 decimals, less one step
      {"LONG", 305, 1, true},       // 1 / 99 less a step is worth less than 5
      {"SHORT", 100, 1, false},
      {"SHORT", 4, 0.999, false},  // 4 - 3 less one step, worth 100.9
      {"SHORT", 3.01, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.strategy) + " " + std::to_string(c.stoplimit));
    Resume t;
    const bool isLong = std::string(c.strategy) == "LONG";
    t.bot.strategy = c.strategy;
    t.bot.stoplimit = c.stoplimit;
    t.AddLastEntry(100, 1, isLong ? "BUY" : "SELL");
    t.rig.http.Reply(200, t.WaveOrders(isLong ? "BUY" : "SELL", isLong ? "L" : "S").dump());
    CountTotalInOrder(t.bot);
    // The cut amount comes from decimal subtraction and may be off in its last bits.
    EXPECT_NEAR(t.bot.amount, c.amount, 1e-12);
    EXPECT_EQ(t.bot.deposit_exhausted, c.exhausted);
  }
}

// A failed request and an unusable step must both leave the earlier total and price alone.
TEST(CountTotalInOrder, FailureLeavesTheWaveAsItWas) {
  Resume t;
  Bot& bot = t.bot;
  auto& rig = t.rig;
  bot.totalinorder = 55;
  bot.val_1_orders_count = 3;
  bot.price = 80;
  rig.http.Reply(500, "");
  CountTotalInOrder(bot);
  EXPECT_EQ(bot.totalinorder, 55);
  EXPECT_EQ(bot.val_1_orders_count, 3);

  // A step of 100 % or more would leave no price to size the order by.
  bot.ORDERS_STEP = 150;
  // This reply is good and would count to 304, so it is the step alone that keeps the 55 and the
  // 80 in place.
  rig.http.Reply(200, t.WaveOrders("BUY", "L").dump());
  CountTotalInOrder(bot);
  EXPECT_TRUE(rig.Printed(" Count Total In Order"));
  EXPECT_EQ(bot.totalinorder, 55);
  EXPECT_EQ(bot.price, 80);
}

}  // namespace
}  // namespace vantrel
