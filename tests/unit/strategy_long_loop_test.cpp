#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "state/numbers.h"
#include "strategy_loop_rig.h"

namespace vantrel {
namespace {

using testing::FakeExchange;
using testing::LoopRig;
using testing::TempDir;
using testing::TestRig;

constexpr auto kLong = testing::Direction::kLong;

TEST(LongWorkLoop, FreshStartWhileHoldingIsRefused) {
  LoopRig r(kLong, {}, "[SETTINGS]\nCheckBoxStopBot=1\nCheckBoxStopBotSilent=1\n");
  r.ex.btc = 0.5;  // worth 50 USDT
  r.Run();
  EXPECT_EQ(r.cycles, 0);
  EXPECT_TRUE(r.Said(" Need to hide BTC\n Bot stoped ...\n"));
  EXPECT_EQ(r.Notices("need%20to%20hide%20BTC"), 1);
  EXPECT_EQ(r.Notices("LONG%20stopped"), 1);
  EXPECT_EQ(r.rig.clock.sleeps.back(), 5000);
  EXPECT_EQ(r.ex.Count("POST /api/v3/order"), 0);
}

TEST(LongWorkLoop, WholeWaveFromGridToBookedProfitAndTheNextGrid) {
  LoopRig r(kLong);
  std::string takeProfit;
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
    if (cycle == 3) {
      if (r.ex.Open("SELL").size() != 1) return false;
      takeProfit = r.ex.Open("SELL")[0]->clientOrderId;
      r.ex.bid = 101.5;
      r.ex.Fill(takeProfit);
    }
    return cycle <= 3;
  };
  r.Run();
  ASSERT_FALSE(takeProfit.empty());
  EXPECT_TRUE(r.Said(" Congrats: SELL order has been filled!"));
  const auto* sold = r.ex.Find(takeProfit);
  EXPECT_NEAR(r.bot.last_profit, 0.101 * (sold->price - 99), 1e-8);
  EXPECT_NEAR(r.bot.total_profit, r.bot.last_profit, 1e-12);
  // The old grid is gone and a new one stands below the new bid.
  const auto open = r.ex.Open("BUY");
  ASSERT_EQ(open.size(), 3u);
  EXPECT_DOUBLE_EQ(open[0]->price, 100.49);
  EXPECT_TRUE(r.ex.Open("SELL").empty());
  const std::string saved = testing::ReadFile("SETTINGS/USDT_BTC_LONG.ini");
  EXPECT_NE(saved.find("last_profit"), std::string::npos);
}

TEST(LongWorkLoop, StopWaitsForTheTakeProfitThenEndsFlat) {
  LoopRig r(kLong);
  r.script = [&](int cycle) {
    if (cycle == 2) {
      r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
      r.WriteSettings({{"BOT.STOP", "1"}});
    }
    if (cycle == 5) r.ex.Fill(r.ex.Open("SELL").at(0)->clientOrderId);
    return cycle < 10;  // the bot must end on its own before this
  };
  r.Run();
  EXPECT_EQ(r.cycles, 5);
  EXPECT_TRUE(r.Said(" Work procedure Stop Bot"));
  EXPECT_TRUE(r.Said(" Bot stoped ..."));
  EXPECT_TRUE(r.ex.Open("").empty());
  EXPECT_EQ(r.bot.HTTP_PAUSE, 10);
  const std::string saved = testing::ReadFile("SETTINGS/USDT_BTC_LONG.ini");
  EXPECT_NE(saved.find("TimeFirstOrder=0"), std::string::npos) << saved;
}

// Counts the one-second waits made while PAUSE holds (a wave start may also
// wait for the next whole second); at the third the operator sets PAUSE back.
class PauseSleeper : public Sleeper {
 public:
  PauseSleeper(testing::VirtualClock& clock, const Bot& bot) : clock_(clock), bot_(bot) {}
  void SleepMs(int64_t ms) override {
    clock_.SleepMs(ms);
    if (ms != 1000 || bot_.PAUSE != 1) return;
    ++pauseSleeps;
    if (onPauseSleep) onPauseSleep(pauseSleeps);
  }
  int pauseSleeps = 0;
  std::function<void(int)> onPauseSleep;

