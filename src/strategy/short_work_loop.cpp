/*
 * Runs the SHORT strategy from start or resume to the bot's end, one cycle after another. Each
 * cycle follows the take-profit BUY first, then reads price and balances, and with these decides
 * on the take-profit, pauses, stop, auto-sale, entry SELLs and stop-loss, in that order. The steps
 * work on one shared Bot: val_1_orders lists the take-profit, val_2_orders the entries. Steps
 * common to both directions get the SHORT fields and functions through kShortLoop and
 * kShortResume.
 */
#include "strategy/short_work_loop.h"

#include <cmath>
#include <exception>
#include <string>

#include "accounting/profit.h"
#include "accounting/trade_history.h"
#include "config/alerts.h"
#include "config/settings.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request_budget.h"
#include "exchange/time_sync.h"
#include "grid/auto_sell.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "grid/short_orders.h"
#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"
#include "strategy/resume.h"
#include "strategy/status_display.h"
#include "strategy/status_file.h"

namespace vantrel {

namespace {

using namespace binance_short_strateg;

// OpenLoop calls this through a pointer, before a resume rebuilds the wave. Run later, it would
// wipe the lastBuyPrice that the open orders gave back.
void ResetAtStart(Bot& bot) {
  ResetLoopState(bot);
  bot.lastBuyPrice = 0;
  bot.max_price_reached = false;
}

// The initialisers must keep the member order of LoopSide. A function pointer left out would be
// null and fail at its first call.
const LoopSide kShortLoop{
    .direction = "SHORT",
    .takeProfitSide = "BUY",
    .takeProfitIds = &Bot::val_1_orders,
    .entryIds = &Bot::val_2_orders,
    .lastTakeProfitPrice = &Bot::lastBuyPrice,
    .heldAsset = &Bot::val_1,
    .profitAsset = &Bot::val_2,
    .priceWord = "buy",
    .priceLabel = "Buy",
    .borderHeedsSetting = true,
    .holding = HoldingShort,
    .followTakeProfit = CheckBuyOrders,
    .cancelEntries = CancelSellOrder,
    .history = GetTradeHistoryShort,
    .profit = GetProfitShort,
};

// Filled by position, so the order of ResumeSide's members decides which function trims entries
// and which one closes a filled wave.
const ResumeSide kShortResume{"BUY", &Bot::val_1_orders, CancelExtraSellOrders, CheckBuyOrders};

// Unlike LONG, only a holding, a new PROFIT or a price mismatch moves it.
void PlaceOrMoveTakeProfit(Bot& bot, double checked) {
  const bool takeProfit = !bot.val_1_orders.empty();
  // CheckTakeProfitPrice answers -1 when it has no price, which the test above zero keeps out.
  // With a tick of 0.01, 100.04 against 100.01 is a mismatch.
  const bool mismatch = std::fabs(checked - bot.lastBuyPrice) > bot.tickSize && checked > 0;
  const bool call = HoldingShort(bot) || (takeProfit && bot.placedProfit != bot.PROFIT) ||
                    (takeProfit && mismatch && bot.PRICE_CHECK_ON);
  if (!call) return;
  if (mismatch)
    LogError(bot, "buyPriceCheck: " + PlainText(checked) + "%0AlastBuyPrice: " +
                      PlainText(bot.lastBuyPrice) + "%0AtickSize: " + PlainText(bot.tickSize));
  CreateBuyOrder(bot);
  // Remembers which PROFIT the order was made for; without this the changed-PROFIT test would ask
  // for a new order every cycle.
  bot.placedProfit = bot.PROFIT;
}

void AutoPause(Bot& bot) {
  // An empty result means the bot may not pause now, so the delta rule is skipped too.
  const auto until = AutoPauseBandRule(bot, NothingToBuyBackShort(bot), &CancelSellOrder);
  if (!until) return;
  // The SHORT delta rule: last sample against the first, and it cancels nothing.
  if (bot.PAUSE_PRICE_PERCENT_DELTA == 1 && !bot.price_percent_list.empty()) {
    // Samples 1.2, 3.0, 2.5 give 2.5 - 1.2 = 1.3; the peak between them does not count. A
    // price_percent_delta of 0 turns the rule off.
    const double delta =
        ParseDouble(bot.price_percent_list.back()) - ParseDouble(bot.price_percent_list.front());
    if (delta >= bot.price_percent_delta && bot.price_percent_delta != 0) {
      if (bot.CheckBoxAutoPause == 1)
        SendTelegram(bot,
                     " Price changed delta " + PlainText(delta) + "%25  , bot " + bot.val_1 + "-" +
                         bot.val_2 + " " + bot.strategy + " paused",
                     bot.CheckBoxAutoPauseSilent);
      // Set again in each cycle where the rule still holds, so the pause's end moves on with it.
      // The checkbox above governs the notice, not the pause.
      bot.autoPauseUntil = *until;
      bot.autoPauseOn = 1;
    }
  }
}

// True when the bot has ended. Unlike LONG, it ends once flat, whatever
// entry orders the cancel may have left.
bool StopPath(Bot& bot) {
  // Holding is tested after the entries are cancelled, because one may have filled before that.
  // The loop then goes on, and a later cycle covers the position with a take-profit.
  BeginStop(bot, kShortLoop);
  if (HoldingShort(bot)) {
    SetColor(bot, kWhite);
    return false;
  }
  EndStop(bot, kShortLoop);
  return true;
}

// The exit figures of this cycle; false (and a notice) when they cannot be
// worked out, and then no auto-sell is tried in this cycle.
bool ExitFigures(Bot& bot, ExitPlan& plan) {
  try {
    // When AutoSellExit throws, the assignment does not happen and plan keeps its earlier figures,
    // which the dashboard still shows.
    plan = AutoSellExit(bot);
    return true;
  } catch (const std::exception& e) {
    SendTelegram(bot, std::string(" ! ERROR > ") + e.what() + " exit price ",
                 bot.CheckBoxSendErrorsSilent);
    return false;
  }
}

// Unlike LONG, the buy-back price is rounded before the quantity.
void StopLoss(Bot& bot) {
  // Due when the take-profit stands alone and the next entry would reach the limit. With stoplimit
  // 1 and amount 0.1, a totalinorder of 0.95 goes on (1.05), while 0.8 returns (0.9).
  if (!(bot.STOPLOSS > 0) || bot.val_1_orders.empty() || !bot.val_2_orders.empty() ||
      bot.totalinorder + bot.amount < bot.stoplimit)
    return;
  // The price read at the top of the cycle is old by now, after all the requests between.
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
  Say(bot, " Current ASKS : " + FixedText(bot.askPrice, bot.tickSize_precision));
  // Below the stop-loss price nothing is bought: the take-profit holds the
  // whole position, so a purchase with the free remainder would be refused.
  if (!(bot.stoplossPrice <= bot.askPrice)) return;

  if (!StopLossTradable(bot, kShortLoop, bot.val_1_balans,
                        RoundDecimals(bot.askPrice + bot.askPrice * kStopLossSlipPercent / 100,
                                      bot.tickSize_precision)))
    return;
  Say(bot, " ! WARRNING ! STOPLOSS WORK!");
  if (!TakeProfitCancelledForStopLoss(bot, kShortLoop)) return;
  Say(bot, " Load balance ... ");
  // The quote asset locked in the cancelled take-profit is free again, and the quantity below must
  // count it.
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });

