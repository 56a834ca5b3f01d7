#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/order_calls.h"
#include "grid/auto_sell.h"
#include "grid/short_orders.h"
#include "grid_fake_exchange.h"
#include "state/numbers.h"

namespace vantrel {
namespace {

using namespace binance_short_strateg;
using testing::FakeExchange;
using testing::TempDir;
using testing::TestRig;

TEST(AutoSellExit, AmountsAndAveragePrice) {
  struct Case {
    const char* name;
    bool takeProfit;
    double origQty, executedQty, price;
    double amount, exitPrice;
  };
  const Case cases[] = {
      // (110 x 10 - 2 x 100) / 8 = 112.5
      {"take-profit remaining 2 at 100", true, 3, 1, 100, 8, 112.5},
      {"no take-profit", false, 0, 0, 0, 10, 110},
      // No sale can bring the average to 110: the plain exit.
      {"take-profit buys back the whole limit", true, 10, 0, 100, 10, 110},
      {"take-profit buys back more than the limit", true, 10.13, 0, 100, 10, 110},
      {"blended price below zero", true, 9.9, 0, 112, 10, 110},
  };
  for (const Case& c : cases) {
    TestRig rig;
    Bot& bot = rig.bot;
    bot.AUTO_SELL = 1;
    bot.auto_sell_price = 110;
    bot.stoplimit = 10;
    if (c.takeProfit) {
      OrderData e;
      e.origQty = c.origQty, e.executedQty = c.executedQty, e.price = c.price;
      bot.val1_orderDataArray = {e};
      bot.val_1_orders = {"tp"};
    }
    const ExitPlan plan = AutoSellExit(bot);
    EXPECT_DOUBLE_EQ(plan.amount, c.amount) << c.name;
    EXPECT_DOUBLE_EQ(plan.price, c.exitPrice) << c.name;
  }
  // A listed take-profit without a record gives no price.
  TestRig rig;
  rig.bot.AUTO_SELL = 1;
  rig.bot.auto_sell_price = 110;
  rig.bot.stoplimit = 2;
  rig.bot.val_1_orders = {"tp"};
  EXPECT_THROW(AutoSellExit(rig.bot), std::exception);
  OrderData e;
  e.origQty = 2, e.price = 100;

  // After an outside cancel and a new take-profit, the first record is a dead
  // order: the figures come from the live one, the last.
  OrderData dead;
  dead.origQty = 5, dead.price = 90;
  e.origQty = 3, e.executedQty = 1;
  rig.bot.val1_orderDataArray = {dead, e};
  rig.bot.stoplimit = 10;
  const ExitPlan plan = AutoSellExit(rig.bot);
  EXPECT_DOUBLE_EQ(plan.amount, 8);
  EXPECT_DOUBLE_EQ(plan.price, 112.5);
}

// A SHORT wave with one filled sell and its take-profit BUY; an IOC sale
// fills when its price is at or below the bid and expires otherwise.
struct AutoSellRig {
  TempDir dir;
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  std::vector<std::string> entryIds;
  double btcBeforeSale = -1;  // the free base balance the sale was sent against

