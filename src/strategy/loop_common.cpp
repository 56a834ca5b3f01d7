/*
 * Supplies the direction-independent steps of a work loop: opening it, checks at the top of a
 * cycle, pauses, stop rules, the stop-loss sequence and notices. A LoopSide names the fields and
 * functions of one direction, and the steps reach the Bot through it. Whatever must outlast a
 * call, such as flags for notices already sent or the end of a pause, is kept in the Bot. OpenLoop
 * comes before the cycles. In a stop-loss, StopLossTradable is asked first,
 * TakeProfitCancelledForStopLoss follows and PlaceStopLoss comes last.
 */
#include "strategy/loop_common.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "accounting/profit.h"
#include "accounting/trade_history.h"
#include "config/alerts.h"
#include "config/saved_state.h"
#include "config/settings.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request_budget.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"
#include "strategy/status_file.h"

namespace vantrel {

namespace {

constexpr int kTradeHistoryTries = 10;

// A side that does not heed the setting gets its line even when show_border is off.
void Border(Bot& bot, const LoopSide& side) {
  if (!side.borderHeedsSetting || bot.colors.show_border == 1) Say(bot, kDashLine);
}

}  // namespace

StatisticsSchedule OpenLoop(Bot& bot, void (*resetAtStart)(Bot&), bool logApiHost) {
  LoadSettings(bot);
  LoadAlertSettings(bot);
  // timeDelta is in days, so it is turned into milliseconds before the division: 0.00001 of a day
  // adds 864 ms. This has to come before the reset, because ResetLoopState puts timeDelta back to
  // 0.
  const int64_t utcSeconds =
      (bot.clock().UtcMillis() + std::llround(bot.timeDelta * kMsPerDay)) / 1000;
  CreateLog(bot,
            std::to_string(utcSeconds) + "_" + bot.val_1 + "_" + bot.val_2 + "_" + bot.strategy);
  LoadColorScheme(bot);
  SelectApiHost(bot);
  if (logApiHost) {
    LogInfo(bot, " apiCluster " + bot.apiCluster);
    LogInfo(bot, " domen_zone " + bot.apiDomain);
  }
  // The lists and counters are emptied here, before the first requests below, so that what those
  // store is not wiped.
  resetAtStart(bot);
  StatisticsSchedule schedule = StartStatistics(bot);
  RepeatUntilOk(bot, [&] { return GetLimit(bot); });
  LoadSettings(bot);
  LoadAlertSettings(bot);
  CalcAlertWindow(bot);
  // Taken after the second settings load, so the first cycle does not mistake the loaded PROFIT
  // for a change and move a resumed take-profit.
  bot.placedProfit = bot.PROFIT;
  RepeatUntilOk(bot, [&] { return TradeFee(bot); });
  return schedule;
}

// Clears what belongs to one run of the loop. Profit totals and startTime are left alone:
// FreshStart sets startTime itself, so a resumed run does not lose it here.
void ResetLoopState(Bot& bot) {
  bot.val_1_orders.clear();
  bot.val_2_orders.clear();
  bot.price_percent_list.clear();
  bot.apiErrorCount = 0;
  bot.apiClusterNo = 0;
  bot.cycleWeight = 0;
  bot.next_amount = 0;
  bot.timeDelta = 0;
  bot.weightPerMinute = 0;
  bot.MARTINGALE_POWER = 0;
  bot.cycleStartTime = NowLocal(bot.clock());
  bot.autoPauseOn = 0;
  bot.statisticsSent = false;
  bot.noDepoNoticeSent = false;
  bot.botTimerExpired = false;
  bot.deposit_exhausted = false;
  bot.deposit_limit_reached = false;
  bot.low_balance_notified = false;
}

bool FreshStart(Bot& bot, const LoopSide& side) {
  const std::string& held = bot.*side.heldAsset;
  // The start time is saved before the balance check, so it is stored even when the start is then
  // refused.
  bot.startTime = NowLocal(bot.clock());
  SaveStartTime(bot);
  Say(bot, " Checking free amount of " + held + " ...");
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });
  // Market and balance were both read just above, so this judges the current holding. Below this
  // point the start is refused.
  if (!side.holding(bot)) return true;
  SetColor(bot, kLightRed);
  Border(bot, side);
  if (bot.CheckBoxStopBot == 1) {
    SendTelegram(bot, NoticeHeader(bot) + " : need to hide " + held, bot.CheckBoxSendErrorsSilent);
    SendTelegram(bot, NoticeHeader(bot) + " stopped", bot.CheckBoxStopBotSilent);
  }
  Say(bot, " Need to hide " + held);
  Say(bot, " Bot stoped ...");
  Border(bot, side);
  bot.sleeper().SleepMs(kRefusedStartPauseMs);
  SetColor(bot, kWhite);
  return false;
}

