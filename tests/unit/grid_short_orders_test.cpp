#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "exchange/order_calls.h"
#include "grid/short_orders.h"
#include "grid_fake_exchange.h"
#include "state/numbers.h"

namespace vantrel {
namespace {

using namespace binance_short_strateg;
using testing::FakeExchange;
using testing::TestRig;

// Ask 100: the grid starts 1 % above, 1 % steps, 10 USDT orders, 3 open,
// a deposit of 1 BTC.
struct ShortGrid {
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  ShortGrid() {
    bot.strategy = "SHORT";
    ex.usdt = 0;
    ex.btc = 1;
    ex.ask = 100;
    ex.bid = 99.99;
    testing::UseDefaultLimits(bot);
    bot.maxPrice = 1000000;
    testing::UseSmallGrid(bot);
    bot.DEPOSIT_LIMIT = 1;
    bot.PROFIT = 1;
    bot.startTime = NowLocal(rig.clock);
  }
  struct Placed {
    double price, qty;
  };
  std::vector<Placed> Orders(const std::string& side) const {
    std::vector<Placed> out;
    for (const auto* o : ex.Open(side)) out.push_back({o->price, o->origQty});
    return out;
  }
  bool Said(const std::string& text) const { return testing::Said(rig, text); }
};

void ExpectOrders(const std::vector<ShortGrid::Placed>& got,
                  const std::vector<ShortGrid::Placed>& expected, const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].price, expected[i].price, 1e-9) << what << " order " << i;
    EXPECT_NEAR(got[i].qty, expected[i].qty, 1e-9) << what << " order " << i;
  }
}

TEST(ShortCreateSellOrder, FreshWavePlacesTheSellGridAboveTheAsk) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  ExpectOrders(g.Orders("SELL"), {{101, 0.099}, {102.01, 0.099}, {103.03, 0.099}}, "fresh wave");
  EXPECT_DOUBLE_EQ(g.bot.price_reload, 98);
  EXPECT_EQ(g.bot.val_2_orders.size(), 3u);
  EXPECT_EQ(g.bot.val_2_orders_count, 3);
  // Totals are base quantities on this side.
  EXPECT_NEAR(g.bot.totalinorder, 0.297, 1e-12);
  EXPECT_DOUBLE_EQ(g.bot.stoplimit, 1);
  EXPECT_TRUE(g.Said(" Creating new SELL orders..."));
  EXPECT_FALSE(g.Said("First quantity"));
  EXPECT_TRUE(g.ex.Open("BUY").empty());
}

// A connection that died after the exchange took the order is sent again and
// refused as a duplicate: the order stands (or has filled by the look-up) and
// the level is sold once.
TEST(ShortCreateSellOrder, DuplicateRefusalOfAnOrderThatGotThroughSellsTheLevelOnce) {
  for (const bool filled : {false, true}) {
    const char* what = filled ? "filled before the look-up" : "open";
    ShortGrid g;
    FakeExchange::Order first;
    first.side = "SELL";
    first.price = 101;
    first.origQty = 0.099;
    g.ex.TakeFirstOrderThenRefuseAsDuplicate(first, filled);
    CreateSellOrder(g.bot);
    // Each level once, among all orders the exchange took.
    ASSERT_EQ(g.ex.orders.size(), 3u) << what;
    EXPECT_EQ(g.ex.orders[0].status, filled ? "FILLED" : "NEW") << what;
    EXPECT_DOUBLE_EQ(g.ex.orders[1].price, 102.01) << what;
    EXPECT_DOUBLE_EQ(g.ex.orders[2].price, 103.03) << what;
    ASSERT_EQ(g.bot.val_2_orders.size(), 3u) << what;
    EXPECT_EQ(g.bot.val_2_orders[0], g.ex.orders[0].clientOrderId) << what;
    EXPECT_NEAR(g.bot.totalinorder, 0.297, 1e-12) << what;
  }
}