 private:
  testing::VirtualClock& clock_;
  const Bot& bot_;
};

TEST(LongWorkLoop, PauseHoldsEveryRequestUntilReleased) {
  LoopRig r(kLong);
  PauseSleeper sleeper(r.rig.clock, r.bot);
  r.bot.services.sleeper = &sleeper;
  size_t atFirstWait = 0, atRelease = 0;
  sleeper.onPauseSleep = [&](int n) {
    if (n == 1) atFirstWait = r.rig.http.requests.size();
    if (n == 3) {
      atRelease = r.rig.http.requests.size();
      r.WriteSettings({});
    }
  };
  r.script = [&](int cycle) {
    if (cycle == 2) r.WriteSettings({{"BOT.PAUSE", "1"}});
    return cycle <= 2;
  };
  r.Run();
  EXPECT_EQ(sleeper.pauseSleeps, 3);
  EXPECT_TRUE(r.Said(std::string(23, ' ') + "PAUSE ON" + std::string(23, ' ')));
  ASSERT_GT(atFirstWait, 0u);
  EXPECT_EQ(atRelease, atFirstWait);                 // nothing asked of the exchange meanwhile
  EXPECT_GT(r.rig.http.requests.size(), atRelease);  // the cycle went on after it
  EXPECT_EQ(r.ex.Open("BUY").size(), 3u);
}

TEST(LongWorkLoop, PriceAboveTheReloadPriceReplacesAnUntouchedGrid) {
  LoopRig r(kLong);
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.bid = 102.5;  // reload price 102
    return cycle <= 3;
  };
  r.Run();
  EXPECT_TRUE(r.Said(" Reloading orders"));
  const auto open = r.ex.Open("BUY");
  ASSERT_EQ(open.size(), 3u);
  EXPECT_DOUBLE_EQ(open[0]->price, RoundDecimals(102.5 * 0.99, 2));
  EXPECT_EQ(r.ex.Count("POST /api/v3/order"), 6);
}

// The deposit allows two entries. Once both have filled no entry order is
// listed any more; a take-profit cancelled from outside after that must still
// be placed again from the template (for the deepest fill).
TEST(LongWorkLoop, TemplateGridCoversThePositionAgainAfterEveryEntryFilled) {
  LoopRig r(kLong, {{"SETTINGS.OPEN_ORDERS", "2"},
                    {"SETTINGS.DEPOSIT_LIMIT", "25"},
                    {"TEMPLATE_GRID.template_grid", "1"},
                    {"TEMPLATE_GRID.grid_deposit_order", "10"},
                    {"TEMPLATE_GRID.grid_first_step", "1"},
                    {"TEMPLATE_GRID.grid_orders_step", "1"},
                    {"TEMPLATE_GRID.grid_plus_step", "0"},
                    {"TEMPLATE_GRID.grid_power", "1"},
                    {"TEMPLATE_GRID.grid_martingale", "0"},
                    {"TEMPLATE_GRID.grid_precision", "0"},
                    {"TEMPLATE_GRID.grid_offset", "0"}});
  double bought = 0;
  std::string cancelled;
  r.script = [&](int cycle) {
    if (cycle == 2) {
      EXPECT_EQ(r.ex.Open("BUY").size(), 2u);
      for (const auto* o : r.ex.Open("BUY")) {
        bought += o->origQty;
        r.ex.Fill(o->clientOrderId);
      }
    }
    if (cycle == 4) {
      EXPECT_EQ(r.ex.Open("SELL").size(), 1u);
      if (!r.ex.Open("SELL").empty()) {
        cancelled = r.ex.Open("SELL")[0]->clientOrderId;
        r.ex.CancelOutside(cancelled);
      }
    }
    return cycle <= 6;
  };
  r.Run();
  EXPECT_TRUE(r.ex.Open("BUY").empty());
  const auto sells = r.ex.Open("SELL");
  ASSERT_EQ(sells.size(), 1u);
  EXPECT_NEAR(sells[0]->origQty, bought, 1e-9);
  // The template row of the deepest fill: above the cost of both, below the
  // price for the first alone (99 x 1.01 x 1.002).
  EXPECT_GT(sells[0]->price * bought, 99 * 0.101 + 98.01 * 0.152);
  EXPECT_LT(sells[0]->price, 100.19);
}

