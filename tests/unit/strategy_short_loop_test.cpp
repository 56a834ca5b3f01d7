#include <gtest/gtest.h>

#include <map>
#include <string>

#include "state/numbers.h"
#include "strategy_loop_rig.h"

namespace vantrel {
namespace {

using testing::LoopRig;

constexpr auto kShort = testing::Direction::kShort;

TEST(ShortWorkLoop, FreshStartWhileHoldingQuoteIsRefused) {
  LoopRig r(kShort, {}, "[SETTINGS]\nCheckBoxStopBot=1\n");
  r.ex.usdt = 50;
  r.Run();
  EXPECT_EQ(r.cycles, 0);
  EXPECT_TRUE(r.Said(" Checking free amount of USDT ..."));
  EXPECT_TRUE(r.Said(" Need to hide USDT\n Bot stoped ...\n"));
  EXPECT_EQ(r.Notices("need%20to%20hide%20USDT"), 1);
  EXPECT_EQ(r.rig.clock.sleeps.back(), 5000);
  EXPECT_EQ(r.ex.Count("POST /api/v3/order"), 0);
}

TEST(ShortWorkLoop, WholeWaveFromSellGridToBookedProfitAndTheNextGrid) {
  LoopRig r(kShort);
  std::string takeProfit;
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("SELL").at(0)->clientOrderId);
    if (cycle == 3) {
      if (r.ex.Open("BUY").size() != 1) return false;
      takeProfit = r.ex.Open("BUY")[0]->clientOrderId;
      r.ex.ask = 99.5;
      r.ex.Fill(takeProfit);
    }
    return cycle <= 3;
  };
  r.Run();
  ASSERT_FALSE(takeProfit.empty());
  const auto* bought = r.ex.Find(takeProfit);
  EXPECT_DOUBLE_EQ(bought->price, 100);
  EXPECT_TRUE(r.Said(" Market price Asks : "));
  EXPECT_TRUE(r.Said(" Congrats: BUY order has been filled!"));
  EXPECT_NEAR(r.bot.total_profit, r.bot.last_profit, 1e-12);
  // The old grid is gone and a new one stands above the new ask.
  const auto open = r.ex.Open("SELL");
  ASSERT_EQ(open.size(), 3u);
  EXPECT_DOUBLE_EQ(open[0]->price, RoundDecimals(99.5 * 1.01, 2));
  EXPECT_TRUE(r.ex.Open("BUY").empty());
}

// As on the LONG side: a take-profit that bought back while the bot was down
// closes its wave at the restart, before anything is placed.
TEST(ShortWorkLoop, ResumeBooksAWaveWhoseTakeProfitFilledWhileDown) {
  LoopRig r(kShort, std::map<std::string, std::string>{{"SAVE.ON_LOAD", "1"}});
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("SELL").at(0)->clientOrderId);
    return cycle <= 2;
  };
  r.Run();
  ASSERT_EQ(r.ex.Open("BUY").size(), 1u);
  const std::string takeProfit = r.ex.Open("BUY")[0]->clientOrderId;
  const int64_t wave = r.bot.TimeFirstOrder;
  r.ex.Fill(takeProfit);

  r.Restart();
  r.bot.last_profit = -1;  // 0.099 sold, 0.099 bought back: a profit of 0
  r.script = [](int cycle) { return cycle <= 1; };
  r.Run();
  EXPECT_TRUE(r.Said(" ! Take-profit filled while the bot was stopped : " + takeProfit));
  EXPECT_TRUE(r.Said(" Congrats: BUY order has been filled!"));
  EXPECT_NEAR(r.bot.last_profit, 0, 1e-12);
  EXPECT_TRUE(r.ex.Open("BUY").empty());
  // The old wave's entries are gone; the grid that stands is the next wave's.
  EXPECT_GT(r.bot.TimeFirstOrder, wave);
  for (const auto* o : r.ex.Open("SELL"))
    EXPECT_NE(o->clientOrderId.substr(12, 10), takeProfit.substr(12, 10));
  EXPECT_EQ(r.ex.Open("SELL").size(), 3u);
}

TEST(ShortWorkLoop, PriceDownToTheReloadPriceReplacesAnUntouchedGrid) {
  LoopRig r(kShort);
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.ask = 97.5;  // reload price 98
    return cycle <= 3;
  };
  r.Run();
  EXPECT_TRUE(r.Said(" Reloading orders"));
  const auto open = r.ex.Open("SELL");
  ASSERT_EQ(open.size(), 3u);
  EXPECT_DOUBLE_EQ(open[0]->price, RoundDecimals(97.5 * 1.01, 2));
}