// Killed right after the first order of a new wave, a resumed bot must know
// the wave its ids carry: the wave is saved before that order.
TEST(ShortCreateSellOrder, TheNewWaveIsSavedBeforeItsFirstOrder) {
  testing::TempDir dir;
  testing::WriteFile("SETTINGS/USDT_BTC_SHORT.ini", "[SAVE]\nON_SAVE=1\nTimeFirstOrder=5\n");
  ShortGrid g;
  g.bot.ON_SAVE = 1;
  std::string savedAtFirstOrder;
  g.rig.http.fallback = [&, inner = g.rig.http.fallback](const HttpRequest& r) {
    if (r.method == "POST" && savedAtFirstOrder.empty()) {
      IniFile ini;
      ini.Load("SETTINGS/USDT_BTC_SHORT.ini");
      savedAtFirstOrder = ini.Get("SAVE", "TimeFirstOrder").value_or("");
    }
    return inner(r);
  };
  CreateSellOrder(g.bot);
  EXPECT_EQ(savedAtFirstOrder, std::to_string(g.bot.TimeFirstOrder));
}

TEST(ShortCreateSellOrder, NoWaveWhileHoldingQuoteOrWithTheRsiAtThirty) {
  struct Case {
    const char* name;
    double usdt;
    int onRsi;
    std::vector<double> closes;
    bool placed;
  };
  // Falling closes give an RSI of 0; alternating ones give 50.
  const Case cases[] = {
      {"holding quote asset", 5, 0, {100, 99, 100, 99, 100}, false},
      {"RSI 0", 0, 1, {104, 103, 102, 101, 100}, false},
      {"RSI 50", 0, 1, {100, 99, 100, 99, 100, 99}, true},
  };
  for (const Case& c : cases) {
    ShortGrid g;
    g.ex.usdt = c.usdt;
    g.ex.closes = c.closes;
    g.bot.ON_RSI = c.onRsi;
    CreateSellOrder(g.bot);
    EXPECT_EQ(!g.ex.Open("SELL").empty(), c.placed) << c.name;
  }
}

TEST(ShortCreateSellOrder, StepUpArithmetic) {
  struct Case {
    const char* name;
    double ordersStep, maxPrice, martingalePower;
    int openOrders;
    std::vector<double> prices;
    double nextPrice, martingale;
  };
  const Case cases[] = {
      // A step below one tick moves the price up by exactly one tick.
      {"one tick", 0.001, 1000000, 0, 3, {101, 101.01, 101.02}, 101.03, 0},
      // Cut to maxPrice, and no further order once it is reached.
      {"maxPrice cut", 1, 101.5, 0, 3, {101, 101.5}, 101.5, 0},
      // (new price x 100 / price + 100) x power: 201 x 0.01.
      {"martingale power", 1, 1000000, 0.01, 1, {101}, 102.01, 2.01},
  };
  for (const Case& c : cases) {
    ShortGrid g;
    g.bot.ORDERS_STEP = c.ordersStep;
    g.bot.maxPrice = c.maxPrice;
    g.bot.MARTINGALE_POWER = c.martingalePower;
    g.bot.OPEN_ORDERS = c.openOrders;
    CreateSellOrder(g.bot);
    const auto placed = g.Orders("SELL");
    ASSERT_EQ(placed.size(), c.prices.size()) << c.name;
    for (size_t i = 0; i < placed.size(); ++i)
      EXPECT_NEAR(placed[i].price, c.prices[i], 1e-9) << c.name << " order " << i;
    EXPECT_NEAR(g.bot.price, c.nextPrice, 1e-9) << c.name;
    EXPECT_NEAR(g.bot.MARTINGALE, c.martingale, 1e-9) << c.name;
  }
  // The quantity grows by that MARTINGALE percent.
  ShortGrid g;
  g.bot.MARTINGALE_POWER = 0.01;
  g.bot.OPEN_ORDERS = 2;
  CreateSellOrder(g.bot);
  ExpectOrders(g.Orders("SELL"), {{101, 0.099}, {102.01, 0.101}}, "martingale growth");
}

TEST(ShortCreateSellOrder, DepositLimitInBaseUnitsCutsTheLastOrder) {
  ShortGrid g;
  g.bot.DEPOSIT_LIMIT = 0.25;  // room after two orders: 0.052, less one step
  CreateSellOrder(g.bot);
  ExpectOrders(g.Orders("SELL"), {{101, 0.099}, {102.01, 0.099}, {103.03, 0.051}}, "cut");
  // Nothing fits any more: the deposit is used up.
  EXPECT_TRUE(g.bot.deposit_exhausted);
}