  const int tp = bot.tickSize_precision;
  // An ask of 100 gives a price of 101; a balance of 202 then buys 202 / 101 = 2.
  const double price = RoundDecimals(bot.askPrice + bot.askPrice * kStopLossSlipPercent / 100, tp);
  PlaceStopLoss(bot, kShortLoop, QuantityText(bot, bot.val_1_balans / price), FixedText(price, tp));
}

}  // namespace

void RunShortWorkLoop(Bot& bot, const LoopHooks& hooks) {
  StatisticsSchedule schedule = OpenLoop(bot, &ResetAtStart, true);
  if (bot.ON_LOAD != 1) {
    if (!FreshStart(bot, kShortLoop)) {
      WriteStatusFile(bot, RunState::kStopped);
      return;
    }
  } else {
    ResumeWave(bot, kShortResume);
  }
  // A file left by an earlier run must not speak for this one.
  WriteStatusFile(bot, CurrentRunState(bot));

  ExitPlan exit{bot.stoplimit, bot.auto_sell_price};
  for (;;) {
    // This exit leaves the status file as last written; the other ways out record kStopped.
    if (hooks.endBeforeCycle && hooks.endBeforeCycle()) return;
    CycleWeight(bot);
    LoadSettings(bot);
    LoadAlertSettings(bot);
    CycleTopChecks(bot, bot.val_1);
    if (bot.CheckBoxStatistics == 1) StatisticsNotice(bot, schedule, ShortStatistics(bot));
    {
      // The braces end the urgent scope with the take-profit step, so the reads below run outside
      // it.
      UrgentRequests urgent(bot);
      FollowListedTakeProfit(bot, kShortLoop);
    }
    RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
    RepeatUntilOk(bot, [&] { return GetBalance(bot); });
    WarnReloadChurn(bot, bot.askPrice);

    const double checked = CheckTakeProfitPrice(bot, kShortLoop);
    {
      UrgentRequests urgent(bot);
      PlaceOrMoveTakeProfit(bot, checked);
    }
    AccountWaitCheck(bot, kShortLoop);
    ManualPause(bot);
    RepeatUntilOk(bot, [&] { return GetPriceChangeStatistics(bot); });
    AutoPause(bot);

    // StopPath is reached only when flat, so a stop asked for during a wave waits until its
    // position is closed.
    if (NothingToBuyBackShort(bot) && StopWanted(bot, bot.askPrice) && StopPath(bot)) {
      WriteStatusFile(bot, RunState::kStopped);
      return;
    }

    // Unlike LONG, an auto-sale may end the bot, and entries ignore the auto-pause.
    const bool exitKnown = ExitFigures(bot, exit);
    // AutoSell stands last in the condition because it acts; the cheap tests before it must all
    // pass first.
    if (exitKnown && bot.AUTO_SELL == 1 && bot.askPrice >= exit.price && bot.auto_sell_price > 0 &&
        AutoSell(bot, exit.amount, exit.price)) {
      WriteStatusFile(bot, RunState::kStopped);
      return;
    }

    const bool ordersRoom = RoutineOrdersRoom(bot);
    if (ordersRoom && static_cast<int>(bot.val_2_orders.size()) < bot.OPEN_ORDERS &&
        !HoldingShort(bot))
      CreateSellOrder(bot);
    if (ordersRoom && static_cast<int>(bot.val_2_orders.size()) > bot.OPEN_ORDERS &&
        !HoldingShort(bot))
      CancelExtraSellOrders(bot, bot.OPEN_ORDERS);
    // Worked out after entries were added or trimmed, since both steps can change val_2_orders.
    const bool gridOnly = bot.val_1_orders.empty() && !bot.val_2_orders.empty();
    if (gridOnly && ReserveShort(bot)) CheckReloadPrice(bot);
    if (ordersRoom && gridOnly && bot.askPrice <= bot.price_reload && ReserveShort(bot))
      ReloadGrid(bot, kShortLoop);
    // Not just display: BotTimer runs in here and sets the expiry that StopWanted tests in the
    // next cycle.
    ShowStatus(bot, ShortDashboard(bot, exit.price));
    {
      UrgentRequests urgent(bot);
      StopLoss(bot);
    }
    StatusAfterCycle(bot);
  }
}

}  // namespace vantrel