void CycleTopChecks(Bot& bot, const std::string& assetBought) {
  // The request flag is taken back to 0 together with the total, and ClearProfit is called after
  // both have changed.
  if (bot.CLEAR_TOTAL_PROFIT == 1) {
    bot.total_profit = 0;
    bot.CLEAR_TOTAL_PROFIT = 0;
    ClearProfit(bot);
  }
  if (bot.stoplimit != bot.DEPOSIT_LIMIT) bot.stoplimit = bot.DEPOSIT_LIMIT;
  // Both deposit flags must be set. noDepoNoticeSent then holds back further messages until
  // something clears it, as ResetLoopState does.
  if (bot.deposit_limit_reached && bot.deposit_exhausted && !bot.noDepoNoticeSent &&
      bot.CheckBoxNoDepo == 1) {
    SendTelegram(bot, NoticeHeader(bot) + ": all deposit is in " + assetBought,
                 bot.CheckBoxLowDepositSilent);
    bot.noDepoNoticeSent = true;
  }
}

void FollowListedTakeProfit(Bot& bot, const LoopSide& side) {
  // The emptiness test comes before the follow-up, which may itself change the list. The stop-loss
  // price is therefore still shown in the cycle in which the order goes.
  if ((bot.*side.takeProfitIds).empty()) return;
  side.followTakeProfit(bot);
  if (bot.STOPLOSS > 0) {
    SetColor(bot, kLightRed);
    Say(bot, " STOPLOSS Price : " + PlainText(bot.stoplossPrice));
    SetColor(bot, kWhite);
  }
}

double CheckTakeProfitPrice(Bot& bot, const LoopSide& side) {
  // -1 stands for no price, both here and when the history gives none, so callers must test the
  // result before using it as a price.
  if ((bot.*side.takeProfitIds).empty() || !bot.PRICE_CHECK_ON) return -1;
  SetColor(bot, kWhite);
  LogInfo(bot, std::string(" Checking ") + side.priceWord + " order price ... ");
  double checked = CheckedTradeHistoryPrice(bot, side.history);
  if (checked != -1) {
    // Order prices have no more decimals than the tick, so the computed price is brought to the
    // same form before it is compared: 100.12345 at two decimals becomes 100.12.
    checked = RoundDecimals(checked, bot.tickSize_precision);
    LogInfo(bot, std::string(" ") + side.priceLabel + " price checked: " + PlainText(checked) +
                     " | " + side.priceLabel +
                     " price in order: " + PlainText(bot.*side.lastTakeProfitPrice));
  }
  return checked;
}