TEST(ShortWorkLoop, AutoSellThatFillsEndsTheBot) {
  LoopRig r(kShort, std::map<std::string, std::string>{{"AUTO_STOP.AUTO_SELL", "1"},
                                                       {"AUTO_STOP.auto_sell_price", "103"}});
  auto inner = r.rig.http.fallback;
  // IOC sales fill at once at or below the bid.
  r.rig.http.fallback = [&r, inner](const HttpRequest& req) {
    HttpResponse response = inner(req);
    if (req.method == "POST" && req.body.find("timeInForce=IOC") != std::string::npos &&
        response.status == 200 && r.ex.orders.back().price <= r.ex.bid)
      r.ex.Fill(r.ex.orders.back().clientOrderId);
    return response;
  };
  r.script = [&](int cycle) {
    if (cycle == 2) {
      r.ex.ask = 104;
      r.ex.bid = 103.99;
    }
    return cycle < 6;
  };
  r.Run();
  EXPECT_EQ(r.cycles, 2);
  EXPECT_TRUE(r.Said(" SELLING ALL BTC"));
  EXPECT_TRUE(r.Said(" Bot stoped ..."));
  EXPECT_TRUE(r.ex.Open("").empty());
  const auto& sale = r.ex.orders.back();
  EXPECT_EQ(sale.status, "FILLED");
  EXPECT_DOUBLE_EQ(sale.price, 103);
  EXPECT_DOUBLE_EQ(sale.origQty, 1);  // no take-profit: the whole deposit limit
}

TEST(ShortWorkLoop, AutoPauseBandCancelsTheSellGridAndNotifiesEveryCycle) {
  LoopRig r(kShort,
            {{"AUTO_PAUSE.AUTO_PAUSE", "1"},
             {"AUTO_PAUSE.PAUSE_PRICE_PERCENT", "1"},
             {"AUTO_PAUSE.pause_price_percent_time", "30"},
             {"AUTO_PAUSE.pause_price_percent_low", "-5"}},
            "[SETTINGS]\nCheckBoxAutoPause=1\n");
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.priceChangePercent = -6;
    return cycle <= 4;
  };
  r.Run();
  EXPECT_EQ(r.bot.autoPauseOn, 1);
  EXPECT_EQ(r.Notices("Price%20changed%20on%20-6%25%20%2C%20bot%20USDT-BTC%20SHORT%20paused"), 3);
  // The SHORT loop has no pause gate on its entries: each cycle the band rule
  // cancels the three and the top-up places them again.
  EXPECT_EQ(r.ex.Count("DELETE /api/v3/order"), 9);
  EXPECT_EQ(r.ex.Count("POST /api/v3/order"), 12);
  EXPECT_EQ(r.ex.Open("SELL").size(), 3u);
}

// One entry uses up the deposit; once it filled only the take-profit is open
// and the stop-loss guard holds. Below the stop-loss price nothing is bought.
// Quote left over from a wave (a stop-loss's slippage margin) that cannot buy
// the smallest order once its quantity is rounded down to the step (0.001 BTC
// at 100, so 0.1 USDT) is no position: the next wave begins. Held as one, it
// got a buy-back the exchange refused on every cycle and the bot never traded
// again.
TEST(ShortWorkLoop, QuoteBelowOneRoundedBuyBackDoesNotHoldTheBot) {
  struct Case {
    double usdt;
    bool newWave;
  };
  for (const Case c : {Case{5.05, true}, Case{5.2, false}}) {
    LoopRig r(kShort, std::map<std::string, std::string>{{"SAVE.ON_LOAD", "1"}});
    r.ex.usdt = c.usdt;
    r.script = [](int cycle) { return cycle <= 2; };
    r.Run();
    EXPECT_EQ(r.ex.Open("SELL").size(), c.newWave ? 3u : 0u) << c.usdt;
    EXPECT_EQ(r.ex.Count("POST /api/v3/order") > 0, c.newWave) << c.usdt;
  }
}

TEST(ShortWorkLoop, StopLossBuysOnlyOnceTheAskReachesItsPrice) {
  struct Case {
    const char* name;
    double ask;
    bool hit;
    bool renameCancelled;
  };
  // stoplossPrice = 9.999 / (0.099 x 0.95) = 106.32
  const Case cases[] = {{"ask below", 100, false, false},
                        {"ask above", 107, true, false},
                        {"ask above, cancelled order filed under a new id", 107, true, true}};
  for (const Case& c : cases) {
    LoopRig r(kShort, {{"SETTINGS.STOPLOSS", "5"},
                       {"SETTINGS.OPEN_ORDERS", "1"},
                       {"SETTINGS.DEPOSIT_LIMIT", "0.1"}});
    r.ex.renameCancelled = c.renameCancelled;
    r.script = [&](int cycle) {
      if (cycle == 2) r.ex.Fill(r.ex.Open("SELL").at(0)->clientOrderId);
      if (cycle == 4) {
        r.ex.ask = c.ask;
        r.ex.bid = c.ask - 0.01;
      }
      return cycle <= 4;
    };
    r.Run();
    EXPECT_TRUE(r.Said(" Current ASKS : ")) << c.name;
    EXPECT_EQ(r.Said("STOPLOSS WORK"), c.hit) << c.name;
    const auto buys = r.ex.Open("BUY");
    ASSERT_EQ(buys.size(), 1u) << c.name;
    if (c.hit) {
      EXPECT_DOUBLE_EQ(buys[0]->price, RoundDecimals(107 * 1.01, 2)) << c.name;
      EXPECT_TRUE(r.Said(" + Order STOPLOSS BUY created ID : ")) << c.name;
      EXPECT_EQ(r.ex.Count("DELETE /api/v3/order"), 1) << c.name;  // one cancel, no waiting
    } else {
      EXPECT_DOUBLE_EQ(buys[0]->price, 100) << c.name;  // the take-profit, untouched
      EXPECT_EQ(r.ex.Count("DELETE /api/v3/order"), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace vantrel