TEST(LongWorkLoop, AutoPauseBandCancelsTheGridAndNotifiesEveryCycle) {
  LoopRig r(kLong,
            {{"AUTO_PAUSE.AUTO_PAUSE", "1"},
             {"AUTO_PAUSE.PAUSE_PRICE_PERCENT", "1"},
             {"AUTO_PAUSE.pause_price_percent_time", "30"},
             {"AUTO_PAUSE.pause_price_percent_high", "5"}},
            "[SETTINGS]\nCheckBoxAutoPause=1\n");
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.priceChangePercent = 6;
    return cycle <= 4;
  };
  r.Run();
  EXPECT_TRUE(r.ex.Open("BUY").empty());
  EXPECT_EQ(r.bot.autoPauseOn, 1);
  // The percent sign travels encoded ("%25"); a bare "%" before the blank
  // would reach Telegram as the broken escape "%%20".
  EXPECT_EQ(r.Notices("Price%20changed%20on%206%25%20%2C%20bot%20USDT-BTC%20LONG%20paused"), 3);
  EXPECT_EQ(r.ex.Count("POST /api/v3/order"), 3);  // no new grid while paused
}

TEST(LongWorkLoop, StopLossGuardWithThePriceAboveItSellsNothing) {
  LoopRig r(kLong, {{"SETTINGS.STOPLOSS", "5"},
                    {"SETTINGS.OPEN_ORDERS", "1"},
                    {"SETTINGS.DEPOSIT_LIMIT", "10"}});
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
    return cycle <= 4;
  };
  r.Run();
  EXPECT_TRUE(r.Said(" Current BIDS : 100.00"));
  EXPECT_FALSE(r.Said("STOPLOSS WORK"));
  ASSERT_EQ(r.ex.Open("SELL").size(), 1u);  // the take-profit is left alone
  EXPECT_EQ(r.ex.Count("DELETE /api/v3/order"), 0);
}

// The take-profit fills while the bot is down. The restarted bot finds no
// take-profit open; the exchange's order history of the saved wave shows it
// filled, so the wave is closed (grid cancelled, profit booked) before the
// bot does anything else, and a second restart does not book it again.
TEST(LongWorkLoop, ResumeBooksAWaveWhoseTakeProfitFilledWhileDownOnce) {
  LoopRig r(kLong, std::map<std::string, std::string>{{"SAVE.ON_LOAD", "1"}});
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
    return cycle <= 2;
  };
  r.Run();
  ASSERT_EQ(r.ex.Open("SELL").size(), 1u);
  const FakeExchange::Order takeProfit = *r.ex.Open("SELL")[0];
  const int64_t wave = r.bot.TimeFirstOrder;
  r.ex.Fill(takeProfit.clientOrderId);

  r.Restart();
  r.script = [](int) { return false; };  // killed again right after the start
  r.Run();
  EXPECT_TRUE(
      r.Said(" ! Take-profit filled while the bot was stopped : " + takeProfit.clientOrderId));
  EXPECT_TRUE(r.Said(" Congrats: SELL order has been filled!"));
  const double profit = 0.101 * (takeProfit.price - 99);
  EXPECT_NEAR(r.bot.last_profit, profit, 1e-8);
  EXPECT_NEAR(r.bot.total_profit, profit, 1e-8);
  EXPECT_TRUE(r.ex.Open("").empty()) << "the finished wave's grid is cancelled";
  EXPECT_EQ(r.bot.TimeFirstOrder, wave);

  r.Restart();
  r.script = [](int cycle) { return cycle <= 1; };
  r.Run();
  EXPECT_FALSE(r.Said("Congrats"));
  EXPECT_NEAR(r.bot.total_profit, profit, 1e-8) << "booked once";
  // The next wave: a new grid under a new stamp.
  EXPECT_GT(r.bot.TimeFirstOrder, wave);
  EXPECT_EQ(r.ex.Open("BUY").size(), 3u);
}

