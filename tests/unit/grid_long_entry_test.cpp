#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "exchange/order_calls.h"
#include "grid/long_orders.h"
#include "grid_fake_exchange.h"
#include "state/numbers.h"

namespace vantrel {
namespace {

using namespace binance_long_strateg;
using testing::FakeExchange;
using testing::TestRig;

// Bid 100: the grid starts 1 % below, 1 % steps, 10 USDT orders, 3 open.
struct LongGrid {
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  LongGrid() {
    testing::UseDefaultLimits(bot);
    testing::UseSmallGrid(bot);
    bot.PROFIT = 1;
    bot.full_grid = GridFill::kNotFull;
    bot.startTime = NowLocal(rig.clock);
  }
  struct Placed {
    double price, qty;
  };
  std::vector<Placed> BuyOrders() const {
    std::vector<Placed> out;
    for (const auto* o : ex.Open("BUY")) out.push_back({o->price, o->origQty});
    return out;
  }
  bool Said(const std::string& text) const { return testing::Said(rig, text); }
};

void ExpectOrders(const LongGrid& g, const std::vector<LongGrid::Placed>& expected,
                  const char* what) {
  const auto got = g.BuyOrders();
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].price, expected[i].price, 1e-9) << what << " order " << i;
    EXPECT_NEAR(got[i].qty, expected[i].qty, 1e-9) << what << " order " << i;
  }
}

TEST(CreateBuyOrder, FreshWavePlacesTheGrid) {
  LongGrid g;
  CreateBuyOrder(g.bot);
  ExpectOrders(g, {{99, 0.101}, {98.01, 0.101}, {97.03, 0.101}}, "fresh wave");
  EXPECT_DOUBLE_EQ(g.bot.price_reload, 102);
  EXPECT_EQ(g.bot.val_1_orders.size(), 3u);
  EXPECT_EQ(g.bot.val_1_orders_count, 3);
  EXPECT_NEAR(g.bot.totalinorder, (99 + 98.01 + 97.03) * 0.101, 1e-9);
  EXPECT_NEAR(g.bot.totalAmount, 0.303, 1e-12);
  EXPECT_GT(g.bot.TimeFirstOrder, 0);
  EXPECT_TRUE(g.Said(" > First quantity 0.101 BTC"));
  // A second call with the grid complete places nothing.
  const size_t requests = g.ex.calls.size();
  CreateBuyOrder(g.bot);
  EXPECT_EQ(g.ex.Count("POST /api/v3/order"), 3);
  EXPECT_GT(g.ex.calls.size(), requests);  // the balance was read, nothing more
}

TEST(CreateBuyOrder, PlacementArithmetic) {
  struct Case {
    const char* what;
    void (*arrange)(LongGrid&);
    std::vector<LongGrid::Placed> expected;
  };
  const Case cases[] = {
      {"first order raised to the minimum value",
       [](LongGrid& g) {
         g.bot.DEPOSIT_ORDER = 3;
         g.bot.OPEN_ORDERS = 1;
       },
       {{99, 0.051}}},
      {"step smaller than a tick moves one tick",
       [](LongGrid& g) {
         g.bot.ORDERS_STEP = 0.001;
         g.bot.OPEN_ORDERS = 2;
       },
       {{99, 0.101}, {98.99, 0.101}}},
      {"MARTINGALE_POWER 2 on a 1 % step grows the quantity by 2 %",
       [](LongGrid& g) {
         g.bot.MARTINGALE_POWER = 2;
         g.bot.OPEN_ORDERS = 2;
       },
       {{99, 0.101}, {98.01, 0.103}}},
      {"plain MARTINGALE grows by its percentage",
       [](LongGrid& g) {
         g.bot.MARTINGALE = 50;
         g.bot.OPEN_ORDERS = 2;
       },
       {{99, 0.101}, {98.01, 0.152}}},
      {"minPrice floors the price and ends the wave's placements",
       [](LongGrid& g) { g.bot.minPrice = 98.5; },
       {{99, 0.101}, {98.5, 0.101}}},
      {"deposit cap cuts the last order to the room minus one step",
       [](LongGrid& g) { g.bot.DEPOSIT_LIMIT = 25; },
       {{99, 0.101}, {98.01, 0.101}, {97.03, 0.052}}},
      {"no room for a minimum order exhausts the deposit",
       [](LongGrid& g) { g.bot.DEPOSIT_LIMIT = 22; },
       {{99, 0.101}, {98.01, 0.101}}},
  };
  for (const Case& c : cases) {
    LongGrid g;
    c.arrange(g);
    CreateBuyOrder(g.bot);
    ExpectOrders(g, c.expected, c.what);
  }
}

