/*
 * Runs the LONG strategy: it opens the loop, starts fresh or resumes a wave, then repeats one long
 * cycle. A cycle reloads settings, follows the take-profit, refreshes market and balance, and then
 * decides in turn on the take-profit, pauses, stopping, entry orders and the stop-loss. The
 * decisions read and write the shared Bot, so each depends on what the steps above it left there.
 * Steps common to both directions come from the loop helpers, which reach the LONG fields and
 * functions through kLongLoop.
 */
#include "strategy/long_work_loop.h"

#include <cmath>
#include <string>

#include "accounting/profit.h"
#include "accounting/trade_history.h"
#include "config/alerts.h"
#include "config/settings.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request_budget.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/long_orders.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"
#include "strategy/resume.h"
#include "strategy/status_display.h"
#include "strategy/status_file.h"

namespace vantrel {

namespace {

using namespace binance_long_strateg;

// OpenLoop calls this after its first settings load. lastSellPrice goes to 0, which the cycle
// reads as a take-profit price that is missing.
void ResetAtStart(Bot& bot) {
  ResetLoopState(bot);
  bot.lastSellPrice = 0;
  bot.full_grid = GridFill::kNotFull;
  bot.min_price_reached = false;
}

// The member pointers let the shared helpers work on the LONG lists and balances without knowing
// the direction. With borderHeedsSetting false, the border line is drawn whatever show_border
// says.
const LoopSide kLongLoop{
    .direction = "LONG",
    .takeProfitSide = "SELL",
    .takeProfitIds = &Bot::val_2_orders,
    .entryIds = &Bot::val_1_orders,
    .lastTakeProfitPrice = &Bot::lastSellPrice,
    .heldAsset = &Bot::val_2,
    .profitAsset = &Bot::val_1,
    .priceWord = "sell",
    .priceLabel = "Sell",
    .borderHeedsSetting = false,
    .holding = HoldingLong,
    .followTakeProfit = CheckSellOrders,
    .cancelEntries = CancelBuyOrder,
    .history = GetTradeHistory,
    .profit = GetProfit,
};

const ResumeSide kLongResume{"SELL", &Bot::val_2_orders, CancelExtraBuyOrders, CheckSellOrders};

// Unlike SHORT, a remainder beside the take-profit moves it too, and a price
// mismatch only counts with new trades and without the template grid.
void PlaceOrMoveTakeProfit(Bot& bot, double checked) {
  const bool takeProfit = !bot.val_2_orders.empty();
  // A checked price of -1 means no price was found, hence the test above zero. With a tick of
  // 0.01, a checked 100.05 against 100.02 in the order is a mismatch.
  const bool mismatch = std::fabs(checked - bot.lastSellPrice) > bot.tickSize && checked > 0;
  // At least one quantity step of the asset is free although a take-profit is already listed.
  const bool remainder = bot.val_2_balans >= bot.stepSize && takeProfit && bot.PRICE_CHECK_ON;
  const bool call = HoldingLong(bot) || (takeProfit && bot.placedProfit != bot.PROFIT) ||
                    (takeProfit && mismatch && bot.PRICE_CHECK_ON && bot.template_grid != 1 &&
                     bot.newTradesFound) ||
                    remainder;
  if (!call) return;
  if (mismatch && bot.newTradesFound)
    LogError(bot, "sellPriceCheck: " + PlainText(checked) + "%0AlastSellPrice: " +
                      PlainText(bot.lastSellPrice) + "%0AtickSize: " + PlainText(bot.tickSize));
  if (remainder && !HoldingLong(bot))
    LogError(bot, "val_2_balans: " + PlainText(bot.val_2_balans) +
                      "%0AstepSize: " + PlainText(bot.stepSize));
  CreateSellOrder(bot);
  // Remembering the PROFIT used here keeps the second condition above from asking for another
  // order in every later cycle after a single change of the setting.
  bot.placedProfit = bot.PROFIT;
}

void AutoPause(Bot& bot) {
  // An empty result means that pausing is not allowed now or AUTO_PAUSE is off. Otherwise it holds
  // the end time that the delta rule below uses as well.
  const auto until = AutoPauseBandRule(bot, NothingToSellLong(bot), &CancelBuyOrder);
  if (!until) return;
  // Unlike SHORT, the delta runs from the smallest sample and cancels the grid.
  if (bot.PAUSE_PRICE_PERCENT_DELTA == 1 && !bot.price_percent_list.empty()) {
    const double delta = PriceChangeDelta(bot);
    if (delta >= bot.price_percent_delta && bot.price_percent_delta != 0) {
      CancelBuyOrder(bot);
      // The band rule may have set autoPauseOn just before, so this test avoids a second message
      // for the same pause. The end time below still moves forward on every hit.
      if (bot.CheckBoxAutoPause == 1 && bot.autoPauseOn != 1)
        SendTelegram(bot,
                     " Price changed delta " + FixedText(delta, 2) + "%25  , bot " + bot.val_1 +
                         "-" + bot.val_2 + " " + bot.strategy + " paused",
                     bot.CheckBoxAutoPauseSilent);
      bot.autoPauseUntil = *until;
      bot.autoPauseOn = 1;
    }
  }
}

// True when the bot has ended. Unlike SHORT, it waits while entry orders
// are still open as well as while the asset is held.
bool StopPath(Bot& bot) {
  // This runs again in each cycle that still wants to stop, so entries are cancelled again until
  // none is listed and nothing is held.
  BeginStop(bot, kLongLoop);
  if (!bot.val_1_orders.empty() || HoldingLong(bot)) {
    SetColor(bot, kWhite);
    return false;
  }
  EndStop(bot, kLongLoop);
  return true;
}

void StopLoss(Bot& bot) {
  // The stop-loss acts only when a take-profit is listed, no entry is open, and price times amount
  // plus totalinorder has reached stoplimit. With a limit of 300, a value of 200 and a
  // totalinorder of 150 are enough.
  if (!(bot.STOPLOSS > 0) || bot.val_2_orders.empty() || !bot.val_1_orders.empty() ||
      bot.price * bot.amount + bot.totalinorder < bot.stoplimit)
    return;
  // The bid read earlier in the cycle may be old by now, so the trigger is compared with a new
  // one.
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
  Say(bot, " Current BIDS : " + FixedText(bot.bidPrice, bot.tickSize_precision));
  // Below the stop-loss price nothing is sold: the take-profit holds the
  // whole position, so a sale of the free remainder would only be refused.
  if (!(bot.stoplossPrice >= bot.bidPrice)) return;

  // This is asked before anything is cancelled, at the same slipped price the order will carry, so
  // a position too small to sell keeps its take-profit.
  if (!StopLossTradable(bot, kLongLoop, bot.val_2_balans,
                        bot.bidPrice - bot.bidPrice * kStopLossSlipPercent / 100))
    return;
  Say(bot, " ! WARRNING ! STOPLOSS WORK!");
  // False means that the take-profit filled first, and there is nothing left here to sell.
  if (!TakeProfitCancelledForStopLoss(bot, kLongLoop)) return;
  Say(bot, " Loading balance ... ");
  // The cancel releases the quantity the take-profit had locked, so the balance must be read again
  // before it becomes the order's quantity.
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });

