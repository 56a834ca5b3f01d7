#include "strategy/long_work_loop.h"

#include <cmath>
#include <string>

#include "accounting/profit.h"
#include "accounting/trade_history.h"
#include "config/alerts.h"
#include "config/saved_state.h"
#include "config/settings.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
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

namespace vantrel {

namespace {

using namespace binance_long_strateg;

constexpr int kTradeHistoryTries = 10;

void ResetAtStart(Bot& bot) {
  ResetLoopState(bot);
  bot.lastSellPrice = 0;
  bot.full_grid = GridFill::kNotFull;
  bot.min_price_reached = false;
}

// Fresh start: refused while the account already holds the traded asset.
bool FreshStart(Bot& bot) {
  bot.startTime = NowLocal(bot.clock());
  SaveStartTime(bot);
  Say(bot, " Checking free amount of " + bot.val_2 + " ...");
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });
  if (!HoldingLong(bot)) return true;
  SetColor(bot, kLightRed);
  Say(bot, kDashLine);
  if (bot.CheckBoxStopBot == 1) {
    SendTelegram(bot, NoticeHeader(bot) + " : need to hide " + bot.val_2,
                 bot.CheckBoxSendErrorsSilent);
    SendTelegram(bot, NoticeHeader(bot) + " stopped", bot.CheckBoxStopBotSilent);
  }
  Say(bot, " Need to hide " + bot.val_2);
  Say(bot, " Bot stoped ...");
  Say(bot, kDashLine);
  bot.sleeper().SleepMs(kRefusedStartPauseMs);
  SetColor(bot, kWhite);
  return false;
}

const ResumeSide kLongResume{"SELL", &Bot::val_2_orders, CancelExtraBuyOrders, CheckSellOrders};

void PlaceOrMoveTakeProfit(Bot& bot, double checked) {
  const bool takeProfit = !bot.val_2_orders.empty();
  const bool mismatch = std::fabs(checked - bot.lastSellPrice) > bot.tickSize && checked > 0;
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
  bot.placedProfit = bot.PROFIT;
}

void AutoPause(Bot& bot) {
  const auto until = AutoPauseBandRule(bot, NothingToSellLong(bot), &CancelBuyOrder);
  if (!until) return;
  if (bot.PAUSE_PRICE_PERCENT_DELTA == 1 && !bot.price_percent_list.empty()) {
    const double delta = PriceChangeDelta(bot);
    if (delta >= bot.price_percent_delta && bot.price_percent_delta != 0) {
      CancelBuyOrder(bot);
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

// True when the bot has ended.
bool StopPath(Bot& bot) {
  SetColor(bot, kLightRed);
  if (bot.colors.spaces == 1) SayEmpty(bot);
  Say(bot, kDashLine);
  Say(bot, " Work procedure Stop Bot");
  bot.HTTP_PAUSE = kWindDownHttpPause;
  CancelBuyOrder(bot);
  if (!bot.val_1_orders.empty() || HoldingLong(bot)) {
    SetColor(bot, kWhite);
    return false;
  }
  if (bot.CheckBoxStopBot == 1)
    SendTelegram(bot, NoticeHeader(bot) + " stopped", bot.CheckBoxStopBotSilent);
  ClearInfo(bot);
  SetColor(bot, kLightRed);
  Say(bot, " Bot stoped ...");
  SetColor(bot, kLightGreen);
  Say(bot, " Last profit :  " + FixedText(bot.last_profit, 8) + " " + bot.val_1);
  Say(bot, " Total profit : " + FixedText(bot.total_profit, 8) + " " + bot.val_1);
  SetColor(bot, kLightRed);
  Say(bot, kDashLine);
  SetColor(bot, kWhite);
  return true;
}

void StopLoss(Bot& bot) {
  if (!(bot.STOPLOSS > 0) || bot.val_2_orders.empty() || !bot.val_1_orders.empty() ||
      bot.price * bot.amount + bot.totalinorder < bot.stoplimit)
    return;
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
  Say(bot, " Current BIDS : " + FixedText(bot.bidPrice, bot.tickSize_precision));
  // Below the stop-loss price nothing is sold: the take-profit holds the
  // whole position, so a sale of the free remainder would only be refused.
  if (!(bot.stoplossPrice >= bot.bidPrice)) return;

  Say(bot, " ! WARRNING ! STOPLOSS WORK!");
  const std::string id = bot.val_2_orders.front();
  Backoff backoff(bot.sleeper());
  int failedChecks = 0;
  for (;;) {
    Say(bot, " Order canceling ID : " + id);
    OrderCancel(bot, id);
    const CheckOutcome check = CheckOrder(bot, id);
    if (check == CheckOutcome::kDone) break;
    failedChecks = check == CheckOutcome::kFailed ? failedChecks + 1 : 0;
    if (failedChecks >= 2) break;
    backoff.Failed();
  }
  bot.val_2_orders.clear();
  Say(bot, " Loading balance ... ");
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });

  const std::string quantity = QuantityText(bot, bot.val_2_balans);
  const std::string clientId =
      MakeClientOrderId(bot, "LONG", "SELL", std::to_string(bot.TimeFirstOrder), "0");
  const std::string priceText =
      FixedText(bot.bidPrice - bot.bidPrice * kStopLossSlipPercent / 100, bot.tickSize_precision);
  const PlaceResult r = OrderCreate(bot, "LIMIT", "SELL", quantity, priceText, "", clientId);
  const bool placed = r.placed();
  if (placed) {
    Say(bot, " + Order STOPLOSS SELL created ID : " + r.id);
    bot.val_2_orders.push_back(r.id);
    // Books the profit itself when the sale has filled and nothing is left.
    CheckSellOrders(bot);
  }
  Say(bot, " Load balance ... ");
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });
  if (!placed && bot.val_1_orders.empty() && NothingToSellLong(bot)) {
    RepeatUntilOk(bot, [&] { return GetProfit(bot); });
    BookProfit(bot);
  }
}

}  // namespace