TEST(CreateBuyOrder, DepositAndMinPriceFlags) {
  LongGrid exhausted;
  exhausted.bot.DEPOSIT_LIMIT = 22;
  CreateBuyOrder(exhausted.bot);
  EXPECT_TRUE(exhausted.bot.deposit_exhausted);

  LongGrid floored;
  floored.bot.minPrice = 98.5;
  CreateBuyOrder(floored.bot);
  EXPECT_TRUE(floored.bot.min_price_reached);
  floored.ex.CancelOutside(floored.bot.val_1_orders.back());
  floored.bot.val_1_orders.pop_back();
  CreateBuyOrder(floored.bot);  // not again until a restart
  EXPECT_EQ(floored.BuyOrders().size(), 1u);
}

TEST(CreateBuyOrder, BalanceExactlyTheNextOrderPlacesNothingAndWarnsNot) {
  LongGrid g;
  g.bot.FIRST_STEP = 0;
  g.bot.DEPOSIT_ORDER = 12.5;  // 0.125 at 100: exactly the balance
  g.ex.usdt = 12.5;
  g.bot.CheckBoxSendErrors = 1;
  CreateBuyOrder(g.bot);
  EXPECT_TRUE(g.BuyOrders().empty());
  EXPECT_FALSE(g.Said("low free balance"));
}

TEST(CreateBuyOrder, LowBalanceWarnsOnceByTelegram) {
  LongGrid g;
  g.ex.usdt = 15;
  g.bot.CheckBoxSendErrors = 1;
  CreateBuyOrder(g.bot);
  ExpectOrders(g, {{99, 0.101}}, "low balance");
  EXPECT_TRUE(g.Said(" You have low free balance of USDT\n"));
  EXPECT_TRUE(g.bot.low_balance_notified);
  int notices = 0;
  for (const auto& r : g.rig.http.requests)
    notices += r.url.find("/sendMessage") != std::string::npos;
  EXPECT_EQ(notices, 1);
}

TEST(CreateBuyOrder, RsiGateHoldsTheWave) {
  LongGrid high;
  high.bot.ON_RSI = 1;
  high.ex.closes = {90, 91, 92, 93, 94};  // only rises: RSI 100
  CreateBuyOrder(high.bot);
  EXPECT_TRUE(high.BuyOrders().empty());
  EXPECT_EQ(high.bot.TimeFirstOrder, 0);

  LongGrid low;
  low.bot.ON_RSI = 1;
  low.ex.closes = {94, 93, 92, 91, 90};  // only falls: RSI 0
  CreateBuyOrder(low.bot);
  EXPECT_EQ(low.BuyOrders().size(), 3u);
}

TEST(CreateBuyOrder, UnconfirmedOrderFoundBySearchIsBookedOnce) {
  LongGrid g;
  g.ex.loseAnswerOnce.insert("POST /api/v3/order");
  CreateBuyOrder(g.bot);
  // The first order went through unconfirmed: the search finds it; the
  // placements of this call end there.
  ASSERT_EQ(g.BuyOrders().size(), 1u);
  ASSERT_EQ(g.bot.val_1_orders.size(), 1u);
  EXPECT_EQ(g.bot.val_1_orders[0], g.ex.orders[0].clientOrderId);
  EXPECT_NEAR(g.bot.totalinorder, 99 * 0.101, 1e-9);
  EXPECT_TRUE(g.Said(" ! Found BUY order ID : " + g.ex.orders[0].clientOrderId + " price: 99.00"));
  CreateBuyOrder(g.bot);  // the next call completes the grid below it
  ExpectOrders(g, {{99, 0.101}, {98.01, 0.101}, {97.03, 0.101}}, "after search");
  EXPECT_EQ(g.bot.val_1_orders.size(), 3u);
}