// Restarted with its whole grid filled and the take-profit open, the bot
// finds that take-profit cancelled from outside in its first cycle, before
// it has read the price: the position it still holds is no closed wave.
TEST(LongWorkLoop, TakeProfitCancelledOutsideRightAfterAResumeBooksNothing) {
  LoopRig r(kLong, std::map<std::string, std::string>{{"SAVE.ON_LOAD", "1"},
                                                      {"SETTINGS.DEPOSIT_LIMIT", "31"}});
  r.script = [&](int cycle) {
    if (cycle == 2)
      for (const auto* entry : r.ex.Open("BUY")) r.ex.Fill(entry->clientOrderId);
    return cycle <= 3;
  };
  r.Run();
  ASSERT_EQ(r.ex.Open("BUY").size(), 0u);
  ASSERT_EQ(r.ex.Open("SELL").size(), 1u);
  const double held = r.ex.Open("SELL")[0]->origQty;
  const std::string takeProfit = r.ex.Open("SELL")[0]->clientOrderId;

  r.Restart();
  r.script = [&](int cycle) {
    if (cycle == 1) r.ex.CancelOutside(takeProfit);
    return cycle <= 1;
  };
  r.Run();
  EXPECT_FALSE(r.Said("Congrats"));
  EXPECT_FALSE(r.Said("LAST PROFIT"));
  ASSERT_EQ(r.ex.Open("SELL").size(), 1u) << "the position gets its take-profit again";
  EXPECT_DOUBLE_EQ(r.ex.Open("SELL")[0]->origQty, held);
}

// Restarted seconds after its last entry filled, the bot meets an exchange
// whose order lists do not show that order yet. Rebuilt from them, the wave
// counted less in orders than it had and bought that level again under the
// same id (free again, as its order had filled).
TEST(LongWorkLoop, ResumeWaitsForTheWaveTheSaveCounts) {
  LoopRig r(kLong, std::map<std::string, std::string>{{"SAVE.ON_LOAD", "1"}});
  r.script = [](int cycle) { return cycle <= 1; };
  r.Run();
  ASSERT_EQ(r.ex.Open("BUY").size(), 3u);
  const std::string last = r.ex.Open("BUY").back()->clientOrderId;
  const double lastPrice = r.ex.Open("BUY").back()->price;
  r.ex.Fill(last);
  r.ex.listLag[last] = 4;

  r.Restart();
  r.script = [](int cycle) { return cycle <= 2; };
  r.Run();
  int atLastPrice = 0;
  for (const auto& o : r.ex.orders) atLastPrice += o.side == "BUY" && o.price == lastPrice;
  EXPECT_EQ(atLastPrice, 1) << "the level of the order the lists did not show";
  EXPECT_TRUE(r.Said(" ! Waiting for the exchange to show the saved wave"));
}