StatisticsSchedule OpenLoop(Bot& bot, void (*resetAtStart)(Bot&), bool logApiHost) {
  LoadSettings(bot);
  LoadAlertSettings(bot);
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
  resetAtStart(bot);
  StatisticsSchedule schedule = StartStatistics(bot);
  RepeatUntilOk(bot, [&] { return GetLimit(bot); });
  LoadSettings(bot);
  LoadAlertSettings(bot);
  CalcAlertWindow(bot);
  bot.placedProfit = bot.PROFIT;
  RepeatUntilOk(bot, [&] { return TradeFee(bot); });
  return schedule;
}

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

void CycleTopChecks(Bot& bot, const std::string& assetBought) {
  if (bot.CLEAR_TOTAL_PROFIT == 1) {
    bot.total_profit = 0;
    bot.CLEAR_TOTAL_PROFIT = 0;
    ClearProfit(bot);
  }
  if (bot.stoplimit != bot.DEPOSIT_LIMIT) bot.stoplimit = bot.DEPOSIT_LIMIT;
  if (bot.deposit_limit_reached && bot.deposit_exhausted && !bot.noDepoNoticeSent &&
      bot.CheckBoxNoDepo == 1) {
    SendTelegram(bot, NoticeHeader(bot) + ": all deposit is in " + assetBought,
                 bot.CheckBoxLowDepositSilent);
    bot.noDepoNoticeSent = true;
  }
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
  do {
    bot.sleeper().SleepMs(1000);
    LoadSettings(bot);
  } while (bot.PAUSE != 0);
}

std::optional<DateTime> AutoPauseBandRule(Bot& bot, bool mayPause, void (*cancelEntries)(Bot&)) {
  const DateTime now = NowLocal(bot.clock());
  if (bot.autoPauseOn == 1 && now > bot.autoPauseUntil) {
    if (bot.CheckBoxAutoPause == 1)
      SendTelegram(bot, " " + NoticeHeader(bot) + ": Autopause ended", bot.CheckBoxAutoPauseSilent);
    bot.autoPauseOn = 0;
  }
  if (!mayPause || bot.AUTO_PAUSE != 1) return std::nullopt;
  const DateTime until = now + bot.pause_price_percent_time / 1440.0;
  const double change = bot.priceChangePercent;
  if (bot.PAUSE_PRICE_PERCENT == 1 &&
      ((change <= bot.pause_price_percent_low && bot.pause_price_percent_low != 0) ||
       (change >= bot.pause_price_percent_high && bot.pause_price_percent_high != 0))) {
    cancelEntries(bot);
    if (bot.CheckBoxAutoPause == 1)
      SendTelegram(bot,
                   " Price changed on " + PlainText(change) + "%25 , bot " + bot.val_1 + "-" +
                       bot.val_2 + " " + bot.strategy + " paused",
                   bot.CheckBoxAutoPauseSilent);
    bot.autoPauseUntil = until;
    bot.autoPauseOn = 1;
  }
  return until;
}

