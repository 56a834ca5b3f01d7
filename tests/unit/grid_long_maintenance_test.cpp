#include <gtest/gtest.h>

#include <string>

#include "grid/long_orders.h"
#include "grid/order_follow.h"
#include "grid_fake_exchange.h"
#include "state/numbers.h"
#include "support/outcome_printers.h"

namespace vantrel {
namespace {

using namespace binance_long_strateg;
using testing::FakeExchange;
using testing::TestRig;

OrderData Entry(const std::string& id, double price, const std::string& status = "NEW") {
  OrderData o;
  o.clientOrderId = id;
  o.price = price;
  o.status = status;
  o.side = "BUY";
  return o;
}

TEST(CheckOpenGrid, DepthAgainstOpenGrid) {
  struct Case {
    std::vector<double> prices;
    double openGrid;
    GridFill expected;
    const char* logged;
  };
  const Case cases[] = {
      {{100, 98.5, 97}, 3, GridFill::kFull, "FULL"},       // depth exactly 3
      {{100, 98, 96}, 3, GridFill::kFull, "FULL"},         // 4, without the lowest 2
      {{100, 96, 95}, 3, GridFill::kTooBig, "TOO_BIG"},    // 5, without the lowest 4
      {{100, 99, 98}, 3, GridFill::kNotFull, "NOT_FULL"},  // 2
      {{100, 90}, 3, GridFill::kFull, "FULL"},             // two orders: never TOO_BIG
      {{100, 96, 95}, 0, GridFill::kNotFull, "NOT_FULL"},  // the check switched off
      {{}, 3, GridFill::kNotFull, "NOT_FULL"},
  };
  for (const Case& c : cases) {
    TestRig rig;
    rig.bot.OPEN_GRID = c.openGrid;
    rig.bot.full_grid = GridFill::kTooBig;
    rig.bot.ExtentedInfo = 1;
    for (size_t i = 0; i < c.prices.size(); ++i) {
      const std::string id = "L" + std::to_string(i);
      rig.bot.val1_orderDataArray.push_back(Entry(id, c.prices[i]));
      rig.bot.val_1_orders.push_back(id);
    }
    CheckOpenGrid(rig.bot);
    EXPECT_EQ(rig.bot.full_grid, c.expected)
        << "open grid " << c.openGrid << ", " << c.prices.size() << " orders";
    EXPECT_TRUE(testing::Said(rig, std::string("  >>>>>  full_grid ") + c.logged + "\n"))
        << rig.console.Text();
  }
}

TEST(CheckOpenGrid, FilledRecordsDoNotCountAsTheGridsEnds) {
  TestRig rig;
  rig.bot.OPEN_GRID = 3;
  rig.bot.val1_orderDataArray = {Entry("a", 101, "FILLED"), Entry("b", 100), Entry("c", 98.5),
                                 Entry("d", 90, "CANCELED")};
  rig.bot.val_1_orders = {"b", "c"};
  CheckOpenGrid(rig.bot);
  // Highest open 100, lowest open 98.5: depth 1.5.
  EXPECT_EQ(rig.bot.full_grid, GridFill::kNotFull);
}

TEST(CheckReloadPrice, OnlyEverLowersToWhatTheHighestOrderImplies) {
  struct Case {
    double reload, expected;
  };
  // Highest open order 99, 1 % below a start of 100; reload 2 % above it.
  for (Case c : {Case{105, 102}, Case{102, 102}, Case{101, 101}}) {
    TestRig rig;
    rig.bot.tickSize_precision = 2;
    rig.bot.FIRST_STEP = 1;
    rig.bot.RELOAD_ORDERS = 2;
    rig.bot.price_reload = c.reload;
    rig.bot.val1_orderDataArray = {Entry("f", 120, "FILLED"), Entry("a", 99), Entry("b", 98)};
    CheckReloadPrice(rig.bot);
    EXPECT_DOUBLE_EQ(rig.bot.price_reload, c.expected) << c.reload;
  }
}

// The grid of three 0.101 orders at 99, 98.01 and 97.03 from a bid of 100.
struct Grid {
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  Grid() {
    testing::UseDefaultLimits(bot);
    testing::UseSmallGrid(bot);
    bot.PLUS_STEP = 0.5;
    bot.full_grid = GridFill::kNotFull;
    bot.startTime = NowLocal(rig.clock);
    binance_long_strateg::CreateBuyOrder(bot);
  }
};

TEST(CancelExtraBuyOrders, RewindsToThePartlyFilledLowestOrder) {
  Grid g;
  ASSERT_EQ(g.bot.val_1_orders.size(), 3u);
  const std::string lowest = g.bot.val_1_orders.back();
  const double lowestPrice = g.bot.val1_orderDataArray.back().price;
  g.ex.Fill(lowest, 0.01);                              // worth 1 USDT: not yet holding
  g.bot.val1_orderDataArray.back().executedQty = 0.01;  // as a reload of the orders reads it
  const double planned = g.bot.amount;
  const double total = g.bot.totalinorder;
  const double tempPlus = g.bot.tempPlus;

  CancelExtraBuyOrders(g.bot, 2);
  EXPECT_EQ(g.bot.val_1_orders.size(), 2u);
  EXPECT_EQ(g.bot.val_1_orders_count, 2);
  EXPECT_EQ(g.ex.Open("BUY").size(), 2u);
  EXPECT_EQ(g.bot.val1_orderDataArray.size(), 2u);
  EXPECT_DOUBLE_EQ(g.bot.price, lowestPrice);
  EXPECT_NEAR(g.bot.amount, 0.091, 1e-12);
  EXPECT_DOUBLE_EQ(g.bot.next_amount, planned);
  EXPECT_NEAR(g.bot.totalinorder, total - lowestPrice * 0.091, 1e-9);
  EXPECT_NEAR(g.bot.tempPlus, tempPlus - 0.5, 1e-12);
  EXPECT_FALSE(g.bot.deposit_exhausted);
}

TEST(CancelExtraBuyOrders, UnfilledOrderRewindsItsWholeQuantityAndSmallTempPlus) {
  Grid g;
  g.bot.tempPlus = 0.2;  // below PLUS_STEP
  const double lowestPrice = g.ex.Open("BUY").back()->price;
  CancelExtraBuyOrders(g.bot, 2);
  EXPECT_EQ(g.ex.Count("DELETE /api/v3/order"), 1);
  EXPECT_NEAR(g.bot.amount, 0.101, 1e-12);
  EXPECT_EQ(g.bot.next_amount, 0);
  // (count before it was lowered - 1) x PLUS_STEP
  EXPECT_NEAR(g.bot.tempPlus, 2 * 0.5, 1e-12);
  // The next placement re-creates the removed level.
  CreateBuyOrder(g.bot);
  ASSERT_EQ(g.ex.Open("BUY").size(), 3u);
  EXPECT_DOUBLE_EQ(g.ex.Open("BUY").back()->price, lowestPrice);
  EXPECT_NEAR(g.ex.Open("BUY").back()->origQty, 0.101, 1e-12);
}

TEST(CancelExtraBuyOrders, TooBigGridLosesItsLowestOrders) {
  Grid g;
  g.bot.OPEN_GRID = 1.4;
  CheckOpenGrid(g.bot);
  ASSERT_EQ(g.bot.full_grid,
            GridFill::kTooBig);  // 99 / 97.52 / 95.57: 3.47 deep, 1.49 without the lowest
  CancelExtraBuyOrders(g.bot, 3);
  EXPECT_EQ(g.bot.val_1_orders.size(), 2u);
  EXPECT_EQ(g.bot.full_grid, GridFill::kFull);
}

// The lowest entry order adopted after its answer went missing (found by the
// search, or refused as a duplicate of itself) is trimmed like a placed one:
// cancelled, rewound and removed, and placed again by the next call.
TEST(CancelExtraBuyOrders, TrimsAnOrderAdoptedAfterALostAnswer) {
  for (const bool duplicate : {false, true}) {
    const std::string what = duplicate ? "refused as a duplicate" : "found by the search";
    TestRig rig;
    FakeExchange ex{rig};
    Bot& bot = rig.bot;
    testing::UseDefaultLimits(bot);
    testing::UseSmallGrid(bot);
    bot.full_grid = GridFill::kNotFull;
    bot.startTime = NowLocal(rig.clock);
    int posts = 0;
    rig.http.fallback = [&, inner = rig.http.fallback](const HttpRequest& r) {
      const bool third = r.method == "POST" && ++posts == 3;
      if (third && !duplicate) ex.loseAnswerOnce.insert("POST /api/v3/order");
      HttpResponse answer = inner(r);
      if (third && duplicate) {  // it got through; the answer seen is to a second try
        answer.status = 400;
        answer.body = R"({"code":-2010,"msg":"Duplicate order sent."})";
      }
      return answer;
    };
    CreateBuyOrder(bot);
    ASSERT_EQ(ex.Open("BUY").size(), 3u) << what;
    const std::string adopted = ex.orders[2].clientOrderId;
    ASSERT_EQ(bot.val_1_orders.back(), adopted) << what;
    testing::ExpectEntriesMatch(ex, bot, "BUY", what + ", adopted");

    CancelExtraBuyOrders(bot, 2);
    EXPECT_EQ(ex.Find(adopted)->status, "CANCELED") << what;
    testing::ExpectEntriesMatch(ex, bot, "BUY", what + ", trimmed");
    EXPECT_DOUBLE_EQ(bot.price, 97.03) << what;
    EXPECT_FALSE(testing::Said(rig, "no record")) << what;
    CreateBuyOrder(bot);
    testing::ExpectEntriesMatch(ex, bot, "BUY", what + ", placed again");
    EXPECT_EQ(ex.Open("BUY").size(), 3u) << what;
  }
}

// The open-order list can lag behind the engine (an order just placed is not
// in it yet); an order the bot placed leaves its list only when a look-up by
// id finds it closed, or does not know it ten times in a row.
TEST(CheckOpenOrdersUntilOk, AnOrderTheListLeavesOutGoesOnlyWhenALookUpSaysSo) {
  struct Case {
    const char* what;
    void (*fault)(FakeExchange&, const std::string& id);
    bool kept;
    int lookUps;
  };
  const Case cases[] = {
      {"working, the list lags",
       [](FakeExchange& ex, const std::string& id) { ex.lagging.insert(id); }, true, 1},
      {"filled", [](FakeExchange& ex, const std::string& id) { ex.Fill(id); }, false, 1},
      {"expired by the exchange",
       [](FakeExchange& ex, const std::string& id) { ex.Find(id)->status = "EXPIRED"; }, false, 1},
      {"unknown to the exchange",
       [](FakeExchange& ex, const std::string& id) { ex.Find(id)->clientOrderId = "elsewhere"; },
       false, 10},
  };
  for (const Case& c : cases) {
    Grid g;
    const std::vector<std::string> ids = g.bot.val_1_orders;
    ASSERT_EQ(ids.size(), 3u) << c.what;
    c.fault(g.ex, ids[1]);
    const int lookUpsBefore = g.ex.Count("GET /api/v3/order");
    CheckOpenOrdersUntilOk(g.bot);
    const std::vector<std::string> expected =
        c.kept ? ids : std::vector<std::string>{ids[0], ids[2]};
    EXPECT_EQ(g.bot.val_1_orders, expected) << c.what;
    EXPECT_EQ(g.ex.Count("GET /api/v3/order") - lookUpsBefore, c.lookUps) << c.what;
    // A kept order still counts: nothing is placed in its stead.
    const int postsBefore = g.ex.Count("POST /api/v3/order");
    CreateBuyOrder(g.bot);
    EXPECT_EQ(g.ex.Count("POST /api/v3/order") - postsBefore, c.kept ? 0 : 1) << c.what;
  }
}

TEST(CancelBuyOrder, CancelsTheGridUnlessHolding) {
  Grid holding;
  holding.ex.btc = 1;  // worth 100
  CancelBuyOrder(holding.bot);
  EXPECT_EQ(holding.ex.Open("BUY").size(), 3u);
  EXPECT_EQ(holding.bot.val_1_orders.size(), 3u);

  Grid flat;
  CancelBuyOrder(flat.bot);
  EXPECT_TRUE(flat.ex.Open("BUY").empty());
  EXPECT_TRUE(flat.bot.val_1_orders.empty());
  EXPECT_TRUE(flat.bot.val1_orderDataArray.empty());
  EXPECT_EQ(flat.bot.val_1_orders_count, 0);
}

TEST(CancelBuyOrder, OrderFilledBeforeItsCancelStopsWithANotice) {
  Grid g;
  g.bot.CheckBoxSendErrorsSilent = 1;
  // Flat when the cancelling starts; the first order fills before its cancel.
  g.ex.answerOnce.insert(
      {"GET /api/v3/account",
       {200, R"({"balances":[{"asset":"USDT","free":"970"},{"asset":"BTC","free":"0"}]})"}});
  const std::string first = g.bot.val_1_orders[0];
  g.ex.Fill(first);
  g.ex.answerOnce.insert(
      {"DELETE /api/v3/order",
       {200, R"({"origClientOrderId":")" + first +
                 R"(","status":"FILLED","origQty":"0.101","executedQty":"0.101"})"}});
  CancelBuyOrder(g.bot);
  // The check found it filled; the cancelling goes on with the next order.
  EXPECT_TRUE(g.ex.Open("BUY").empty());
  EXPECT_TRUE(g.bot.val_1_orders.empty());
  int notices = 0;
  for (const auto& r : g.rig.http.requests)
    if (r.url.find("/sendMessage") != std::string::npos) {
      ++notices;
      EXPECT_NE(r.url.find("disable_notification=true"), std::string::npos);
      EXPECT_NE(r.url.find("Stop%20order%20canceling%2C%20orders%20left%3A2"), std::string::npos);
    }
  EXPECT_EQ(notices, 1);
}

TEST(CancelBuyOrder, UnknownOrderEndsAfterTenChecks) {
  Grid g;
  g.bot.val_1_orders.insert(g.bot.val_1_orders.begin(), "ghost");
  g.ex.failOnce.insert("DELETE /api/v3/order");  // so the check loop is entered
  CancelBuyOrder(g.bot);
  EXPECT_TRUE(g.bot.val_1_orders.empty());
  EXPECT_TRUE(g.ex.Open("BUY").empty());
  EXPECT_EQ(g.ex.Count("GET /api/v3/order"), 10);
}

}  // namespace
}  // namespace vantrel