TEST(CreateBuyOrder, FailureIsReportedWithItsLabel) {
  LongGrid g;
  g.bot.stepSize = 0;  // the minimum order value cannot be found
  g.bot.DEPOSIT_ORDER = 3;
  CreateBuyOrder(g.bot);
  EXPECT_TRUE(g.Said(" Order create buy\n"));
  EXPECT_TRUE(g.BuyOrders().empty());
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The order may also have filled by the time it is looked up: it is still
// the level's order, and the level is not bought again.
TEST(CreateBuyOrder, DuplicateRefusalOfAnOrderThatGotThroughBooksItOnce) {
  for (const bool filled : {false, true}) {
    const char* what = filled ? "filled before the look-up" : "open";
    LongGrid g;
    FakeExchange::Order first;
    first.side = "BUY";
    first.price = 99;
    first.origQty = 0.101;
    g.ex.TakeFirstOrderThenRefuseAsDuplicate(first, filled);
    CreateBuyOrder(g.bot);
    // Each level once, among all orders the exchange took.
    ASSERT_EQ(g.ex.orders.size(), 3u) << what;
    EXPECT_EQ(g.ex.orders[0].status, filled ? "FILLED" : "NEW") << what;
    EXPECT_DOUBLE_EQ(g.ex.orders[1].price, 98.01) << what;
    EXPECT_DOUBLE_EQ(g.ex.orders[2].price, 97.03) << what;
    ASSERT_EQ(g.bot.val_1_orders.size(), 3u) << what;
    EXPECT_EQ(g.bot.val_1_orders[0], g.ex.orders[0].clientOrderId) << what;
    EXPECT_NEAR(g.bot.totalinorder, (99 + 98.01 + 97.03) * 0.101, 1e-9) << what;
  }
}

// A bot killed right after the first order of a new wave must find that
// order when it resumes: the saved state names the wave (its stamp is in the
// ids) before any of its orders exists.
TEST(CreateBuyOrder, TheNewWaveIsSavedBeforeItsFirstOrder) {
  testing::TempDir dir;
  testing::WriteFile("SETTINGS/USDT_BTC_LONG.ini", "[SAVE]\nON_SAVE=1\nTimeFirstOrder=5\n");
  LongGrid g;
  g.bot.ON_SAVE = 1;
  std::string savedAtFirstOrder, firstId;
  g.rig.http.fallback = [&, inner = g.rig.http.fallback](const HttpRequest& r) {
    if (r.method == "POST" && firstId.empty()) {
      firstId = r.body.substr(r.body.find("newClientOrderId=") + 17);
      IniFile ini;
      ini.Load("SETTINGS/USDT_BTC_LONG.ini");
      savedAtFirstOrder = ini.Get("SAVE", "TimeFirstOrder").value_or("");
    }
    return inner(r);
  };
  CreateBuyOrder(g.bot);
  ASSERT_FALSE(firstId.empty());
  EXPECT_EQ(savedAtFirstOrder, std::to_string(g.bot.TimeFirstOrder));
  // The id carries the wave's stamp in seconds.
  EXPECT_NE(firstId.find("B" + std::to_string(g.bot.TimeFirstOrder / 1000) + "N"),
            std::string::npos)
      << firstId;
}

// A refused re-placement of a trimmed level: a closed order under the id (the
// cancelled one, which an exchange may also file under the cancel's own id)
// is no placed order.
TEST(CreateBuyOrder, RefusedReplacementOfATrimmedLevelListsNoPhantom) {
  for (const bool renamed : {false, true}) {
    const std::string what = renamed ? "cancelled order renamed" : "cancelled order under its id";
    LongGrid g;
    g.ex.renameCancelled = renamed;
    CreateBuyOrder(g.bot);
    CancelExtraBuyOrders(g.bot, 2);
    testing::ExpectEntriesMatch(g.ex, g.bot, "BUY", what + ", trimmed");
    g.ex.answerOnce.insert(
        {"POST /api/v3/order",
         {400,
          R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"}});
    CreateBuyOrder(g.bot);
    testing::ExpectEntriesMatch(g.ex, g.bot, "BUY", what + ", refused");
    CreateBuyOrder(g.bot);  // the level is placed again under a fresh id
    ExpectOrders(g, {{99, 0.101}, {98.01, 0.101}, {97.03, 0.101}}, what.c_str());
    testing::ExpectEntriesMatch(g.ex, g.bot, "BUY", what + ", placed again");
  }
}

// An entry order whose answer was lost stands once, under an id of its own:
// found also when it filled at once, and its number not given to the next
// level after it has filled and left the list.
TEST(CreateBuyOrder, UnconfirmedOrderThatFillsStandsOnceUnderItsOwnId) {
  for (const bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "filled at once" : "filled after it was found");
    LongGrid g;
    g.ex.loseAnswerOnce.insert("POST /api/v3/order");
    g.rig.http.fallback = [&g, atOnce, inner = g.rig.http.fallback](const HttpRequest& r) {
      const bool first = r.method == "POST" && g.ex.orders.empty();
      HttpResponse answer = inner(r);
      if (first && atOnce) g.ex.Fill(g.ex.orders[0].clientOrderId);
      return answer;
    };
    CreateBuyOrder(g.bot);
    ASSERT_EQ(g.ex.orders.size(), 1u);
    if (!atOnce) {
      g.ex.Fill(g.ex.orders[0].clientOrderId);
      ASSERT_TRUE(CheckOpenOrders(g.bot));  // the work loop's rebuild of the list
      EXPECT_TRUE(g.bot.val_1_orders.empty());
    }
    CreateBuyOrder(g.bot);
    std::set<std::string> ids;
    std::set<double> prices;
    double value = 0;
    for (const auto& o : g.ex.orders) {
      EXPECT_TRUE(ids.insert(o.clientOrderId).second) << "id twice: " << o.clientOrderId;
      EXPECT_TRUE(prices.insert(o.price).second) << "level twice: " << o.price;
      value += o.price * o.origQty;
    }
    EXPECT_EQ(g.ex.orders.size(), atOnce ? 3u : 4u);
    EXPECT_EQ(g.bot.val_1_orders_count, static_cast<int>(g.ex.orders.size()));
    EXPECT_NEAR(g.bot.totalinorder, value, 1e-9);
  }
}

}  // namespace
}  // namespace vantrel
