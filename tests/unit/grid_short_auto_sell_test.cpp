#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Nothing left to sell gives no price.
  TestRig rig;
  rig.bot.AUTO_SELL = 1;
  rig.bot.auto_sell_price = 110;
  rig.bot.stoplimit = 2;
  OrderData e;
  e.origQty = 2, e.price = 100;
  rig.bot.val1_orderDataArray = {e};
  rig.bot.val_1_orders = {"tp"};
  EXPECT_THROW(AutoSellExit(rig.bot), std::exception);
}

// A SHORT wave with one filled sell and its take-profit BUY; an IOC sale
// fills when its price is at or below the bid and expires otherwise.
struct AutoSellRig {
  TempDir dir;
  TestRig rig;
  FakeExchange ex{rig};
  Bot& bot = rig.bot;
  std::vector<std::string> entryIds;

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
      HttpResponse response = inner(r);
      const bool ioc = r.method == "POST" && (r.body.find("timeInForce=IOC") != std::string::npos ||
                                              r.url.find("timeInForce=IOC") != std::string::npos);
      if (ioc && response.status == 200) {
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