TEST(ShortIncreaseDepositOrder, RaisedToTheMinimumSellValue) {
  struct Case {
    const char* name;
    double maker, profit, minQty, price, expected;
  };
  const Case cases[] = {
      // 1.001 x 1.01 x 5 / 0.999 = 5.0601...: 0.051 at 100.
      {"fee and profit", 0.1, 1, 0.001, 100, 5.1},
      // Exactly the minimum sell value is enough (strictly below goes on).
      {"equal", 0, 0, 0.05, 100, 5},
      {"profit only", 0, 1, 0.05, 100, 5.1},
  };
  for (const Case& c : cases) {
    ShortGrid g;
    g.bot.makerCommission = c.maker;
    g.bot.PROFIT = c.profit;
    g.bot.minQty = c.minQty;
    g.bot.price = c.price;
    EXPECT_NEAR(IncreaseDepositOrder(g.bot), c.expected, 1e-9) << c.name;
    EXPECT_NEAR(MinSellValue(g.bot),
                (1 + c.maker / 100) * (1 + c.profit / 100) * 5 / (1 - c.maker / 100), 1e-12)
        << c.name;
  }
  // A first order worth minNotional but less than the minimum sell value.
  ShortGrid g;
  g.bot.makerCommission = 0.1;
  g.bot.DEPOSIT_ORDER = 5.02;  // 0.050 at 101 = 5.05
  g.bot.OPEN_ORDERS = 1;
  CreateSellOrder(g.bot);
  EXPECT_TRUE(g.Said(" DEPOSIT_ORDERS must be higher than 5.06"));
  EXPECT_TRUE(g.Said(" DEPOSIT ORDER Increased to: 5.151 USDT | 0.051 BTC"));
  ExpectOrders(g.Orders("SELL"), {{101, 0.051}}, "raised first order");
}

TEST(ShortCreateSellOrder, LowBalanceNoticeOncePerRun) {
  ShortGrid g;
  g.ex.btc = 0.15;  // one order and a half
  g.bot.CheckBoxSendErrors = 1;
  CreateSellOrder(g.bot);
  EXPECT_EQ(g.Orders("SELL").size(), 1u);
  EXPECT_TRUE(g.Said(" You have low free balance of BTC"));
  // The first order filled and was bought back: a new placement, still short.
  g.rig.console.Clear();
  g.bot.val_2_orders.clear();
  g.ex.btc = 0.15;
  CreateSellOrder(g.bot);
  EXPECT_TRUE(g.Said(" You have low free balance of BTC"));
  int notices = 0;
  for (const auto& r : g.rig.http.requests)
    notices += r.url.find("/sendMessage") != std::string::npos &&
               r.url.find("low%20free%20balance%20of%20BTC") != std::string::npos;
  EXPECT_EQ(notices, 1);
}

TEST(ShortCheckReloadPrice, OnlyEverRaised) {
  struct Case {
    double reload, expected;
  };
  // Lowest open sell 101 -> start 100 -> expected 98 (2 % below).
  const Case cases[] = {{97, 98}, {98, 98}, {99, 99}};
  for (const Case& c : cases) {
    ShortGrid g;
    OrderData low, high, gone;
    low.status = "NEW", low.price = 101;
    high.status = "PARTIALLY_FILLED", high.price = 102.01;
    gone.status = "CANCELED", gone.price = 50;
    g.bot.val2_orderDataArray = {high, gone, low};
    g.bot.price_reload = c.reload;
    CheckReloadPrice(g.bot);
    EXPECT_DOUBLE_EQ(g.bot.price_reload, c.expected) << "from " << c.reload;
  }
}

TEST(ShortReserve, TheQuoteOnHandMustBuyBackOneMinimumOrder) {
  struct Case {
    double balance;
    bool isShort;
  };
  // Threshold 1.001 x 1.01 x 5 / 0.999 = 5.0601 at price 100; the quantity is
  // rounded, so 5.06 counts as 0.051 = 5.10.
  const Case cases[] = {{0, true}, {5.04, true}, {5.06, false}, {10, false}};
  for (const Case& c : cases) {
    ShortGrid g;
    g.bot.makerCommission = 0.1;
    g.bot.price = 100;
    g.bot.val_1_balans = c.balance;
    EXPECT_EQ(ReserveShort(g.bot), c.isShort) << c.balance;
  }
}