  const std::string priceText =
      FixedText(bot.bidPrice - bot.bidPrice * kStopLossSlipPercent / 100, bot.tickSize_precision);
  PlaceStopLoss(bot, kLongLoop, QuantityText(bot, bot.val_2_balans), priceText);
}

}  // namespace

void RunLongWorkLoop(Bot& bot, const LoopHooks& hooks) {
  StatisticsSchedule schedule = OpenLoop(bot, &ResetAtStart, false);
  if (bot.ON_LOAD != 1) {
    // A fresh start is refused while the asset is already held, and the run then ends as stopped.
    if (!FreshStart(bot, kLongLoop)) {
      WriteStatusFile(bot, RunState::kStopped);
      return;
    }
  } else {
    ResumeWave(bot, kLongResume);
  }
  // A file left by an earlier run must not speak for this one.
  WriteStatusFile(bot, CurrentRunState(bot));

  for (;;) {
    // Leaving through the hook writes no status here, unlike the two stopped exits.
    if (hooks.endBeforeCycle && hooks.endBeforeCycle()) return;
    CycleWeight(bot);
    LoadSettings(bot);
    LoadAlertSettings(bot);
    // Unlike SHORT, the grid's depth is checked against OPEN_GRID.
    CheckOpenGrid(bot);
    CycleTopChecks(bot, bot.val_2);
    if (bot.CheckBoxStatistics == 1) StatisticsNotice(bot, schedule, LongStatistics(bot));
    {
      // The braces end this object's life right after the take-profit work, so the requests
      // further down run without it.
      UrgentRequests urgent(bot);
      FollowListedTakeProfit(bot, kLongLoop);
    }
    RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
    RepeatUntilOk(bot, [&] { return GetBalance(bot); });
    WarnReloadChurn(bot, bot.bidPrice);

    // This needs the take-profit list as the follow-up above left it, and its result feeds
    // PlaceOrMoveTakeProfit below.
    const double checked = CheckTakeProfitPrice(bot, kLongLoop);
    // Unlike SHORT, a take-profit without its price in order reloads the orders.
    if (bot.lastSellPrice == 0 && bot.PRICE_CHECK_ON && !bot.val_2_orders.empty()) {
      LogError(bot, "Reloading orders because lastSellPrice is missing...");
      RepeatUntilOk(bot, [&] { return LoadOpenOrders(bot, bot.strategy); });
    }
    {
      UrgentRequests urgent(bot);
      PlaceOrMoveTakeProfit(bot, checked);
    }
    AccountWaitCheck(bot, kLongLoop);
    ManualPause(bot);
    RepeatUntilOk(bot, [&] { return GetPriceChangeStatistics(bot); });
    AutoPause(bot);

    // The order of the tests matters: StopPath cancels entries, so it may run only once the first
    // two hold. When it returns false, the cycle goes on to its end.
    if (NothingToSellLong(bot) && StopWanted(bot, bot.bidPrice) && StopPath(bot)) {
      WriteStatusFile(bot, RunState::kStopped);
      return;
    }

    // Unlike SHORT, no auto-sale; entries wait for a grid not full and no auto-pause.
    const bool ordersRoom = RoutineOrdersRoom(bot);
    if (ordersRoom && static_cast<int>(bot.val_1_orders.size()) < bot.OPEN_ORDERS &&
        !HoldingLong(bot) && bot.full_grid == GridFill::kNotFull) {
      if (bot.colors.spaces == 1) SayEmpty(bot);
      if (bot.autoPauseOn != 1) CreateBuyOrder(bot);
    }
    // Trimming is for too many entries, such as 7 listed with OPEN_ORDERS at 5, or for a grid that
    // reaches too deep even when the count fits.
    if (ordersRoom && !HoldingLong(bot) &&
        (static_cast<int>(bot.val_1_orders.size()) > bot.OPEN_ORDERS ||
         bot.full_grid == GridFill::kTooBig)) {
      if (bot.colors.spaces == 1) SayEmpty(bot);
      CancelExtraBuyOrders(bot, bot.OPEN_ORDERS);
    }
    if (!bot.val_1_orders.empty() && NothingToSellLong(bot)) CheckReloadPrice(bot);
    // ReloadGrid only cancels. New entries come from CreateBuyOrder above in a later cycle, when
    // its conditions hold.
    if (ordersRoom && !bot.val_1_orders.empty() && NothingToSellLong(bot) &&
        bot.bidPrice >= bot.price_reload)
      ReloadGrid(bot, kLongLoop);
    ShowStatus(bot, LongDashboard(bot));
    {
      UrgentRequests urgent(bot);
      StopLoss(bot);
    }
    StatusAfterCycle(bot);
  }
}

}  // namespace vantrel