bool StopWanted(const Bot& bot, double price) {
  if (bot.STOP == 1) return true;
  if (bot.STOP_BY_TIME == 1 && bot.botTimerExpired && bot.stopTimeDifference > 0) return true;
  if (bot.AUTO_STOP != 1) return false;
  if (bot.STOP_PRICE == 1) {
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
    if (bot.STOP_VOLUME_VAL == bot.val_1 && bot.stop_market_volume_val >= bot.quoteVolume)
      return true;
    if (bot.STOP_VOLUME_VAL == bot.val_2 && bot.stop_market_volume_val >= bot.volume) return true;
  }
  return false;
}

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
  return last - min;
}

double CheckedTradeHistoryPrice(Bot& bot) {
  return CheckedTradeHistoryPrice(bot, GetTradeHistory);
}

double CheckedTradeHistoryPrice(Bot& bot, double (*history)(Bot&)) {
  for (int i = 0; i < kTradeHistoryTries; ++i) {
    const double p = history(bot);
    if (p != -2) return p;
  }
  LogError(bot, "Trade history found no trade of the wave " + std::to_string(kTradeHistoryTries) +
                    " times: price check skipped");
  return -1;
}

void RunLongWorkLoop(Bot& bot, const LoopHooks& hooks) {
  StatisticsSchedule schedule = OpenLoop(bot, &ResetAtStart, false);
  if (bot.ON_LOAD != 1) {
    if (!FreshStart(bot)) return;
  } else {
    ResumeWave(bot, kLongResume);
  }

  for (;;) {
    if (hooks.endBeforeCycle && hooks.endBeforeCycle()) return;
    CycleWeight(bot);
    LoadSettings(bot);
    LoadAlertSettings(bot);
    CheckOpenGrid(bot);
    CycleTopChecks(bot, bot.val_2);
    if (bot.CheckBoxStatistics == 1) StatisticsNotice(bot, schedule, LongStatistics(bot));
    if (!bot.val_2_orders.empty()) {
      CheckSellOrders(bot);
      if (bot.STOPLOSS > 0) {
        SetColor(bot, kLightRed);
        Say(bot, " STOPLOSS Price : " + PlainText(bot.stoplossPrice));
        SetColor(bot, kWhite);
      }
    }
    RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
    RepeatUntilOk(bot, [&] { return GetBalance(bot); });

    double checked = -1;
    if (!bot.val_2_orders.empty() && bot.PRICE_CHECK_ON) {
      SetColor(bot, kWhite);
      LogInfo(bot, " Checking sell order price ... ");
      checked = CheckedTradeHistoryPrice(bot);
      if (checked != -1) {
        checked = RoundDecimals(checked, bot.tickSize_precision);
        LogInfo(bot, " Sell price checked: " + PlainText(checked) +
                         " | Sell price in order: " + PlainText(bot.lastSellPrice));
      }
    }
    if (bot.lastSellPrice == 0 && bot.PRICE_CHECK_ON && !bot.val_2_orders.empty()) {
      LogError(bot, "Reloading orders because lastSellPrice is missing...");
      RepeatUntilOk(bot, [&] { return LoadOpenOrders(bot, bot.strategy); });
    }
    PlaceOrMoveTakeProfit(bot, checked);
    ManualPause(bot);
    RepeatUntilOk(bot, [&] { return GetPriceChangeStatistics(bot); });
    AutoPause(bot);

    if (NothingToSellLong(bot) && StopWanted(bot, bot.bidPrice) && StopPath(bot)) return;

    if (static_cast<int>(bot.val_1_orders.size()) < bot.OPEN_ORDERS && !HoldingLong(bot) &&
        bot.full_grid == GridFill::kNotFull) {
      if (bot.colors.spaces == 1) SayEmpty(bot);
      if (bot.autoPauseOn != 1) CreateBuyOrder(bot);
    }
    if (!HoldingLong(bot) && (static_cast<int>(bot.val_1_orders.size()) > bot.OPEN_ORDERS ||
                              bot.full_grid == GridFill::kTooBig)) {
      if (bot.colors.spaces == 1) SayEmpty(bot);
      CancelExtraBuyOrders(bot, bot.OPEN_ORDERS);
    }
    if (!bot.val_1_orders.empty() && NothingToSellLong(bot)) CheckReloadPrice(bot);
    if (!bot.val_1_orders.empty() && NothingToSellLong(bot) && bot.bidPrice >= bot.price_reload) {
      SetColor(bot, kLightBlue);
      if (bot.colors.spaces == 1) SayEmpty(bot);
      Say(bot, kDashLine);
      Say(bot, " Reloading orders");
      CancelBuyOrder(bot);
      Say(bot, kDashLine);
      SetColor(bot, kWhite);
    }
    ShowStatus(bot, LongDashboard(bot));
    StopLoss(bot);
  }
}

}  // namespace vantrel