TEST(ShortCancelExtraSellOrders, HighestGoesAndItsLevelIsPlacedAgain) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  const std::string highest = g.bot.val_2_orders.back();
  CancelExtraSellOrders(g.bot, 2);
  EXPECT_EQ(g.ex.Find(highest)->status, "CANCELED");
  EXPECT_EQ(g.bot.val_2_orders.size(), 2u);
  EXPECT_DOUBLE_EQ(g.bot.price, 103.03);
  EXPECT_DOUBLE_EQ(g.bot.amount, 0.099);
  EXPECT_NEAR(g.bot.totalinorder, 0.198, 1e-12);
  CreateSellOrder(g.bot);
  ExpectOrders(g.Orders("SELL"), {{101, 0.099}, {102.01, 0.099}, {103.03, 0.099}}, "again");
}

// The highest entry order, adopted after its answer was lost, is trimmed like
// a placed one and placed again by the next call.
TEST(ShortCancelExtraSellOrders, TrimsAnOrderAdoptedAfterALostAnswer) {
  ShortGrid g;
  int posts = 0;
  g.rig.http.fallback = [&g, &posts, inner = g.rig.http.fallback](const HttpRequest& r) {
    if (r.method == "POST" && ++posts == 3) g.ex.loseAnswerOnce.insert("POST /api/v3/order");
    return inner(r);
  };
  CreateSellOrder(g.bot);
  ASSERT_EQ(g.ex.Open("SELL").size(), 3u);
  const std::string adopted = g.ex.orders[2].clientOrderId;
  ASSERT_EQ(g.bot.val_2_orders.back(), adopted);
  testing::ExpectEntriesMatch(g.ex, g.bot, "SELL", "adopted");
  CancelExtraSellOrders(g.bot, 2);
  EXPECT_EQ(g.ex.Find(adopted)->status, "CANCELED");
  testing::ExpectEntriesMatch(g.ex, g.bot, "SELL", "trimmed");
  EXPECT_DOUBLE_EQ(g.bot.price, 103.03);
  CreateSellOrder(g.bot);
  ExpectOrders(g.Orders("SELL"), {{101, 0.099}, {102.01, 0.099}, {103.03, 0.099}}, "again");
  testing::ExpectEntriesMatch(g.ex, g.bot, "SELL", "placed again");
}

// An entry sell whose answer was lost stands once, under an id of its own:
// found also when it filled at once, and its number not given to the next
// level after it has filled and left the list.
TEST(ShortCreateSellOrder, UnconfirmedOrderThatFillsStandsOnceUnderItsOwnId) {
  for (const bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "filled at once" : "filled after it was found");
    ShortGrid g;
    g.ex.loseAnswerOnce.insert("POST /api/v3/order");
    g.rig.http.fallback = [&g, atOnce, inner = g.rig.http.fallback](const HttpRequest& r) {
      const bool first = r.method == "POST" && g.ex.orders.empty();
      HttpResponse answer = inner(r);
      if (first && atOnce) g.ex.Fill(g.ex.orders[0].clientOrderId);
      return answer;
    };
    CreateSellOrder(g.bot);
    ASSERT_EQ(g.ex.orders.size(), 1u);
    if (!atOnce) {
      g.ex.Fill(g.ex.orders[0].clientOrderId);
      ASSERT_TRUE(CheckOpenOrders(g.bot));  // the work loop's rebuild of the list
      EXPECT_TRUE(g.bot.val_2_orders.empty());
    }
    CreateSellOrder(g.bot);
    std::set<std::string> ids;
    std::set<double> prices;
    double quantity = 0;
    for (const auto& o : g.ex.orders) {
      EXPECT_TRUE(ids.insert(o.clientOrderId).second) << "id twice: " << o.clientOrderId;
      EXPECT_TRUE(prices.insert(o.price).second) << "level twice: " << o.price;
      quantity += o.origQty;
    }
    EXPECT_EQ(g.ex.orders.size(), atOnce ? 3u : 4u);
    EXPECT_EQ(g.bot.val_2_orders_count, static_cast<int>(g.ex.orders.size()));
    EXPECT_NEAR(g.bot.totalinorder, quantity, 1e-9);
  }
}