// The wave's count after a restart must be read, not skipped: a reply that
// cannot be used left the saved grid position in force, and the bot placed
// the levels that stood already once more.
TEST(LongWorkLoop, ResumeCountsTheWaveAgainAfterAnUnusableReply) {
  const std::string file = "SETTINGS/USDT_BTC_LONG.ini";
  LoopRig r(kLong, std::map<std::string, std::string>{{"SAVE.ON_LOAD", "1"},
                                                      {"SETTINGS.OPEN_ORDERS", "4"}});
  // The save made at the wave's start, before its first order.
  std::string waveStart;
  r.ex.beforeRequest = [&](const std::string& key) {
    if (key == "POST /api/v3/order" && waveStart.empty()) waveStart = testing::ReadFile(file);
  };
  r.script = [](int cycle) { return cycle <= 1; };
  r.Run();
  ASSERT_EQ(r.ex.Open("BUY").size(), 4u);
  ASSERT_FALSE(waveStart.empty());
  // Killed before the save after its orders; two levels fill meanwhile.
  testing::WriteFile(file, waveStart);
  r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
  r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);

  r.Restart();
  // The order history answered first counts duplicates; the second is the
  // wave's count, and it comes back cut off.
  r.ex.beforeRequest = [&, seen = 0](const std::string& key) mutable {
    if (key == "GET /api/v3/allOrders" && ++seen == 2)
      r.ex.answerOnce.insert({key, {200, R"([{"symbol":"BTCUSDT","orderId":)"}});
  };
  r.script = [](int cycle) { return cycle <= 2; };
  r.Run();
  std::map<double, int> levels;
  for (const auto& o : r.ex.orders)
    if (o.side == "BUY") ++levels[o.price];
  for (const auto& [price, n] : levels) EXPECT_EQ(n, 1) << "two entries at " << price;
}

TEST(CheckedTradeHistoryPrice, NoTradeTenTimesCountsAsFailed) {
  TempDir dir;
  TestRig rig;
  FakeExchange ex(rig);
  rig.bot.TimeFirstOrder = rig.clock.UtcMillis();
  EXPECT_EQ(CheckedTradeHistoryPrice(rig.bot), -1);
  EXPECT_EQ(ex.Count("GET /api/v3/myTrades"), 10);
}