void ManualPause(Bot& bot) {
  if (bot.PAUSE != 1) return;
  const std::string tildes(54, '~');
  const std::string blanks(23, ' ');
  SetColor(bot, kLightRed);
  Say(bot, tildes);
  SayEmpty(bot);
  Say(bot, blanks + "PAUSE ON" + blanks);
  SayEmpty(bot);
  Say(bot, tildes);
  SetColor(bot, kWhite);
  // The cycle does not end while paused: the status file is kept fresh here,
  // so a paused bot is not taken for a stalled one.
  WriteStatusFile(bot, RunState::kPaused);
  int seconds = 0;
  // This blocks the whole cycle. Settings are read again every second, and the loop ends once that
  // leaves PAUSE at 0.
  do {
    bot.sleeper().SleepMs(1000);
    LoadSettings(bot);
    // PAUSE is tested again because the reload just above may have ended it, and a paused status
    // would then be written too late.
    if (++seconds % kPausedStatusEverySeconds == 0 && bot.PAUSE != 0)
      WriteStatusFile(bot, RunState::kPaused);
  } while (bot.PAUSE != 0);
}

std::optional<DateTime> AutoPauseBandRule(Bot& bot, bool mayPause, void (*cancelEntries)(Bot&)) {
  const DateTime now = NowLocal(bot.clock());
  // An expired pause is ended before the early return below, so it also ends while a new pause is
  // not allowed or AUTO_PAUSE has been switched off.
  if (bot.autoPauseOn == 1 && now > bot.autoPauseUntil) {
    if (bot.CheckBoxAutoPause == 1)
      SendTelegram(bot, " " + NoticeHeader(bot) + ": Autopause ended", bot.CheckBoxAutoPauseSilent);
    bot.autoPauseOn = 0;
  }
  if (!mayPause || bot.AUTO_PAUSE != 1) return std::nullopt;
  // Date-times count in days, so minutes are divided by 1440: a pause of 36 minutes adds 0.025.
  const DateTime until = now + bot.pause_price_percent_time / 1440.0;
  const double change = bot.priceChangePercent;
  // A limit of 0 switches off its end of the band. With limits of -5 and 8, a change of -6 or of 8
  // pauses, and 3 does not.
  if (bot.PAUSE_PRICE_PERCENT == 1 &&
      ((change <= bot.pause_price_percent_low && bot.pause_price_percent_low != 0) ||
       (change >= bot.pause_price_percent_high && bot.pause_price_percent_high != 0))) {
    cancelEntries(bot);
    if (bot.CheckBoxAutoPause == 1)
      SendTelegram(bot,
                   " Price changed on " + PlainText(change) + "%25 , bot " + bot.val_1 + "-" +
                       bot.val_2 + " " + bot.strategy + " paused",
                   bot.CheckBoxAutoPauseSilent);
    // Every hit sets the end anew, so the pause lasts for the full time after the last call that
    // found the change outside the band.
    bot.autoPauseUntil = until;
    bot.autoPauseOn = 1;
  }
  // The end time is returned even when the band was not left, because the caller may have a
  // further rule that pauses until the same moment.
  return until;
}

bool StopWanted(const Bot& bot, double price) {
  // A manual stop and the expired timer work without AUTO_STOP. The price, percent and volume
  // rules below all need it.
  if (bot.STOP == 1) return true;
  if (bot.STOP_BY_TIME == 1 && bot.botTimerExpired && bot.stopTimeDifference > 0) return true;
  if (bot.AUTO_STOP != 1) return false;
  if (bot.STOP_PRICE == 1) {
    // The limits themselves count: a low of 90 stops at 90 or less, and a high of 120 at 120 or
    // more. 0 turns a limit off.
    if (bot.stop_price_low != 0 && bot.stop_price_low >= price) return true;
    if (bot.stop_price_high != 0 && bot.stop_price_high <= price) return true;
  }
  if (bot.STOP_PRICE_PERCENT == 1) {
    if (bot.stop_price_percent_low != 0 && bot.stop_price_percent_low >= bot.priceChangePercent)
      return true;
    if (bot.stop_price_percent_high != 0 && bot.stop_price_percent_high <= bot.priceChangePercent)
      return true;
  }
  if (bot.STOP_VOLUME == 1 && bot.stop_market_volume_val != 0) {
    // STOP_VOLUME_VAL names the asset in which the limit is given: val_1 compares it with
    // quoteVolume, val_2 with volume. Either way a market volume at or below the limit stops the
    // bot.
    if (bot.STOP_VOLUME_VAL == bot.val_1 && bot.stop_market_volume_val >= bot.quoteVolume)
      return true;
    if (bot.STOP_VOLUME_VAL == bot.val_2 && bot.stop_market_volume_val >= bot.volume) return true;
  }
  return false;
}

