#include <gtest/gtest.h>

#include <string>

#include "accounting/trade_history.h"
#include "exchange/market_calls.h"
#include "grid/long_orders.h"
#include "grid_fake_exchange.h"
#include "state/numbers.h"

namespace vantrel {
namespace {

using namespace binance_long_strateg;
using testing::FakeExchange;
using testing::TestRig;

// A placed grid of three BUY orders at 99, 98.01 and 97.03 (0.101 each).
struct Wave {
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  Wave() {
    testing::UseDefaultLimits(bot);
    testing::UseSmallGrid(bot);
    bot.PROFIT = 1;
    bot.PRICE_CHECK_ON = true;
    bot.full_grid = GridFill::kNotFull;
    bot.startTime = NowLocal(rig.clock);
    CreateBuyOrder(bot);
  }
  void FillEntry(size_t i, double qty = 0) { ex.Fill(bot.val_1_orders.at(i), qty); }
  // What the trade history gives as take-profit price right now.
  double Target() {
    Bot probe = bot;
    return RoundDecimals(GetTradeHistory(probe), bot.tickSize_precision);
  }
  const FakeExchange::Order* TakeProfit() const {
    auto open = ex.Open("SELL");
    return open.size() == 1 ? open[0] : nullptr;
  }
  bool Said(const std::string& text) const { return testing::Said(rig, text); }
};

TEST(CreateSellOrder, NoTradeHistoryPriceTouchesNothing) {
  Wave w;
  CreateSellOrder(w.bot);
  EXPECT_TRUE(w.ex.Open("SELL").empty());
  EXPECT_EQ(w.ex.Count("POST /api/v3/order/cancelReplace"), 0);
  EXPECT_TRUE(w.bot.val_2_orders.empty());
}

TEST(CreateSellOrder, FirstTakeProfitThenOneReplacementPerFill) {
  Wave w;
  w.FillEntry(0);
  const double first = w.Target();
  ASSERT_GT(first, 99);
  CreateSellOrder(w.bot);
  const auto* tp = w.TakeProfit();
  ASSERT_NE(tp, nullptr);
  EXPECT_DOUBLE_EQ(tp->price, first);
  EXPECT_DOUBLE_EQ(tp->origQty, 0.101);
  EXPECT_EQ(w.bot.val_2_orders, std::vector<std::string>{tp->clientOrderId});
  EXPECT_DOUBLE_EQ(w.bot.lastSellPrice, first);
  EXPECT_EQ(w.ex.Count("POST /api/v3/order/cancelReplace"), 0);

  w.FillEntry(1);
  const double second = w.Target();
  ASSERT_LT(second, first);
  ASSERT_TRUE(GetBalance(w.bot));  // as the work loop does before it
  CreateSellOrder(w.bot);
  tp = w.TakeProfit();
  ASSERT_NE(tp, nullptr);
  EXPECT_DOUBLE_EQ(tp->price, second);
  EXPECT_DOUBLE_EQ(tp->origQty, 0.202);
  EXPECT_EQ(w.ex.Count("POST /api/v3/order/cancelReplace"), 1);
  EXPECT_EQ(w.ex.Count("DELETE /api/v3/order"), 0);
  EXPECT_EQ(w.bot.val_2_orders.size(), 1u);
}

TEST(CreateSellOrder, ReplacementLeavingAPositionOutsideIsUndone) {
  Wave w;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  w.FillEntry(1);
  // The exchange says "replaced" but nothing moved: 0.101 stays outside.
  const std::string id = w.bot.val_2_orders[0];
  w.ex.answerOnce.insert({"POST /api/v3/order/cancelReplace",
                          {200, R"({"cancelResult":"SUCCESS","newOrderResult":"SUCCESS",
                                    "newOrderResponse":{"clientOrderId":")" +
                                    id +
                                    R"(","orderId":1,"side":"SELL","status":"NEW","type":"LIMIT",
                                    "price":"100.00","origQty":"0.202","executedQty":"0"}})"}});
  CreateSellOrder(w.bot);
  EXPECT_TRUE(w.Said(" - Order Sell cancel ID : " + id));
  const auto* tp = w.TakeProfit();
  ASSERT_NE(tp, nullptr);
  EXPECT_DOUBLE_EQ(tp->origQty, 0.202);  // the whole free balance, in one order
  EXPECT_EQ(w.bot.val_2_orders.size(), 1u);
}

TEST(CreateSellOrder, ForcedCancelEndsOnTheCancelWhenTheOldIdIsNoLongerFound) {
  Wave w;
  w.ex.renameCancelled = true;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  w.FillEntry(1);
  w.ex.answerOnce.insert({"POST /api/v3/order/cancelReplace", {400, R"({"code":-1000})"}});
  const size_t checksBefore = static_cast<size_t>(w.ex.Count("GET /api/v3/order"));
  const size_t sleepsBefore = w.rig.clock.sleeps.size();
  CreateSellOrder(w.bot);
  // One cancel, one check (after the look-up of the entry that filled and
  // left the open list): the position is covered again without waiting.
  EXPECT_EQ(w.ex.Count("DELETE /api/v3/order"), 1);
  EXPECT_EQ(static_cast<size_t>(w.ex.Count("GET /api/v3/order")), checksBefore + 2);
  for (size_t i = sleepsBefore; i < w.rig.clock.sleeps.size(); ++i)
    EXPECT_LT(w.rig.clock.sleeps[i], 100) << "no back-off";
  const auto* tp = w.TakeProfit();
  ASSERT_NE(tp, nullptr);
  EXPECT_DOUBLE_EQ(tp->origQty, 0.202);
}

TEST(CreateSellOrder, FilledDuringTheForcedCancelPlacesWhatIsFree) {
  Wave w;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  const std::string id = w.bot.val_2_orders[0];
  w.FillEntry(1);
  w.ex.Fill(id);  // the old take-profit sold its 0.101 meanwhile
  w.ex.answerOnce.insert(
      {"DELETE /api/v3/order",
       {200, R"({"origClientOrderId":")" + id +
                 R"(","status":"FILLED","origQty":"0.101","executedQty":"0.101"})"}});
  CreateSellOrder(w.bot);
  EXPECT_EQ(w.ex.Count("DELETE /api/v3/order"), 1);
  const auto* tp = w.TakeProfit();
  ASSERT_NE(tp, nullptr);
  EXPECT_DOUBLE_EQ(tp->origQty, 0.101);
}

// The take-profit sells everything just before a move reaches it: the
// cancel-replace answers -2022, the forced cancel -2011 ("Unknown order
// sent."), and only the check says FILLED. That is the wave's close, to be
// booked, not a cancelled order to be placed again.
TEST(CreateSellOrder, TakeProfitFilledWhileBeingMovedClosesAndBooksTheWave) {
  Wave w;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  const std::string id = w.bot.val_2_orders.at(0);
  const double sellPrice = w.TakeProfit()->price;
  w.ex.Fill(id);
  w.bot.PROFIT = 2;  // a new target: the loop moves the take-profit
  CreateSellOrder(w.bot);
  EXPECT_EQ(w.ex.Count("POST /api/v3/order/cancelReplace"), 1);
  EXPECT_EQ(w.ex.Count("DELETE /api/v3/order"), 1 + 2);  // the take-profit, then the grid's two
  EXPECT_TRUE(w.Said(" Congrats: SELL order has been filled!"));
  EXPECT_NEAR(w.bot.last_profit, 0.101 * (sellPrice - 99), 1e-8);
  EXPECT_NEAR(w.bot.total_profit, w.bot.last_profit, 1e-12);
  EXPECT_TRUE(w.ex.Open("").empty());
  EXPECT_TRUE(w.bot.val_1_orders.empty());
  EXPECT_TRUE(w.bot.val_2_orders.empty());
  int sells = 0;
  for (const auto& o : w.ex.orders) sells += o.side == "SELL";
  EXPECT_EQ(sells, 1) << "no new take-profit for a closed wave";
}

// The exchange took the take-profit but its answer was lost (or the request
// never arrived): the open orders tell which. A found order is followed and
// moved like one confirmed; none found, the next call places it.
TEST(CreateSellOrder, UnconfirmedTakeProfitIsSearchedForOnTheExchange) {
  struct Case {
    const char* what;
    bool reachedTheExchange;
  };
  for (Case c : {Case{"answer lost", true}, Case{"request lost", false}}) {
    Wave w;
    w.FillEntry(0);
    (c.reachedTheExchange ? w.ex.loseAnswerOnce : w.ex.failOnce).insert("POST /api/v3/order");
    CreateSellOrder(w.bot);
    EXPECT_TRUE(w.Said(" ! Searching SELL order ...")) << c.what;
    const auto* tp = w.TakeProfit();
    if (!c.reachedTheExchange) {
      EXPECT_EQ(tp, nullptr) << c.what;
      EXPECT_TRUE(w.bot.val_2_orders.empty()) << c.what;
      CreateSellOrder(w.bot);
      tp = w.TakeProfit();
      ASSERT_NE(tp, nullptr) << c.what;
      EXPECT_EQ(w.bot.val_2_orders, std::vector<std::string>{tp->clientOrderId}) << c.what;
      continue;
    }
    ASSERT_NE(tp, nullptr) << c.what;
    EXPECT_TRUE(w.Said(" ! Found SELL order ID : " + tp->clientOrderId)) << c.what;
    EXPECT_EQ(w.bot.val_2_orders, std::vector<std::string>{tp->clientOrderId}) << c.what;
    // The next fill moves it in one replacement, sized from its record.
    w.FillEntry(1);
    ASSERT_TRUE(GetBalance(w.bot));
    CreateSellOrder(w.bot);
    tp = w.TakeProfit();
    ASSERT_NE(tp, nullptr) << c.what;
    EXPECT_DOUBLE_EQ(tp->origQty, 0.202) << c.what;
    EXPECT_EQ(w.ex.Count("POST /api/v3/order/cancelReplace"), 1) << c.what;
    EXPECT_EQ(w.ex.Count("DELETE /api/v3/order"), 0) << c.what;
    // And once it fills, the wave is booked.
    w.ex.Fill(tp->clientOrderId);
    CheckSellOrders(w.bot);
    EXPECT_TRUE(w.Said(" Congrats: SELL order has been filled!")) << c.what;
  }
}

// A take-profit that filled the moment the exchange took it, its answer lost:
// no open order shows it, only a look-up by its id does, and the wave it
// closed is booked.
TEST(CreateSellOrder, UnconfirmedTakeProfitThatFilledAtOnceClosesTheWave) {
  Wave w;
  w.FillEntry(0);
  w.ex.fillMarketable = true;
  w.ex.bid = 1000;  // far above any target: the take-profit fills on arrival
  w.ex.ask = 1000.01;
  w.ex.loseAnswerOnce.insert("POST /api/v3/order");
  CreateSellOrder(w.bot);
  ASSERT_EQ(w.bot.val_2_orders.size(), 1u);
  const std::string id = w.bot.val_2_orders[0];
  ASSERT_NE(w.ex.Find(id), nullptr);
  EXPECT_EQ(w.ex.Find(id)->status, "FILLED");
  EXPECT_TRUE(w.Said(" ! Found SELL order ID : " + id));
  CheckSellOrders(w.bot);
  EXPECT_TRUE(w.Said(" Congrats: SELL order has been filled!"));
  int sells = 0;
  for (const auto& o : w.ex.orders) sells += o.side == "SELL";
  EXPECT_EQ(sells, 1) << "the position is sold once";
}

TEST(CheckSellOrders, FilledTakeProfitCancelsTheGridAndBooksTheProfit) {
  Wave w;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  const double sellPrice = w.TakeProfit()->price;
  const std::string id = w.bot.val_2_orders[0];
  w.ex.Fill(id);
  w.bot.total_profit = 1;
  w.bot.colors.check_order_show_ID = 1;
  CheckSellOrders(w.bot);
  EXPECT_TRUE(w.Said(" Check SELL order ID " + id + " : No\n"));
  EXPECT_TRUE(w.ex.Open("").empty());
  EXPECT_TRUE(w.bot.val_1_orders.empty());
  EXPECT_TRUE(w.bot.val_2_orders.empty());
  EXPECT_TRUE(w.Said(" Congrats: SELL order has been filled!"));
  EXPECT_NEAR(w.bot.last_profit, 0.101 * (sellPrice - 99), 1e-8);
  EXPECT_NEAR(w.bot.total_profit, 1 + w.bot.last_profit, 1e-12);
  EXPECT_FALSE(w.bot.deposit_exhausted);
}

TEST(CheckSellOrders, TakeProfitCancelledOutsideIsPlacedAgain) {
  Wave w;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  w.ex.CancelOutside(w.bot.val_2_orders[0]);
  CheckSellOrders(w.bot);
  EXPECT_FALSE(w.Said("Congrats"));
  EXPECT_TRUE(w.bot.val_2_orders.empty());
  EXPECT_EQ(w.ex.Open("BUY").size(), 2u);  // still holding: the grid stays
  CreateSellOrder(w.bot);
  const auto* tp = w.TakeProfit();
  ASSERT_NE(tp, nullptr);
  EXPECT_DOUBLE_EQ(tp->origQty, 0.101);
}

// With the whole grid filled and the take-profit holding every coin, the
// balance last read shows nothing free; a take-profit cancelled from outside
// then left the position in the account, not a closed wave to book.
TEST(CheckSellOrders, TakeProfitCancelledOutsideAfterTheWholeGridFilledBooksNothing) {
  Wave w;
  for (size_t i = 0; i < 3; ++i) w.FillEntry(i);
  CreateSellOrder(w.bot);
  ASSERT_NE(w.TakeProfit(), nullptr);
  const double held = w.TakeProfit()->origQty;
  w.ex.CancelOutside(w.bot.val_2_orders[0]);
  CheckSellOrders(w.bot);
  EXPECT_FALSE(w.Said("Congrats"));
  EXPECT_FALSE(w.Said("LAST PROFIT"));
  EXPECT_TRUE(w.bot.val_2_orders.empty());
  CreateSellOrder(w.bot);
  ASSERT_NE(w.TakeProfit(), nullptr);
  EXPECT_DOUBLE_EQ(w.TakeProfit()->origQty, held);
}

// A take-profit sold down to a remainder under the exchange's minimum, then
// moved: the exchange cancels it and refuses the smaller order, or refuses
// the move up front and the bot cancels it itself. Nothing sellable is left,
// so the wave is over and is booked, not dropped.
TEST(CreateSellOrder, MovedTakeProfitWithOnlyDustLeftBooksTheWave) {
  struct Case {
    const char* what;
    bool refusedUpFront;
  };
  for (const Case c :
       {Case{"cancelled, the new order refused", false}, Case{"the move refused up front", true}}) {
    Wave w;
    w.FillEntry(0);
    CreateSellOrder(w.bot);
    ASSERT_NE(w.TakeProfit(), nullptr) << c.what;
    const std::string id = w.TakeProfit()->clientOrderId;
    w.ex.Fill(id, w.TakeProfit()->origQty - 0.04);  // 0.04 BTC left, about 4 USDT
    if (c.refusedUpFront)
      w.ex.answerOnce.insert({"POST /api/v3/order/cancelReplace",
                              {400, R"({"code":-1013,"msg":"Filter failure: NOTIONAL"})"}});
    w.bot.PROFIT = 2;
    CreateSellOrder(w.bot);
    EXPECT_EQ(w.ex.Count("POST /api/v3/order/cancelReplace"), 1) << c.what;
    EXPECT_TRUE(w.Said(" Congrats: SELL order has been filled!")) << c.what;
    EXPECT_TRUE(w.Said(" LAST PROFIT : ")) << c.what;
    EXPECT_TRUE(w.bot.val_2_orders.empty()) << c.what;
    EXPECT_TRUE(w.ex.Open("").empty()) << c.what << ": the finished wave's grid is cancelled";
  }
}

TEST(CheckSellOrders, AnOrderTheExchangeDoesNotKnowIsGoneAfterTenChecks) {
  Wave w;
  w.bot.val_2_orders = {"ghost"};
  CheckSellOrders(w.bot);
  EXPECT_EQ(w.ex.Count("GET /api/v3/order"), 10);
  EXPECT_TRUE(w.bot.val_2_orders.empty());
  // The checks backed off instead of hammering the exchange.
  EXPECT_FALSE(w.rig.clock.sleeps.empty());
}

// The look-up by client id answers with the newest order the exchange shows
// under the id. A take-profit placed again under its id may not show yet; the
// answer is then about the older, closed one and says nothing of the live
// order: taken for it, the wave was closed with the take-profit still open.
TEST(CheckSellOrders, AnAnswerAboutAnOlderOrderUnderTheIdIsNotTheLiveOnes) {
  Wave w;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  ASSERT_EQ(w.bot.val_2_orders.size(), 1u);
  FakeExchange::Order again = *w.ex.Find(w.bot.val_2_orders[0]);
  w.ex.Find(w.bot.val_2_orders[0])->status = "CANCELED";
  again.orderId += 100;
  w.ex.orders.push_back(again);
  w.ex.hiddenFor[again.orderId] = 3;
  w.bot.val2_orderDataArray.back().orderId = std::to_string(again.orderId);

  CheckSellOrders(w.bot);
  EXPECT_EQ(w.bot.val_2_orders, std::vector<std::string>{again.clientOrderId});
  EXPECT_EQ(w.ex.Open("BUY").size(), 2u);  // the grid stays
  EXPECT_FALSE(w.Said("Congrats"));
  EXPECT_EQ(w.ex.hiddenFor[again.orderId], 0);  // followed until it showed
}

TEST(CheckSellOrders, FailedChecksAreRepeatedUntilAnAnswer) {
  Wave w;
  w.FillEntry(0);
  CreateSellOrder(w.bot);
  const int checksBefore = w.ex.Count("GET /api/v3/order");
  for (int i = 0; i < 12; ++i) w.ex.failOnce.insert("GET /api/v3/order");
  CheckSellOrders(w.bot);
  EXPECT_TRUE(w.Said(" Check SELL order  : False\n"));
  EXPECT_TRUE(w.Said(" Check SELL order  : Yes\n"));
  EXPECT_EQ(w.ex.Count("GET /api/v3/order"), checksBefore + 13);
  EXPECT_EQ(w.bot.val_2_orders.size(), 1u);  // still working: kept
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Two 10 USDT entries 1 % apart from the bid of 100, the template's rows
// 1 % apart; FIRST_STEP and grid_first_step as given.
void TemplateWave(TestRig& rig, double firstStep, double gridFirstStep) {
  Bot& bot = rig.bot;
  testing::UseDefaultLimits(bot);
  bot.OPEN_ORDERS = 2;
  bot.FIRST_STEP = firstStep;
  bot.ORDERS_STEP = 1;
  bot.DEPOSIT_ORDER = 10;
  bot.DEPOSIT_LIMIT = 100;
  bot.PROFIT = 1;
  bot.full_grid = GridFill::kNotFull;
  bot.startTime = NowLocal(rig.clock);
  bot.template_grid = 1;
  bot.grid_precision = 0;
  bot.grid_deposit_order = 10;
  bot.grid_first_step = gridFirstStep;
  bot.grid_orders_step = 1;
}

TEST(CreateSellOrder, TemplateGridPriceTakesTheOffsetOnceAsAPercentage) {
  struct Case {
    double offset;
  };
  for (Case c : {Case{0}, Case{2}}) {
    TestRig rig;
    FakeExchange ex{rig};
    Bot& bot = rig.bot;
    TemplateWave(rig, 1, 1);
    bot.grid_offset = c.offset;
    CreateBuyOrder(bot);
    ASSERT_EQ(ex.Open("BUY").size(), 2u) << c.offset;
    ex.Fill(bot.val_1_orders[0]);
    ASSERT_TRUE(GetBalance(bot));
    CreateSellOrder(bot);
    ASSERT_EQ(ex.Open("SELL").size(), 1u) << c.offset;
    // Row 0 of the template lies at the first order's price, 99.
    const double sellPoint = bot.TemplateGridArray.at(0).sell_point;
    EXPECT_DOUBLE_EQ(ex.Open("SELL")[0]->price, RoundDecimals((1 - c.offset / 100) * sellPoint, 2))
        << c.offset;
    EXPECT_NEAR(bot.lastSellPrice, 99, 1e-6) << "the average cost, not the order's price";
  }
}

// The first entry (FIRST_STEP 0.2 %) stands above the template's first row
// (grid_first_step 3 %): that row's sell point, 97 x 1.01 x 1.002 = 98.16, is
// under the entry's own price, and the take-profit sold every wave at a loss.
// It is priced as without a template instead.
TEST(CreateSellOrder, TemplatePriceUnderThePositionsCostIsNotUsed) {
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  TemplateWave(rig, 0.2, 3);
  CreateBuyOrder(bot);
  ASSERT_EQ(ex.Open("BUY").size(), 2u);
  const double entry = ex.Open("BUY")[0]->price;
  ASSERT_DOUBLE_EQ(entry, 99.8);
  ASSERT_LT(bot.TemplateGridArray.at(0).sell_point, entry);
  ex.Fill(bot.val_1_orders[0]);
  ASSERT_TRUE(GetBalance(bot));
  CreateSellOrder(bot);
  ASSERT_EQ(ex.Open("SELL").size(), 1u);
  EXPECT_GE(ex.Open("SELL")[0]->price, RoundDecimals(entry * 1.01, 2));
}

}  // namespace
}  // namespace vantrel
