// What the loop says about settings and an account that keep it from
// trading as the operator expects: a reload price within one tick, and an
// account holding what a wave would hold.
#include <gtest/gtest.h>

#include <string>

#include "fleet/status_record.h"
#include "strategy/loop_common.h"
#include "strategy/status_file.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::TestRig;

int Count(const testing::RecordingConsole& console, const std::string& part) {
  int n = 0;
  for (const std::string& line : console.Lines()) n += line.find(part) != std::string::npos;
  return n;
}

TEST(ReloadOnAnyTick, WithinOneTickOfThePrice) {
  struct Case {
    const char* direction;
    double reload, price, tick;
    bool any;
  };
  const Case cases[] = {
      {"LONG", 0, 30000, 0.01, true},       {"LONG", 0.00003, 30000, 0.01, true},
      {"LONG", 0.0001, 30000, 0.01, false}, {"LONG", 0.5, 30000, 0.01, false},
      {"LONG", 0.5, 30000, 1000, true},     {"SHORT", 0, 30000, 0.01, true},
      {"SHORT", 0.5, 30000, 0.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + std::to_string(c.reload) + " tick " +
                 std::to_string(c.tick));
    TestRig rig;
    rig.bot.strategy = c.direction;
    rig.bot.RELOAD_ORDERS = c.reload;
    rig.bot.tickSize = c.tick;
    rig.bot.tickSize_precision = c.tick >= 1 ? 0 : 2;
    EXPECT_EQ(ReloadOnAnyTick(rig.bot, c.price), c.any);
  }
}

// Said at start and after each edit to a churning value, not every cycle.
TEST(WarnReloadChurn, OncePerValueRead) {
  TestRig rig;
  Bot& bot = rig.bot;
  bot.strategy = "LONG";
  bot.tickSize = 0.01;
  bot.tickSize_precision = 2;
  const std::string said = "RELOAD_ORDERS=0: the reload price is within one tick above";
  bot.RELOAD_ORDERS = 0;
  WarnReloadChurn(bot, 0);  // no price yet: nothing to judge
  EXPECT_EQ(Count(rig.console, said), 0);
  for (int cycle = 0; cycle < 3; ++cycle) WarnReloadChurn(bot, 30000);
  EXPECT_EQ(Count(rig.console, said), 1) << rig.console.Text();
  EXPECT_EQ(Count(rig.console, "0.01 or more reloads only on a real move"), 1);
  bot.RELOAD_ORDERS = 0.5;
  WarnReloadChurn(bot, 30000);
  bot.RELOAD_ORDERS = 0;
  WarnReloadChurn(bot, 30000);
  EXPECT_EQ(Count(rig.console, said), 2);
  EXPECT_EQ(Count(rig.console, "RELOAD_ORDERS=0.5"), 0);
}

bool HoldsBase(const Bot& bot) {
  return bot.val_2_balans * bot.bidPrice >= bot.minNotional;
}

const LoopSide kSide{.direction = "LONG",
                     .takeProfitSide = "SELL",
                     .takeProfitIds = &Bot::val_2_orders,
                     .entryIds = &Bot::val_1_orders,
                     .lastTakeProfitPrice = &Bot::lastSellPrice,
                     .heldAsset = &Bot::val_2,
                     .profitAsset = &Bot::val_1,
                     .priceWord = "sell",
                     .priceLabel = "Sell",
                     .borderHeedsSetting = false,
                     .holding = HoldsBase,
                     .followTakeProfit = nullptr,
                     .cancelEntries = nullptr,
                     .history = nullptr,
                     .profit = nullptr};

// 0.5 BTC the wave never bought: said once after a minute, shown in the
// status file with the amount, and its end said when the coins are gone.
TEST(AccountWaitCheck, SaidOnceWithTheAmountAndItsEnd) {
  TestRig rig;
  Bot& bot = rig.bot;
  bot.val_1 = "USDT";
  bot.val_2 = "BTC";
  bot.strategy = "LONG";
  bot.bidPrice = 30000;
  bot.minNotional = 10;
  bot.val_2_balans = 0.5;
  bot.accountWait.historyEmpty = true;
  const std::string said =
      " ! Waiting: the account holds 0.5 BTC that no buy of this wave explains";
  for (int cycle = 0; cycle < 40; ++cycle) {
    AccountWaitCheck(bot, kSide);
    rig.clock.SleepMs(2000);
  }
  EXPECT_EQ(Count(rig.console, said), 1) << rig.console.Text();
  EXPECT_EQ(Count(rig.console, "Sell the BTC or move it to another account"), 1);
  EXPECT_EQ(CurrentRunState(bot), RunState::kWaiting);
  const BotStatus status = StatusOf(bot, RunState::kWaiting);
  const BotStatus back = ParseStatus(StatusText(status));
  EXPECT_EQ(back.state, RunState::kWaiting);
  EXPECT_DOUBLE_EQ(back.waitingAmount, 0.5);
  EXPECT_EQ(back.waitingAsset, "BTC");

  bot.val_2_balans = 0;
  AccountWaitCheck(bot, kSide);
  EXPECT_EQ(Count(rig.console, "Waiting over"), 1);
  EXPECT_EQ(CurrentRunState(bot), RunState::kTrading);
}

// A fill whose trade the history does not show yet is not a wait: the
// history's answer decides, and a short lag says nothing.
TEST(AccountWaitCheck, NothingSaidForAWaveOrAShortLag) {
  TestRig rig;
  Bot& bot = rig.bot;
  bot.val_2 = "BTC";
  bot.strategy = "LONG";
  bot.bidPrice = 30000;
  bot.minNotional = 10;
  bot.val_2_balans = 0.5;
  bot.accountWait.historyEmpty = false;
  for (int cycle = 0; cycle < 40; ++cycle) {
    AccountWaitCheck(bot, kSide);
    rig.clock.SleepMs(2000);
  }
  bot.accountWait.historyEmpty = true;
  for (int cycle = 0; cycle < 20; ++cycle) {
    AccountWaitCheck(bot, kSide);
    rig.clock.SleepMs(2000);
  }
  EXPECT_EQ(Count(rig.console, "Waiting"), 0) << rig.console.Text();
}

}  // namespace
}  // namespace vantrel