void BeginStop(Bot& bot, const LoopSide& side) {
  SetColor(bot, kLightRed);
  if (bot.colors.spaces == 1) SayEmpty(bot);
  Border(bot, side);
  Say(bot, " Work procedure Stop Bot");
  // The request pause is switched to its wind-down value before the cancels. The take-profit is
  // not touched here, so a held position can still be sold or bought back by it.
  bot.HTTP_PAUSE = kWindDownHttpPause;
  side.cancelEntries(bot);
}

// Cancels and checks nothing itself, so the caller must first make sure that no position or entry
// is left, as the LONG stop path does.
void EndStop(Bot& bot, const LoopSide& side) {
  const std::string& asset = bot.*side.profitAsset;
  if (bot.CheckBoxStopBot == 1)
    SendTelegram(bot, NoticeHeader(bot) + " stopped", bot.CheckBoxStopBotSilent);
  ClearInfo(bot);
  SetColor(bot, kLightRed);
  Say(bot, " Bot stoped ...");
  SetColor(bot, kLightGreen);
  Say(bot, " Last profit :  " + FixedText(bot.last_profit, 8) + " " + asset);
  Say(bot, " Total profit : " + FixedText(bot.total_profit, 8) + " " + asset);
  SetColor(bot, kLightRed);
  Border(bot, side);
  SetColor(bot, kWhite);
}

// Tells whether the position would make an order the exchange accepts. It changes no order, so it
// can be asked before the take-profit is given up.
bool StopLossTradable(Bot& bot, const LoopSide& side, double held, double price) {
  const bool isLong = std::string(side.direction) == "LONG";
  if (const OrderData* tp = FirstListedRecord(bot, bot.*side.takeProfitIds, side.takeProfitSide)) {
    // What the take-profit has not yet filled is locked in it and missing from the free balance.
    // With 0.01 free and an order of 0.5 filled to 0.2, the position is 0.31.
    const double rest = tp->origQty - tp->executedQty;
    // SHORT holds quote: what its take-profit BUY has still to spend.
    held += isLong ? rest : rest * tp->price;
  }
  // Without this test the SHORT division by the price below could divide by zero.
  if (!(price > 0)) return false;
  // The limits are tested on the quantity in its written form, since that text is what an order
  // carries. At a price of 30, a quantity of 0.31 is worth 9.3 and fails a minNotional of 10.
  const double quantity = ParseDouble(QuantityText(bot, isLong ? held : held / price));
  if (quantity >= bot.minQty && quantity * price >= bot.minNotional) return true;
  // The condition can last for many cycles, so the flag keeps the line from being printed in each
  // of them.
  if (!bot.stopLossTooSmallSaid) {
    SetColor(bot, kLightRed);
    Say(bot, " ! STOPLOSS: the position is below the exchange's smallest order (" +
                 PlainText(bot.minNotional) + " " + bot.val_1 + "); the take-profit stays");
    SetColor(bot, kWhite);
    bot.stopLossTooSmallSaid = true;
  }
  return false;
}