TEST(ShortCancelSellOrder, CancelsAllAndFailedChecksDoNotSwitchCluster) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  // The first cancel is lost; its check fails once, then finds it working.
  g.ex.failOnce.insert("DELETE /api/v3/order");
  g.ex.failOnce.insert("GET /api/v3/order");
  g.ex.usdt = 50;  // no holding test: it cancels all the same
  CancelSellOrder(g.bot);
  EXPECT_TRUE(g.ex.Open("SELL").empty());
  EXPECT_TRUE(g.bot.val_2_orders.empty());
  EXPECT_TRUE(g.bot.val2_orderDataArray.empty());
  EXPECT_EQ(g.bot.apiErrorCount, 0);
  EXPECT_GE(g.ex.Count("GET /api/v3/order"), 2);
}

// One sell filled: the take-profit BUY at the trade history's price, for the
// whole quote position; when it fills the wave closes in base units.
TEST(ShortTakeProfit, PlacedAtTheTradeHistoryPriceThenTheWaveCloses) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  g.ex.Fill(g.bot.val_2_orders.front());  // 0.099 at 101 -> 9.999 USDT
  g.bot.val_1_balans = g.ex.usdt;
  CreateBuyOrder(g.bot);
  // 9.999 / (0.099 x 1.01) = 100.
  ExpectOrders(g.Orders("BUY"), {{100, 0.099}}, "take-profit");
  ASSERT_EQ(g.bot.val_1_orders.size(), 1u);
  EXPECT_EQ(g.bot.val_2_orders.size(), 2u);  // the open entries, checked
  const std::string takeProfit = g.bot.val_1_orders.front();

  g.ex.Fill(takeProfit);
  CheckBuyOrders(g.bot);
  EXPECT_TRUE(g.Said(" Congrats: BUY order has been filled!"));
  EXPECT_TRUE(g.ex.Open("SELL").empty());
  EXPECT_TRUE(g.bot.val_1_orders.empty());
  // Sold 0.099, bought back 0.099: the profit is the base asset left over,
  // here none; the quote margin stays in USDT.
  EXPECT_TRUE(g.Said(" LAST PROFIT : "));
  EXPECT_TRUE(g.Said(" BTC\n"));
}

// A second sell at a higher price raises the buy-back price. The replacement
// buys back all the quote (free and still in the old order) at the new price,
// so the exchange accepts it in one request and nothing has to be cancelled.
TEST(ShortTakeProfit, RaisedTargetReplacesTheOrderForAllTheQuote) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  g.ex.Fill(g.bot.val_2_orders[0]);  // 0.099 at 101
  g.bot.val_1_balans = g.ex.usdt;
  CreateBuyOrder(g.bot);
  ExpectOrders(g.Orders("BUY"), {{100, 0.099}}, "first take-profit");
  g.ex.Fill(g.bot.val_2_orders[0]);  // 0.099 at 102.01
  g.bot.val_1_balans = g.ex.usdt;
  CreateBuyOrder(g.bot);
  // (9.999 + 10.09899) / (0.198 x 1.01) = 100.5. Free 10.19799 USDT plus the
  // 9.9 in the old order buy 0.199 there; the old quantity 0.099 added to the
  // free quote's 0.101 would have asked for 20.1 USDT.
  ExpectOrders(g.Orders("BUY"), {{100.5, 0.199}}, "replaced take-profit");
  EXPECT_EQ(g.ex.Count("POST /api/v3/order/cancelReplace"), 1);
  EXPECT_EQ(g.ex.Count("DELETE /api/v3/order"), 0);
  EXPECT_EQ(g.bot.val_1_orders.size(), 1u);
}

// The wave's trades are picked by a start time of whole seconds. A wave that
// starts in the second in which the last one closed must not count that
// wave's take-profit buy, nor reuse its order ids.
TEST(ShortTakeProfit, NextWaveInTheSameSecondBooksOnlyItsOwnTrades) {
  ShortGrid g;
  int64_t filledAt = 0;
  auto runWave = [&] {
    CreateSellOrder(g.bot);
    g.ex.Fill(g.bot.val_2_orders.front());
    g.bot.val_1_balans = g.ex.usdt;
    CreateBuyOrder(g.bot);
    const std::string takeProfit = g.bot.val_1_orders.front();
    // The take-profit fills early in a second, so the wave closes within it.
    g.rig.clock.SetUtcMillis((g.rig.clock.UtcMillis() / 1000 + 1) * 1000 + 300);
    filledAt = g.rig.clock.UtcMillis() + 1;
    g.ex.Fill(takeProfit);
    g.bot.last_profit = -1;
    CheckBuyOrders(g.bot);
    return takeProfit;
  };
  const std::string first = runWave();
  // Sold 0.099 at 101, bought 0.099 back at 100 (fees in BNB); 0.099 USDT stays.
  EXPECT_NEAR(g.bot.last_profit, 0, 1e-12);
  ASSERT_EQ(g.rig.clock.UtcMillis() / 1000, filledAt / 1000) << "closed in the fill's second";
  const int64_t firstFill = filledAt;
  const std::string second = runWave();
  EXPECT_GT(g.bot.TimeFirstOrder, firstFill);
  EXPECT_NE(second, first);
  // Sold 0.099 again; the buy-back spends 9.999 + 0.099 USDT at 100: 0.100.
  // Counting the first wave's buy as well would book 0.1.
  EXPECT_NEAR(g.bot.last_profit, 0.001, 1e-9);
  EXPECT_NEAR(g.bot.total_profit, 0.001, 1e-9);
}