TEST(PriceChangeDelta, LastSampleMinusTheSmallest) {
  TestRig rig;
  rig.bot.price_percent_list = {"1", "-0.5", "2", "1.5"};
  EXPECT_DOUBLE_EQ(PriceChangeDelta(rig.bot), 2);
  rig.bot.price_percent_list = {"3"};
  EXPECT_DOUBLE_EQ(PriceChangeDelta(rig.bot), 0);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The take-profit's cancel must be followed until the exchange says what
// became of it: failed cancels and checks say nothing, and a take-profit that
// sold first closes the wave with no stop-loss after it.
TEST(LongWorkLoop, StopLossSellsBelowTheBidAndBooksTheLossOnce) {
  struct Case {
    const char* what;
    int failures;  // 503 answers to the cancel and to the check, each
  };
  for (const Case& c : {Case{"no fault", 0}, Case{"cancels and checks fail", 3}}) {
    SCOPED_TRACE(c.what);
    LoopRig r(kLong, {{"SETTINGS.STOPLOSS", "5"},
                      {"SETTINGS.OPEN_ORDERS", "1"},
                      {"SETTINGS.DEPOSIT_LIMIT", "10"}});
    r.ex.fillMarketable = true;
    r.script = [&](int cycle) {
      if (cycle == 2) {
        r.ex.bid = 99;
        r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
      }
      if (cycle == 4) {
        r.ex.bid = 80;  // far below the stop-loss price
        // The stop-loss's first cancels and the checks after them fail.
        r.ex.beforeRequest = [&, failed = 0](const std::string& key) mutable {
          if (key != "DELETE /api/v3/order" || failed++ >= c.failures) return;
          r.ex.answerOnce.insert({key, {503, "Service Unavailable"}});
          r.ex.answerOnce.insert({"GET /api/v3/order", {503, "Service Unavailable"}});
        };
      }
      return cycle <= 6;
    };
    r.Run();
    ASSERT_GT(r.bot.stoplossPrice, 80);
    EXPECT_TRUE(r.Said(" ! WARRNING ! STOPLOSS WORK!"));
    // Sold one percent under the bid, for the whole position; the
    // take-profit cancelled, not left beside it.
    const FakeExchange::Order* sale = nullptr;
    for (const auto& o : r.ex.orders)
      if (o.side == "SELL" && o.status == "FILLED") sale = &o;
    ASSERT_NE(sale, nullptr);
    EXPECT_DOUBLE_EQ(sale->price, 79.2);
    EXPECT_DOUBLE_EQ(sale->origQty, 0.101);
    EXPECT_TRUE(r.ex.Open("SELL").empty());
    EXPECT_NEAR(r.bot.last_profit, 0.101 * (79.2 - 99), 1e-8);
    EXPECT_NEAR(r.bot.total_profit, r.bot.last_profit, 1e-12);  // booked once, not twice
  }
}

// A take-profit that filled while a later entry filled too (a stalled
// cycle) has ended its wave: no further level is bought for it, the later
// entry is sold as a remainder, and the wave is booked once, when that sells.
TEST(LongWorkLoop, AFilledTakeProfitEndsItsWaveAndALaterEntryIsSoldAsARemainder) {
  LoopRig r(kLong);
  size_t placedBeforeStall = 0, placedBeforeRemainderSold = 0;
  std::string remainder;
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
    if (cycle == 3) {
      if (r.ex.Open("SELL").size() != 1) return false;
      r.ex.Fill(r.ex.Open("SELL")[0]->clientOrderId);
      r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
      placedBeforeStall = r.ex.orders.size();
    }
    if (cycle == 5) {
      if (r.ex.Open("SELL").size() != 1) return false;
      remainder = r.ex.Open("SELL")[0]->clientOrderId;
      placedBeforeRemainderSold = r.ex.orders.size();
      r.ex.Fill(remainder);
    }
    return cycle <= 5;
  };
  r.Run();
  ASSERT_FALSE(remainder.empty());
  for (size_t i = placedBeforeStall; i < placedBeforeRemainderSold; ++i)
    EXPECT_NE(r.ex.orders[i].side, "BUY") << "a level bought for a wave that had ended";
  // No fees: the wave earned both sales less both buys, booked once.
  double earned = 0;
  for (const auto& o : r.ex.orders) earned += (o.side == "SELL" ? 1 : -1) * o.price * o.executedQty;
  EXPECT_GT(earned, 0);
  EXPECT_NEAR(r.bot.last_profit, earned, 1e-8);
  EXPECT_NEAR(r.bot.total_profit, r.bot.last_profit, 1e-12);
  EXPECT_EQ(r.ex.Open("BUY").size(), 3u) << "the next wave's grid";
}

// A position worth less than the exchange's smallest order at the stop-loss
// price cannot be sold by one: cancelling its take-profit for a stop-loss
// the exchange refuses left it uncovered, covered again, every cycle.
TEST(LongWorkLoop, AStopLossBelowTheSmallestOrderKeepsTheTakeProfit) {
  LoopRig r(kLong, {{"SETTINGS.STOPLOSS", "5"},
                    {"SETTINGS.OPEN_ORDERS", "1"},
                    {"SETTINGS.DEPOSIT_LIMIT", "10"}});
  std::string takeProfit;
  r.script = [&](int cycle) {
    if (cycle == 2) {
      r.ex.bid = 99;
      r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
    }
    if (cycle == 4) {
      if (r.ex.Open("SELL").size() == 1) takeProfit = r.ex.Open("SELL")[0]->clientOrderId;
      r.ex.bid = 45;  // 0.101 BTC at 44.55 is under 5 USDT
    }
    return cycle <= 8;
  };
  r.Run();
  ASSERT_FALSE(takeProfit.empty());
  EXPECT_EQ(r.ex.Count("DELETE /api/v3/order"), 0);
  ASSERT_EQ(r.ex.Open("SELL").size(), 1u);
  EXPECT_EQ(r.ex.Open("SELL")[0]->clientOrderId, takeProfit);
  EXPECT_TRUE(r.Said(" ! STOPLOSS: the position is below the exchange's smallest order"));
}

}  // namespace
}  // namespace vantrel