// Returns true only once the order is settled as not filled, and false when it filled. The list
// must hold an id on entry, because its first one is read without a test.
bool TakeProfitCancelledForStopLoss(Bot& bot, const LoopSide& side) {
  std::vector<std::string>& ids = bot.*side.takeProfitIds;
  // This is a copy, not a reference, because the follow-up and the clear below may change the list
  // while the id is still in use.
  const std::string id = ids.front();
  Backoff backoff(bot.sleeper());
  GoneCounter gone;
  // A failed cancel or check says nothing of the order: giving up on it would
  // book the wave while the take-profit may still stand and sell.
  for (;;) {
    Say(bot, " Order canceling ID : " + id);
    const CancelOutcome cancel = OrderCancel(bot, id);
    const OrderCheck check = CheckOrderWatched(bot, id);
    // Either answer is enough to prove a fill: the cancel may report it, or the check that
    // follows. The normal follow-up then handles the filled order, and no stop-loss is placed.
    if (cancel == CancelOutcome::kFilled || (check.result == CheckOutcome::kDone && check.filled)) {
      Say(bot, " ! The take-profit filled before the stop-loss: " + id);
      side.followTakeProfit(bot);
      return false;
    }
    // The loop ends when the check is done without a fill, or when the counter accepts that the
    // order is gone. The counter is also told whether the cancel itself succeeded.
    if (check.result == CheckOutcome::kDone ||
        gone.Count(check, cancel == CancelOutcome::kCancelled))
      break;
    backoff.Failed();
  }
  // The id is dropped only now, so until this point the order stays listed as the take-profit.
  ids.clear();
  return true;
}

void PlaceStopLoss(Bot& bot, const LoopSide& side, const std::string& quantity,
                   const std::string& priceText) {
  const std::string clientId = MakeClientOrderId(bot, side.direction, side.takeProfitSide,
                                                 std::to_string(bot.TimeFirstOrder), "0");
  const PlaceResult r =
      OrderCreate(bot, "LIMIT", side.takeProfitSide, quantity, priceText, "", clientId);
  const bool placed = r.placed();
  if (placed) {
    Say(bot, std::string(" + Order STOPLOSS ") + side.takeProfitSide + " created ID : " + r.id);
    (bot.*side.takeProfitIds).push_back(r.id);
    // Books the profit itself when the order has filled and nothing is left.
    side.followTakeProfit(bot);
  }
  Say(bot, " Load balance ... ");
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });
  // After a refused order the wave may already be over. It is booked here only if no entry and no
  // take-profit is listed and the newly read balance shows nothing held. Otherwise the later
  // cycles carry on with it.
  if (!placed && (bot.*side.entryIds).empty() && (bot.*side.takeProfitIds).empty() &&
      !side.holding(bot)) {
    RepeatUntilOk(bot, [&] { return side.profit(bot); });
    BookProfit(bot);
  }
}

void AccountWaitCheck(Bot& bot, const LoopSide& side) {
  AccountWait& wait = bot.accountWait;
  const bool isLong = std::string(side.direction) == "LONG";
  const std::string& held = bot.*side.heldAsset;
  // Waiting means holding the asset with no take-profit listed and with a history that showed no
  // trades to explain it. All three must be true at once.
  const bool waiting = side.holding(bot) && (bot.*side.takeProfitIds).empty() && wait.historyEmpty;
  if (!waiting) {
    if (wait.told) {
      const std::string line = " Waiting over: the account no longer holds " + held +
                               " outside the wave; the bot trades again";
      Say(bot, line);
      WriteLog(bot, line);
    }
    // The fresh record carries over nothing but historyEmpty, so the waiting time starts from zero
    // when the state comes back.
    wait = AccountWait{wait.historyEmpty};
    return;
  }
  wait.amount = isLong ? bot.val_2_balans : bot.val_1_balans;
  const int64_t now = bot.clock().UtcMillis();
  // A negative time means that the wait has not been timed yet. The notice goes out only after the
  // state has held at every call for kAccountWaitNoticeMs, and then once.
  if (wait.sinceMs < 0) wait.sinceMs = now;
  if (wait.told || now - wait.sinceMs < kAccountWaitNoticeMs) return;
  wait.told = true;
  const std::string amount = PlainText(wait.amount) + " " + held;
  const std::string limit = PlainText(bot.minNotional) + " " + bot.val_1;
  const std::vector<std::string> lines = {
      " ! Waiting: the account holds " + amount + " that no " + (isLong ? "buy" : "sale") +
          " of this wave explains",
      std::string(" ! A ") + side.direction + " bot begins a wave only while it holds less than " +
          limit + (isLong ? " of " + held : "") + ": it places no order until then",
      isLong ? " ! Sell the " + held + " or move it to another account; the bot goes on by itself"
             : " ! Buy " + bot.val_2 + " with the " + held +
                   " or move it to another account; the bot goes on by itself",
  };
  SetColor(bot, kYellow);
  for (const std::string& line : lines) {
    Say(bot, line);
    WriteLog(bot, line);
  }
  SetColor(bot, kWhite);
  if (bot.CheckBoxSendErrors == 1)
    SendTelegram(bot,
                 NoticeHeader(bot) + " : waiting, the account holds " + amount +
                     " outside the wave; " + (isLong ? "sell" : "spend") + " or move it",
                 bot.CheckBoxSendErrorsSilent);
}

