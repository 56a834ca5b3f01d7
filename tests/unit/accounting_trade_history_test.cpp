/*
 * Feeds canned JSON replies to the trade-history functions and checks the price they return, the
 * stop-loss and order records they leave in the bot, and the text they print. Trades of the wanted
 * side in the current wave are attached to their orders and summed into a cost per unit, which the
 * fee rate and then PROFIT or STOPLOSS shift. A result of -1 stands for a failed or broken reply,
 * -2 for no matching trade. Tests that loop over cases build a new rig each time, because stored
 * orders and queued replies carry over from call to call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "accounting/replies.h"
#include "accounting/trade_history.h"
#include "accounting_fixture.h"

namespace vantrel {
namespace {

using testing::AccountingRig;
using testing::kWaveStart;
using testing::OrderFields;
using testing::OrderJson;
using testing::TradeFields;
using testing::TradeJson;
using Json = nlohmann::json;

class TradeHistoryTest : public ::testing::Test {
 protected:
  // Scripts the order-history reply, then the trade reply.
  void Script(const Json& orders, const Json& trades) {
    // The order of these two lines matters: LONG and SHORT both ask for orders first, so swapped
    // replies would hand trades to the order parser. Each history call uses up one such pair.
    rig.http.Reply(200, orders.dump());
    rig.http.Reply(200, trades.dump());
  }
  AccountingRig rig;
  // Must stay below rig, because members are initialised in declaration order and this reference
  // binds to a part of rig.
  Bot& bot = rig.bot;
};

// The difference is a percentage of the larger value, so swapping the arguments changes nothing: 4
// and 5 give 1 / 5 = 20 either way, not 1 / 4 = 25. A zero on either side gives 100, and so do two
// zeros, although they are equal.
TEST(PerscentDif, Table) {
  struct Case {
    double a, b, expected;
  } cases[] = {{0, 5, 100}, {5, 0, 100}, {4, 5, 20}, {5, 4, 20}, {5, 5, 0}, {0, 0, 100}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(PerscentDif(c.a, c.b), c.expected) << c.a << ", " << c.b;
  // NaN compares unequal to everything, itself included, so it needs its own check outside the
  // table.
  EXPECT_TRUE(std::isnan(PerscentDif(std::nan(""), 5)));
}

// One buy of 0.5 BTC for 50 USDT, fee in a third asset, so only the final
// rate (0.75 x taker for LONG) sets how much the prices rise.
TEST_F(TradeHistoryTest, LongPricesFromCostAndRate) {
  struct Case {
    double taker;
    double expectedRate;  // percent
  } cases[] = {{0, 0}, {0.1, 0.075}, {0.4, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taker);
    // Pass 0 runs GetTradeHistory, which adds PROFIT; pass 1 runs GetTradeHistoryAverage, which
    // leaves it out. Both start from the same cost of 50 / 0.5 = 100.
    for (int average = 0; average < 2; ++average) {
      AccountingRig r;
      r.bot.PROFIT = 2;
      r.bot.STOPLOSS = 10;
      r.bot.makerCommission = 0.1;
      r.bot.takerCommission = c.taker;
      r.http.Reply(200, Json::array({OrderJson({.orderId = 7,
                                                .clientOrderId = "x",
                                                .price = 100,
                                                .origQty = 0.5,
                                                .executedQty = 0.5})})
                            .dump());
      r.http.Reply(200, Json::array({TradeJson({.id = "1",
                                                .orderId = 7,
                                                .price = 100,
                                                .qty = 0.5,
                                                .quoteQty = 50,
                                                .commission = 0.01,
                                                .commissionAsset = "ETH",
                                                .isMaker = false})})
                            .dump());
      // The fee multiplies the price after PROFIT or STOPLOSS is applied. With taker 0.4 the rate
      // is 0.3 percent, so the factor is 1.003: the average becomes 100.3, the target 102 x 1.003
      // = 102.306 and the stop 90 x 1.003 = 90.27.
      const double grossUp = 1 + c.expectedRate / 100;
      if (average == 1) {
        EXPECT_DOUBLE_EQ(GetTradeHistoryAverage(r.bot), RoundDecimals(100 * grossUp, 8));
      } else {
        EXPECT_DOUBLE_EQ(GetTradeHistory(r.bot), RoundDecimals(102 * grossUp, 8));
      }
      // Outside the branch because both functions set the stop-loss, and to the same value: PROFIT
      // has no part in it.
      EXPECT_DOUBLE_EQ(r.bot.stoplossPrice, RoundDecimals(90 * grossUp, 8));
    }
  }
}

// SHORT divides where LONG multiplies. PROFIT 25 gives 100 / 1.25 = 80, a buy-back price below the
// sale, and STOPLOSS 50 gives 100 / (1 - 0.5) = 200 above it. The order reply is empty, so the
// trade alone has to be enough to produce a price.
TEST_F(TradeHistoryTest, ShortPriceAndStoploss) {
  bot.strategy = "SHORT";
  bot.PROFIT = 25;
  bot.STOPLOSS = 50;
  Script(Json::array(), Json::array({TradeJson({.id = "1",
                                                .orderId = 7,
                                                .isBuyer = false,
                                                .time = kWaveStart + 1000,
                                                .price = 100,
                                                .qty = 0.5,
                                                .quoteQty = 50})}));
  EXPECT_DOUBLE_EQ(GetTradeHistoryShort(bot), 80);
  EXPECT_DOUBLE_EQ(bot.stoplossPrice, 200);
  // The trade is new to the bot, yet SHORT does not raise this flag; LONG does, as
  // TradeSeenTwiceIsStoredOnceAndRefreshed shows.
  EXPECT_FALSE(bot.newTradesFound);
}

// One fill of 1 BTC for 100 USDT on a LIMIT order; maker 0.1, taker 0.2.
// The first pass takes a fee in the own asset or in BNB off the position; the
// second sets the final rate by maker/taker and nets the order's own sums.
TEST_F(TradeHistoryTest, CommissionTable) {
  // Two rows traced. "long BNB": the maker rate 0.1 x 0.75 = 0.075 percent comes off the quantity,
  // leaving 0.99925, and the same rate then raises the price: 100 / 0.99925 x 1.00075 =
  // 100.15011258. "short own asset": the fee of 0.1 USDT leaves 99.9, and the full taker rate
  // lowers the price: 99.9 / 1.002 = 99.7005988. A zero BNB fee skips the first deduction, but
  // LONG still nets the order's quantity by 0.075 percent, while SHORT keeps 100 and divides by
  // the undiscounted 1.001.
  struct Case {
    const char* name;
    bool isLong;
    const char* asset;
    double commission;
    bool isMaker;
    double price;     // GetTradeHistoryAverage (LONG), GetTradeHistoryShort with PROFIT 0
    double orderNet;  // myTrades_executedQty (LONG) or myTrades_quoteQty (SHORT)
  } cases[] = {
      {"long own asset", true, "BTC", 0.001, false, 100.3003003, 0.999},
      {"long BNB", true, "BNB", 0.0002, true, 100.15011258, 0.99925},
      {"long BNB free", true, "BNB", 0, true, 100.075, 0.99925},
      {"long other asset", true, "USDT", 0.1, false, 100.15, 0.9985},
      {"short own asset", false, "USDT", 0.1, false, 99.7005988, 99.9},
      {"short BNB", false, "BNB", 0.0002, true, 99.85011242, 99.925},
      {"short BNB free", false, "BNB", 0, true, 99.9000999, 100},
      {"short other asset", false, "BTC", 0.001, false, 99.8003992, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountingRig r;
    r.bot.strategy = c.isLong ? "LONG" : "SHORT";
    r.bot.makerCommission = 0.1;
    r.bot.takerCommission = 0.2;
    const char* side = c.isLong ? "BUY" : "SELL";
    r.http.Reply(200, Json::array({OrderJson({.orderId = 7,
                                              .clientOrderId = "x",
                                              .side = side,
                                              .price = 100,
                                              .origQty = 1,
                                              .executedQty = 1})})
                          .dump());
    r.http.Reply(200, Json::array({TradeJson({.id = "1",
                                              .orderId = 7,
                                              .isBuyer = c.isLong,
                                              .time = kWaveStart + 1000,
                                              .price = 100,
                                              .qty = 1,
                                              .quoteQty = 100,
                                              .commission = c.commission,
                                              .commissionAsset = c.asset,
                                              .isMaker = c.isMaker})})
                          .dump());
    const double price = c.isLong ? GetTradeHistoryAverage(r.bot) : GetTradeHistoryShort(r.bot);
    // The table holds rounded decimals, hence a tolerance rather than exact equality.
    EXPECT_NEAR(price, c.price, 1e-8);
    // LONG and SHORT keep their orders in separate arrays, so reading the wrong one would find it
    // empty.
    const auto& orders = c.isLong ? r.bot.val1_orderDataArray : r.bot.val2_orderDataArray;
    ASSERT_EQ(orders.size(), 1u);
    // The side decides which sum is netted: bought quantity for LONG, received quote amount for
    // SHORT.
    EXPECT_NEAR(c.isLong ? orders[0].myTrades_executedQty : orders[0].myTrades_quoteQty, c.orderNet,
                1e-12);
  }
}

// The time limit is inclusive for LONG and exclusive for SHORT. A trade stamped exactly kWaveStart
// therefore gives LONG a price of 100, while SHORT finds nothing and returns -2; the other SHORT
// tests use kWaveStart + 1000 for this reason.
TEST_F(TradeHistoryTest, TradeAtWaveStartCountsForLongOnly) {
  for (bool isLong : {true, false}) {
    SCOPED_TRACE(isLong ? "LONG" : "SHORT");
    AccountingRig r;
    r.bot.strategy = isLong ? "LONG" : "SHORT";
    // An arbitrary marker: still reading 7 afterwards proves that the call did not write the
    // stop-loss.
    r.bot.stoplossPrice = 7;
    r.http.Reply(200, "[]");
    r.http.Reply(200, Json::array({TradeJson({.id = "1",
                                              .orderId = 7,
                                              .isBuyer = isLong,
                                              .time = kWaveStart,
                                              .price = 100,
                                              .qty = 1,
                                              .quoteQty = 100})})
                          .dump());
    const double result = isLong ? GetTradeHistory(r.bot) : GetTradeHistoryShort(r.bot);
    if (isLong) {
      EXPECT_DOUBLE_EQ(result, 100);
      EXPECT_DOUBLE_EQ(r.bot.stoplossPrice, 100);
    } else {
      EXPECT_EQ(result, -2);
      EXPECT_EQ(r.bot.stoplossPrice, 7);
    }
  }
}

// Each trade fails a different test: the first is a buy one millisecond too early, the second is a
// sell and so of the wrong side for LONG. Neither may leave an order record behind.
TEST_F(TradeHistoryTest, NoSelectedTradeGivesMinusTwoAndKeepsStoploss) {
  bot.stoplossPrice = 7;
  Script(Json::array(), Json::array({TradeJson({.id = "1",
                                                .orderId = 7,
                                                .time = kWaveStart - 1,
                                                .price = 100,
                                                .qty = 1,
                                                .quoteQty = 100}),
                                     TradeJson({.id = "2",
                                                .orderId = 8,
                                                .isBuyer = false,
                                                .price = 100,
                                                .qty = 1,
                                                .quoteQty = 100})}));
  EXPECT_EQ(GetTradeHistory(bot), -2);
  EXPECT_EQ(bot.stoplossPrice, 7);
  EXPECT_TRUE(bot.val1_orderDataArray.empty());
}

TEST_F(TradeHistoryTest, TradeSeenTwiceIsStoredOnceAndRefreshed) {
  const Json orders = Json::array({OrderJson(
      {.orderId = 7, .clientOrderId = "x", .price = 100, .origQty = 1, .executedQty = 1})});
  // Kept as a variable so that the second reply can repeat the same trade id with one field
  // changed.
  TradeFields fill{.id = "11", .orderId = 7, .price = 100, .qty = 1, .quoteQty = 100};
  Script(orders, Json::array({TradeJson(fill)}));
  EXPECT_GT(GetTradeHistory(bot), 0);
  EXPECT_TRUE(bot.newTradesFound);

  // Same id, new commission: the stored trade must take the new value instead of gaining a twin,
  // which would count the quantity twice. The flag drops back to false because LONG clears it and
  // only an unknown trade raises it.
  fill.commission = 0.5;
  Script(orders, Json::array({TradeJson(fill)}));
  EXPECT_GT(GetTradeHistory(bot), 0);
  EXPECT_FALSE(bot.newTradesFound);
  ASSERT_EQ(bot.val1_orderDataArray.size(), 1u);
  ASSERT_EQ(bot.val1_orderDataArray[0].trades.size(), 1u);
  EXPECT_EQ(bot.val1_orderDataArray[0].trades[0].commission, 0.5);
}

// Order 7 has trades for only half its filled quantity: its share of the
// log's check sums comes from executedQty. A MARKET order without a price
// takes the price of its first trade.
TEST_F(TradeHistoryTest, OrderWithMissingTradesCountsItsExecutedQty) {
  Script(
      Json::array(
          {OrderJson(
               {.orderId = 7, .clientOrderId = "a", .price = 100, .origQty = 2, .executedQty = 2}),
           OrderJson({.orderId = 8,
                      .clientOrderId = "b",
                      .type = "MARKET",
                      .price = 0,
                      .origQty = 1,
                      .executedQty = 1})}),
      Json::array({TradeJson({.id = "1", .orderId = 7, .price = 100, .qty = 1, .quoteQty = 100}),
                   TradeJson({.id = "2", .orderId = 8, .price = 90, .qty = 1, .quoteQty = 90})}));
  // The price rests on the trades alone: (100 + 90) / (1 + 1) = 95. The untraded half of order 7
  // has no weight in it.
  EXPECT_DOUBLE_EQ(GetTradeHistory(bot), 95);
  EXPECT_EQ(bot.val1_orderDataArray[1].price, 90);
  EXPECT_TRUE(rig.Printed(" myTrades_executedQty 1 executedQty 2"));
  // 2 from order 7's executedQty, 1 from order 8's trades.
  EXPECT_TRUE(
      rig.Printed(" execQtyTradesSumm = 3          execQtyOrderSumm = 3          tempVal1 = 2"));
  // Order 7 counts 2 x 100 = 200 and order 8 counts 90, which makes 290 on both sides. tempVal2 is
  // the traded amount, 100 + 90 = 190, and divided by tempVal1 = 2 it gives the 95 above.
  EXPECT_TRUE(rig.Printed(
      " quoteQtyTradesSumm = 290          quoteQtyOrdersSumm = 290          tempVal2 = 190"));
}

TEST_F(TradeHistoryTest, RequestsOrdersThenTradesWithWeightAndPause) {
  struct Case {
    const char* strategy;
    const char* tail;
  } cases[] = {{"LONG", "&limit=1000"}, {"SHORT", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strategy);
    AccountingRig r;
    r.bot.strategy = c.strategy;
    r.bot.HTTP_PAUSE = 15;
    r.bot.cycleWeight = 3;
    // Set beforehand so that a reset can be told apart from a flag that was never raised.
    r.bot.newTradesFound = true;
    r.http.Reply(200, "[]");
    r.http.Reply(200, "[]");
    const double result =
        std::string(c.strategy) == "LONG" ? GetTradeHistory(r.bot) : GetTradeHistoryShort(r.bot);
    EXPECT_EQ(result, -2);
    ASSERT_EQ(r.http.requests.size(), 2u);
    // Integer division drops the milliseconds, since the requests carry a timestamp cut to the
    // whole second.
    const std::string stamp = std::to_string(r.clock.UtcMillis() / 1000 * 1000);
    EXPECT_EQ(r.Query(0), "/api/v3/allOrders?symbol=BTCUSDT&recvWindow=5000&timestamp=" + stamp +
                              "&startTime=1700000000000");
    EXPECT_EQ(r.Query(1), "/api/v3/myTrades?symbol=BTCUSDT&recvWindow=5000&timestamp=" + stamp +
                              "&startTime=1700000000000" + c.tail);
    // The two requests together add 20 to the 3 already counted, and the weight must be added to,
    // not overwritten.
    EXPECT_EQ(r.bot.cycleWeight, 23);
    // One sleep of twice HTTP_PAUSE covers both requests, not one sleep per request.
    EXPECT_EQ(r.clock.sleeps, std::vector<int64_t>{30});
    // Only LONG resets the flag.
    EXPECT_EQ(r.bot.newTradesFound, std::string(c.strategy) == "SHORT");
  }
}

// The order reply succeeds and only the trade reply fails, which shows that a good first half is
// not applied alone. The stored order is there to reveal partial changes: its sums must stay at 0.
TEST_F(TradeHistoryTest, FailedRequestGivesMinusOneAndTouchesNothing) {
  bot.val1_orderDataArray.push_back(OrderData{.orderId = "7", .price = 100, .executedQty = 1});
  bot.stoplossPrice = 7;
  rig.http.Reply(200, "[]");
  rig.http.Reply(400, R"({"code":-1100,"msg":"Illegal characters found in a parameter."})");
  EXPECT_EQ(GetTradeHistory(bot), -1);
  EXPECT_TRUE(rig.Printed("HTTP Result Code : 400"));
  EXPECT_TRUE(rig.Printed("Get History : HTTP Error Code : -1100"));
  EXPECT_EQ(bot.stoplossPrice, 7);
  EXPECT_EQ(bot.val1_orderDataArray[0].myTrades_executedQty, 0);

  // A reply that breaks off half way stores none of it.
  Json trades =
      Json::array({TradeJson({.id = "1", .orderId = 7, .price = 100, .qty = 1, .quoteQty = 100}),
                   TradeJson({.id = "2", .orderId = 8, .price = 100, .qty = 1, .quoteQty = 100})});
  // The first trade is complete and belongs to the stored order 7, so storing trades while still
  // parsing would leave it behind before the second one fails.
  trades[1].erase("qty");
  Script(Json::array(), trades);
  EXPECT_EQ(GetTradeHistory(bot), -1);
  EXPECT_TRUE(rig.Printed(" ! ERROR > Member \"qty\" not found Get History"));
  EXPECT_TRUE(bot.val1_orderDataArray[0].trades.empty());
  EXPECT_EQ(bot.val1_orderDataArray.size(), 1u);
}

}  // namespace
}  // namespace vantrel