// The mirror of the LONG rules: a take-profit that bought back everything
// just before a move reached it closes and books the wave; one whose answer
// was lost is found on the exchange and followed.
TEST(ShortTakeProfit, FilledWhileBeingMovedClosesAndBooksTheWave) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  g.ex.Fill(g.bot.val_2_orders.front());
  g.bot.val_1_balans = g.ex.usdt;
  CreateBuyOrder(g.bot);
  ASSERT_EQ(g.bot.val_1_orders.size(), 1u);
  g.ex.Fill(g.bot.val_1_orders.front());
  g.bot.last_profit = -1;
  g.bot.PROFIT = 2;  // a new target: the loop moves the take-profit
  CreateBuyOrder(g.bot);
  EXPECT_EQ(g.ex.Count("POST /api/v3/order/cancelReplace"), 1);
  EXPECT_TRUE(g.Said(" Congrats: BUY order has been filled!"));
  EXPECT_NEAR(g.bot.last_profit, 0, 1e-12);  // booked: 0.099 sold, 0.099 bought back
  EXPECT_TRUE(g.ex.Open("").empty());
  EXPECT_TRUE(g.bot.val_1_orders.empty());
  int buys = 0;
  for (const auto& o : g.ex.orders) buys += o.side == "BUY";
  EXPECT_EQ(buys, 1) << "no new take-profit for a closed wave";
}

TEST(ShortTakeProfit, AnswerLostIsFoundAndFollowed) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  g.ex.Fill(g.bot.val_2_orders.front());
  g.bot.val_1_balans = g.ex.usdt;
  g.ex.loseAnswerOnce.insert("POST /api/v3/order");
  CreateBuyOrder(g.bot);
  const auto open = g.ex.Open("BUY");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(g.Said(" ! Found BUY order ID : " + open[0]->clientOrderId));
  EXPECT_EQ(g.bot.val_1_orders, std::vector<std::string>{open[0]->clientOrderId});
  g.ex.Fill(open[0]->clientOrderId);
  CheckBuyOrders(g.bot);
  EXPECT_TRUE(g.Said(" Congrats: BUY order has been filled!"));
}

TEST(ShortTakeProfit, CancelledFromOutsideIsNoClosedWave) {
  ShortGrid g;
  CreateSellOrder(g.bot);
  g.ex.Fill(g.bot.val_2_orders.front());
  g.bot.val_1_balans = g.ex.usdt;
  CreateBuyOrder(g.bot);
  ASSERT_EQ(g.bot.val_1_orders.size(), 1u);
  g.bot.val_1_balans = 0;  // as the cycle saw it while the order held the quote
  g.ex.CancelOutside(g.bot.val_1_orders.front());
  CheckBuyOrders(g.bot);
  EXPECT_FALSE(g.Said("Congrats"));
  EXPECT_TRUE(g.bot.val_1_orders.empty());
  EXPECT_TRUE(HoldingShort(g.bot));
  EXPECT_DOUBLE_EQ(g.bot.last_profit, 0);
}

TEST(ShortTakeProfit, UnknownOrderCountsAsGoneAfterTenChecks) {
  ShortGrid g;
  g.bot.val_1_orders = {"SHORT-UNKNOWN"};
  CheckBuyOrders(g.bot);
  EXPECT_TRUE(g.bot.val_1_orders.empty());
  EXPECT_EQ(g.ex.Count("GET /api/v3/order"), 10);
}

}  // namespace
}  // namespace vantrel