namespace {

// The account's order limits as this bot knows them: "100 new orders per 10 s, 200,000 a day".
std::string LimitsText(const Bot& bot) {
  // Without a budget the default limits are used.
  const RateLimits limits = bot.services.budget ? bot.services.budget->Limits() : RateLimits{};
  std::string text;
  for (const WindowLimit& l : limits.orders) {
    if (!text.empty()) text += ", ";
    // For a second limit the comma has already made the text non-empty, so "new orders" appears
    // after the first number only.
    text += GroupedNumber(l.limit) + (text.empty() ? " new orders" : "") +
            (l.windowMs == 86400000 ? std::string(" a day")
                                    : " per " + std::to_string(l.windowMs / 1000) + " s");
  }
  return text;
}

}  // namespace

bool RoutineOrdersRoom(Bot& bot) {
  RequestBudget* budget = bot.services.budget;
  // With no budget to ask, routine orders are not held back.
  if (budget == nullptr) return true;
  // Room for a grid's first orders: a grid larger than a 10-second window
  // could otherwise never start, and Acquire paces the rest one by one.
  const int64_t wait =
      budget->RoutineOrdersWaitMs(bot, std::clamp(bot.OPEN_ORDERS, 1, kRoutineOrdersAhead));
  const int64_t now = ExchangeNowMs(bot);
  if (wait <= 0) {
    bot.routineOrdersHeldUntilMs = 0;
    return true;
  }
  // The line is written at the start of a hold. Later calls move the end forward and stay silent
  // as long as they come before it.
  if (now >= bot.routineOrdersHeldUntilMs) {
    const std::string line = "Request budget: the account's new orders run low; entry orders, " +
                             std::string("trims and reloads wait ") +
                             std::to_string((wait + 999) / 1000) +
                             " s, the take-profit and the stop-loss keep their reserve";
    Say(bot, line);
    WriteLog(bot, line);
  }
  bot.routineOrdersHeldUntilMs = now + wait;
  return false;
}

bool ReloadOnAnyTick(const Bot& bot, double price) {
  if (!(price > 0) || !(bot.tickSize > 0)) return false;
  const int tp = bot.tickSize_precision;
  const bool isShort = bot.strategy == "SHORT";
  // At a price of 100 with a tick of 0.01, a RELOAD_ORDERS of 0.01 gives 100.01, one tick away,
  // which counts as any tick. 0.05 gives 100.05 and does not.
  const double reload = isShort ? RoundDecimals(price - price * bot.RELOAD_ORDERS / 100, tp)
                                : RoundDecimals(price * bot.RELOAD_ORDERS / 100 + price, tp);
  // Half a tick of slack for the rounding of both prices.
  return std::fabs(reload - price) < 1.5 * bot.tickSize;
}

