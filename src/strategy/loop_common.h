// What the LONG and SHORT work loops share: the start, the checks at the top
// of a cycle, the pauses, the stop test, and the steps both take in the same
// way with the direction's values passed in (LoopSide).
//
// "Writes" names the Bot fields an operation may change, its callees'
// included, besides the transport state every exchange call may write
// (cycleWeight, HTTP_PAUSE, timeDelta, ntpServerIndex).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/bot.h"
#include "strategy/status_display.h"

namespace vantrel {

// How long the refusal of a fresh start (the account already holds the asset
// the wave would buy) stays on screen before the bot ends.
inline constexpr int64_t kRefusedStartPauseMs = 5000;

// How often a manual pause rewrites the status file; well inside the minute
// after which the fleet view calls a bot stalled.
inline constexpr int kPausedStatusEverySeconds = 10;

// The stop-loss order is priced this many percent through the book (LONG
// sells under the bid, SHORT buys over the ask) so that it fills at once.
inline constexpr double kStopLossSlipPercent = 1;

struct LoopHooks {
  // Asked before every cycle; true ends the loop there. For tests and
  // drivers in virtual time: the bot itself stops through its stop path.
  std::function<bool()> endBeforeCycle;
};

// What a direction's loop steps use where both follow one rule.
struct LoopSide {
  const char* direction;       // "LONG": the client id's direction
  const char* takeProfitSide;  // "SELL"
  std::vector<std::string> Bot::*takeProfitIds;
  std::vector<std::string> Bot::*entryIds;
  double Bot::*lastTakeProfitPrice;  // lastSellPrice, lastBuyPrice
  std::string Bot::*heldAsset;       // what a wave holds (LONG val_2, SHORT val_1)
  std::string Bot::*profitAsset;     // what profit is counted in (LONG val_1, SHORT val_2)
  const char* priceWord;             // "sell": " Checking sell order price ... "
  const char* priceLabel;            // "Sell": " Sell price checked: "
  // SHORT draws its dash lines only with show_border; LONG always does.
  bool borderHeedsSetting;
  bool (*holding)(const Bot&);
  void (*followTakeProfit)(Bot&);  // CheckSellOrders, CheckBuyOrders
  void (*cancelEntries)(Bot&);     // CancelBuyOrder, CancelSellOrder
  double (*history)(Bot&);         // the trade history's take-profit price
  bool (*profit)(Bot&);            // GetProfit, GetProfitShort
};

// The start both loops share, up to the fresh start or resume: settings, the
// run's log, colours, the API host (SHORT logs it), the side's reset, trade
// limits, alert window and fees. Returns the statistics schedule.
// Writes: the settings and alert switches as read from their files,
//   pendingLogName, colors, apiCluster, apiDomain, apiClusterNo, what
//   resetAtStart writes, tickSize, minPrice, maxPrice, minQty, stepSize,
//   minNotional and their precisions, alertStartHour, alertStopHour,
//   placedProfit, makerCommission, takerCommission.
StatisticsSchedule OpenLoop(Bot& bot, void (*resetAtStart)(Bot&), bool logApiHost);

// What both loops reset at their start; each then resets its own side's values.
// Writes: val_1_orders, val_2_orders, price_percent_list, apiErrorCount,
//   apiClusterNo, cycleWeight, next_amount, timeDelta, weightPerMinute,
//   MARTINGALE_POWER, cycleStartTime, autoPauseOn, statisticsSent,
//   noDepoNoticeSent, botTimerExpired, deposit_exhausted,
//   deposit_limit_reached, low_balance_notified.
void ResetLoopState(Bot& bot);

// Fresh start: refused (notice, pause, false) while the account already
// holds the asset a wave would hold. Writes: startTime and its SAVE entry,
// bidPrice, askPrice (and the market summary's values), val_1_balans,
// val_2_balans.
bool FreshStart(Bot& bot, const LoopSide& side);

// The top of every cycle after the settings are read: a requested reset of
// total_profit, stoplimit from DEPOSIT_LIMIT, the once-per-wave "all deposit
// is in" notice naming the asset the wave buys.
// Writes: total_profit and CLEAR_TOTAL_PROFIT (and the file's key) on a
//   reset, stoplimit, noDepoNoticeSent.
void CycleTopChecks(Bot& bot, const std::string& assetBought);

// With a take-profit listed: its follow-up, then the stop-loss price line.
// Writes: what followTakeProfit writes.
void FollowListedTakeProfit(Bot& bot, const LoopSide& side);

// With a take-profit listed and PRICE_CHECK_ON: the trade history's price for
// it (CheckedTradeHistoryPrice, rounded to the tick), logged against the
// price in the order. -1 when not checked or not found.
// Writes: what the trade history writes.
double CheckTakeProfitPrice(Bot& bot, const LoopSide& side);

// The "PAUSE ON" banner, then the settings read once a second until PAUSE is 0.
// Writes: the settings as read from the file.
void ManualPause(Bot& bot);

// The end of a lapsed auto-pause, then, when the bot may pause (no
// take-profit, flat) and AUTO_PAUSE is on, the band rule on priceChangePercent
// (entry grid cancelled, notice every cycle it holds). Returns the end a pause
// begun now gets, for the caller's own delta rule; nothing when it may not pause.
// Writes: autoPauseOn, autoPauseUntil; what cancelEntries writes.
std::optional<DateTime> AutoPauseBandRule(Bot& bot, bool mayPause, void (*cancelEntries)(Bot&));

// Whether a stop is asked for (STOP, the bot timer, the auto-stop bounds);
// the price bounds are tested against `price` (LONG: the bid, SHORT: the ask).
bool StopWanted(const Bot& bot, double price);

// The start of the stop path: its banner, HTTP_PAUSE, the entry grid cancelled.
// Writes: HTTP_PAUSE; what cancelEntries writes.
void BeginStop(Bot& bot, const LoopSide& side);
// The end of the stop path once the bot may end: notice, saved wave state
// cleared, the profit lines. Writes: the SAVE entries ClearInfo clears.
void EndStop(Bot& bot, const LoopSide& side);

// Whether a stop-loss of the position (what is free plus what the listed
// take-profit still holds, in the held asset: base for LONG, quote for
// SHORT) at this price would be an order the exchange takes. A position
// below the exchange's smallest order keeps its take-profit instead: cancelled
// for a stop-loss that is refused, it would be left uncovered, then covered
// again, every cycle.
bool StopLossTradable(Bot& bot, const LoopSide& side, double held, double price);

// Before a stop-loss: cancels the take-profit and follows it until the
// exchange reports it cancelled or filled (or no longer knows it). False when
// it filled first: that wave has closed as a take-profit, and its follow-up
// has run; no stop-loss is due then. True with takeProfitIds cleared when
// the stop-loss may go ahead.
bool TakeProfitCancelledForStopLoss(Bot& bot, const LoopSide& side);

// The stop-loss order once the take-profit is cancelled: quantity and price
// as the direction works them out, placed under the wave's first id and
// followed up at once (a fill books the wave); not placed, with no entries
// open and nothing held, the wave's profit is booked here.
// Writes: takeProfitIds; val_1_balans, val_2_balans; what followTakeProfit
//   writes; last_profit, total_profit and the profit's SAVE entries.
void PlaceStopLoss(Bot& bot, const LoopSide& side, const std::string& quantity,
                   const std::string& priceText);

// How long the account must hold what no trade of the wave explains before
// the bot says it waits on it: a fill's trade may reach the history late.
inline constexpr int64_t kAccountWaitNoticeMs = 60000;

// After the take-profit step: holding with no take-profit listed while the
// history holds no trade of the wave means the account, not the wave, holds
// the asset, and no wave begins until it is gone. Said once (console, log,
// notice with CheckBoxSendErrors) with the amount and what the operator can
// do, once it has lasted kAccountWaitNoticeMs; its end is said too.
// Writes: accountWait.
void AccountWaitCheck(Bot& bot, const LoopSide& side);

// Whether RELOAD_ORDERS puts the reload price within one tick of `price`
// (LONG above, SHORT below): the grid is then cancelled and placed again on
// any move of one tick the wrong way, or at once.
bool ReloadOnAnyTick(const Bot& bot, double price);

// Once for each RELOAD_ORDERS value read (at start, after every edit), with
// the price known: a line on the console and in the log, and a notice with
// CheckBoxSendErrors, when ReloadOnAnyTick holds. Writes: reloadChecked.
void WarnReloadChurn(Bot& bot, double price);

inline constexpr int kRoutineOrdersAhead = 10;

// Whether the order windows hold room for a grid's routine orders (OPEN_ORDERS
// placements, kRoutineOrdersAhead at most) beside the reserve kept for the
// take-profit and the stop-loss. When not, entry orders, trims and reloads wait, said once
// per wait; true without a shared budget. Writes: routineOrdersHeldUntilMs.
bool RoutineOrdersRoom(Bot& bot);

// The entry grid cancelled so it is placed again nearer the price, framed by
// its " Reloading orders" lines. Writes: what cancelEntries writes.
void ReloadGrid(Bot& bot, const LoopSide& side);

// The rise of priceChangePercent over the kept samples: last minus smallest.
// Writes nothing (log entries only).
double PriceChangeDelta(Bot& bot);

// GetTradeHistory asked again while it answers -2, at most 10 times in a row;
// then -1 for this cycle (a saved wave that matches no trade would otherwise
// hold the loop for ever). Writes what the trade history writes (LONG:
// newTradesFound, stoplossPrice, the fill fields of val1_orderDataArray).
double CheckedTradeHistoryPrice(Bot& bot);
// The same bound over either direction's trade-history call.
double CheckedTradeHistoryPrice(Bot& bot, double (*history)(Bot&));

}  // namespace vantrel