  AutoSellRig() {
    testing::WriteFile("SETTINGS/USDT_BTC_SHORT.ini",
                       "[SAVE]\nON_SAVE=1\ntotalinorder=0.297\nprice=104.06\n");
    bot.strategy = "SHORT";
    ex.usdt = 0;
    ex.btc = 1;
    ex.ask = 100;
    ex.bid = 99.99;
    testing::UseDefaultLimits(bot);
    bot.maxPrice = 1000000;
    testing::UseSmallGrid(bot);
    bot.DEPOSIT_LIMIT = 1, bot.PROFIT = 1, bot.ON_SAVE = 1;
    bot.PAUSE = 1;  // the sale runs without a pause, and it comes back after a failure
    bot.startTime = NowLocal(rig.clock);
    CreateSellOrder(bot);
    entryIds = bot.val_2_orders;
    ex.Fill(entryIds.front());
    bot.val_1_balans = ex.usdt;
    CreateBuyOrder(bot);

    auto inner = rig.http.fallback;
    rig.http.fallback = [this, inner](const HttpRequest& r) {
      const bool ioc = r.method == "POST" && (r.body.find("timeInForce=IOC") != std::string::npos ||
                                              r.url.find("timeInForce=IOC") != std::string::npos);
      const size_t before = ex.orders.size();
      if (ioc) btcBeforeSale = ex.btc;
      HttpResponse response = inner(r);
      // Placed, whether or not its answer reaches the bot.
      if (ioc && ex.orders.size() > before) {
        FakeExchange::Order& o = ex.orders.back();
        if (o.price <= ex.bid) {
          ex.Fill(o.clientOrderId);  // the newest order of that id
        } else {
          o.status = "EXPIRED";
          ex.btc += o.origQty - o.executedQty;
        }
      }
      return response;
    };
  }
  bool Said(const std::string& text) const { return testing::Said(rig, text); }
  int Notices(const std::string& encodedText) const { return testing::Notices(rig, encodedText); }
};

TEST(AutoSell, FilledSaleBooksClearsAndStops) {
  AutoSellRig a;
  ASSERT_EQ(a.bot.val_1_orders.size(), 1u);
  const std::string takeProfit = a.bot.val_1_orders.front();
  a.ex.Fill(takeProfit, 0.05);  // part of the buy-back done
  a.bot.CheckBoxStopBot = 1;
  EXPECT_TRUE(AutoSell(a.bot, 0.5, 99));
  EXPECT_EQ(a.ex.Find(takeProfit)->status, "CANCELED");
  EXPECT_TRUE(a.ex.Open("SELL").empty());
  EXPECT_TRUE(a.ex.Open("BUY").empty());
  const auto* sale = &a.ex.orders.back();
  EXPECT_EQ(sale->status, "FILLED");
  EXPECT_DOUBLE_EQ(sale->origQty, 0.5);
  EXPECT_DOUBLE_EQ(sale->price, 99);
  EXPECT_TRUE(a.Said(" Bot stoped ..."));
  EXPECT_NEAR(a.bot.total_profit, a.bot.last_profit, 1e-12);
  EXPECT_EQ(a.bot.PAUSE, 0);
  EXPECT_EQ(a.bot.HTTP_PAUSE, 10);
  EXPECT_EQ(a.Notices("stopped"), 1);
  const std::string saved = testing::ReadFile("SETTINGS/USDT_BTC_SHORT.ini");
  EXPECT_NE(saved.find("totalinorder=0\n"), std::string::npos) << saved;
}

TEST(AutoSell, ExpiredSalePutsTheEntriesBackUnderTheirOwnIds) {
  AutoSellRig a;
  EXPECT_FALSE(AutoSell(a.bot, 0.5, 120));
  EXPECT_TRUE(a.Said("+ AUTOSELL failed, reloading sell orders... "));
  std::vector<std::string> open;
  for (const auto* o : a.ex.Open("SELL")) open.push_back(o->clientOrderId);
  // The filled entry is not placed again; the other two are, as they were.
  const std::vector<std::string> expected(a.entryIds.begin() + 1, a.entryIds.end());
  EXPECT_EQ(open, expected);
  EXPECT_EQ(a.bot.val_2_orders, expected);
  EXPECT_EQ(a.bot.PAUSE, 1);
  EXPECT_GE(a.Notices("check_auto_sell"), 1);
  EXPECT_DOUBLE_EQ(a.bot.total_profit, 0);
}

// The sale carries an id of its own: the wave's first entry SELL, filled in a
// losing wave, must not pass for it. A refusal, or a sale the exchange never
// took, is a failed sale: nothing booked, the wave kept, the entries back.
TEST(AutoSell, RefusedOrUnplacedSaleIsAFailedSale) {
  struct Case {
    const char* name;
    int status;  // 0: the request never reaches the exchange
    const char* body;
  };
  const Case cases[] = {
      {"insufficient balance", 400,
       R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})"},
      {"notional filter", 400, R"({"code":-1013,"msg":"Filter failure: NOTIONAL"})"},
      {"other refusal, unconfirmed", 400, R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})"},
      {"transport failure, unconfirmed", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoSellRig a;
    ASSERT_EQ(a.ex.Find(a.entryIds.front())->status, "FILLED");
    const std::string savedBefore = testing::ReadFile("SETTINGS/USDT_BTC_SHORT.ini");
    if (c.status == 0)
      a.ex.failOnce.insert("POST /api/v3/order");
    else
      a.ex.answerOnce.insert({"POST /api/v3/order", {c.status, c.body}});
    EXPECT_FALSE(AutoSell(a.bot, 0.5, 99));
    EXPECT_FALSE(a.Said(" Bot stoped ..."));
    EXPECT_FALSE(a.Said("AUTO SELL created ID : WRONG_ORDER_ID"));
    EXPECT_TRUE(a.Said("+ AUTOSELL failed, reloading sell orders... "));
    EXPECT_DOUBLE_EQ(a.bot.total_profit, 0);
    EXPECT_EQ(a.ex.Open("SELL").size(), a.entryIds.size() - 1);
    EXPECT_EQ(testing::ReadFile("SETTINGS/USDT_BTC_SHORT.ini"), savedBefore);
  }
}

TEST(AutoSell, SaleWhoseAnswerWasLostIsFoundByItsOwnId) {
  AutoSellRig a;
  a.ex.loseAnswerOnce.insert("POST /api/v3/order");
  EXPECT_TRUE(AutoSell(a.bot, 0.5, 99));
  const FakeExchange::Order& sale = a.ex.orders.back();
  EXPECT_EQ(sale.status, "FILLED");
  EXPECT_EQ(sale.side, "SELL");
  for (const FakeExchange::Order& o : a.ex.orders) {
    if (&o != &sale) {
      EXPECT_NE(o.clientOrderId, sale.clientOrderId);
    }
  }
  // Still one of this wave's ids, within the exchange's 36 characters.
  EXPECT_TRUE(MatchesWavePattern(a.bot, 'S', sale.clientOrderId)) << sale.clientOrderId;
  EXPECT_LE(sale.clientOrderId.size(), 36u);
  EXPECT_TRUE(a.Said(" Bot stoped ..."));
}

// Priced below 1, the free balance divided by the price is more than the
// account holds: the sale asks for no more than the free balance.
TEST(AutoSell, SaleNeverAsksForMoreThanTheFreeBalance) {
  AutoSellRig a;
  a.ex.btc += 100;
  a.bot.val_2_balans = a.ex.btc;  // as the cycle read it
  EXPECT_TRUE(AutoSell(a.bot, 0.5, 0.9));
  const FakeExchange::Order& sale = a.ex.orders.back();
  EXPECT_EQ(sale.status, "FILLED");
  EXPECT_DOUBLE_EQ(sale.origQty, TruncDecimals(a.btcBeforeSale, 3));
}

// All the base sold and no entry left: no sale can reach the smallest order,
// so nothing is cancelled (the take-profit covers the wave) and nothing is
// sent, however often the exit price is reached; it is said once.
TEST(AutoSell, NothingToSellLeavesTheTakeProfitStanding) {
  AutoSellRig a;
  a.bot.val_2_orders.clear();
  a.bot.val_2_balans = 0.004;
  const size_t ordersBefore = a.ex.orders.size();
  const int cancelsBefore = a.ex.Count("DELETE /api/v3/order");
  for (int cycle = 0; cycle < 3; ++cycle) EXPECT_FALSE(AutoSell(a.bot, 0.5, 99));
  EXPECT_EQ(a.ex.Open("BUY").size(), 1u);
  EXPECT_EQ(a.bot.val_1_orders.size(), 1u);
  EXPECT_EQ(a.ex.orders.size(), ordersBefore);
  EXPECT_EQ(a.ex.Count("DELETE /api/v3/order"), cancelsBefore);
  const std::string text = a.rig.console.Text();
  const std::string said = " ! AUTO SELL: 0.004 BTC is below the exchange's smallest order";
  ASSERT_NE(text.find(said), std::string::npos);
  EXPECT_EQ(text.find(said, text.find(said) + 1), std::string::npos);
  EXPECT_FALSE(a.Said(" SELLING ALL"));
}

// The cancel ("Unknown order sent.", which counts as cancelled) and the check
// agree that the exchange does not know the order: it is gone at once.
TEST(AutoSell, UnknownTakeProfitCountsAsGone) {
  AutoSellRig a;
  a.bot.val_1_orders = {"SHORT-UNKNOWN"};
  a.bot.CheckBoxStopBot = 0;
  EXPECT_TRUE(AutoSell(a.bot, 0.5, 99));
  EXPECT_EQ(a.Notices("Order%20canceling%20ID"), 1);
  EXPECT_EQ(a.Notices("stopped"), 0);
}

}  // namespace
}  // namespace vantrel