void WarnReloadChurn(Bot& bot, double price) {
  if (!(price > 0) || !(bot.tickSize > 0)) return;
  // The setting is judged once per value. It is remembered before the test, so a value that passes
  // is not tested again at a later price, while a changed value is.
  if (bot.reloadChecked && *bot.reloadChecked == bot.RELOAD_ORDERS) return;
  bot.reloadChecked = bot.RELOAD_ORDERS;
  if (!ReloadOnAnyTick(bot, price)) return;
  const bool isShort = bot.strategy == "SHORT";
  // Two ticks from the price, rounded up to the hundredth of a percent.
  const double least = std::ceil(2 * bot.tickSize / price * 10000) / 100;
  const std::string line =
      " ! RELOAD_ORDERS=" + PlainText(bot.RELOAD_ORDERS) +
      ": the reload price is within one tick " + (isShort ? "below" : "above") +
      " the price, so the whole grid is cancelled and placed " + "again on any price " +
      (isShort ? "fall" : "rise") +
      " (two order requests per entry each time; the exchange allows " + LimitsText(bot) + "). " +
      PlainText(least) + " or more reloads only on a real move";
  SetColor(bot, kYellow);
  Say(bot, line);
  SetColor(bot, kWhite);
  WriteLog(bot, line);
  if (bot.CheckBoxSendErrors == 1)
    SendTelegram(bot,
                 NoticeHeader(bot) + " : RELOAD_ORDERS at " + PlainText(bot.RELOAD_ORDERS) +
                     " re-places the whole grid on any price " + (isShort ? "fall" : "rise"),
                 bot.CheckBoxSendErrorsSilent);
}

// Places nothing itself: the entries are cancelled here, and the work loop creates new ones.
void ReloadGrid(Bot& bot, const LoopSide& side) {
  SetColor(bot, kLightBlue);
  if (bot.colors.spaces == 1) SayEmpty(bot);
  Border(bot, side);
  Say(bot, " Reloading orders");
  side.cancelEntries(bot);
  Border(bot, side);
  SetColor(bot, kWhite);
}

// The list must not be empty, because its first and last entries are read without a test. An entry
// that is not a number makes ParseDouble throw.
double PriceChangeDelta(Bot& bot) {
  const auto& list = bot.price_percent_list;
  double min = ParseDouble(list.front());
  for (const std::string& entry : list) {
    const double v = ParseDouble(entry);
    if (v < min) {
      WriteLog(bot, " min_delta : " + PlainText(min) + " price_percent_list[i]: " + entry);
      min = v;
      WriteLog(bot, " min_delta : " + PlainText(min));
    }
  }
  const double last = ParseDouble(list.back());
  WriteLog(bot, " min_delta : " + PlainText(min) +
                    " price_percent_list[price_percent_list.Count - 1] : " + list.back());
  WriteLog(bot, " price change delta " + PlainText(last - min));
  // The newest sample is measured against the smallest, so the result is never negative: 1, -2 and
  // 1.5 give 3.5, and a newest sample that is itself the smallest gives 0.
  return last - min;
}

double CheckedTradeHistoryPrice(Bot& bot) {
  return CheckedTradeHistoryPrice(bot, GetTradeHistory);
}

double CheckedTradeHistoryPrice(Bot& bot, double (*history)(Bot&)) {
  for (int i = 0; i < kTradeHistoryTries; ++i) {
    const double p = history(bot);
    // Only -2 is worth another try. Any other result, including -1 for no price, goes straight
    // back to the caller.
    if (p != -2) return p;
  }
  LogError(bot, "Trade history found no trade of the wave " + std::to_string(kTradeHistoryTries) +
                    " times: price check skipped");
  // Giving up returns the same -1 as a missing price, so callers have one value to test and never
  // see -2.
  return -1;
}

}  // namespace vantrel
