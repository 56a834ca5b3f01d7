/*
 * Draws the console dashboard and builds the Telegram statistics from values already in the Bot,
 * without asking the exchange. The LongDashboard, ShortDashboard, LongStatistics and
 * ShortStatistics functions pick a direction's price, asset and orders, so ShowStatus and
 * StatisticsNotice need no direction logic. Drawing also has an effect: ShowStatus runs BotTimer,
 * which updates the working time and the timer's expiry. The rhythm of the notices lives partly in
 * StatisticsSchedule and partly in bot.statisticsSent, so the caller must keep one schedule for
 * the whole run.
 */
#include "strategy/status_display.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

// The parentheses matter: with braces this would be a string of two characters instead of 54
// dashes.
const std::string kBorder(54, '-');

std::string TwoDigits(int v) {
  // Gives 7 as "07" and leaves longer numbers whole; snprintf cuts at the buffer's end instead of
  // writing past it.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string DateTimeText(DateTime t) {
  // Day before month: the 5th of March starts with 05/03/.
  const DateTimeParts p = DecodeDateTime(t);
  return TwoDigits(p.day) + "/" + TwoDigits(p.month) + "/" + std::to_string(p.year) + " " +
         TwoDigits(p.hour) + ":" + TwoDigits(p.minute) + ":" + TwoDigits(p.second);
}

std::string TimeText(DateTime t) {
  const DateTimeParts p = DecodeDateTime(t);
  return TwoDigits(p.hour) + ":" + TwoDigits(p.minute) + ":" + TwoDigits(p.second);
}

// A volume above 1 is shown with at most 2 decimals.
std::string VolumeText(double v) {
  // A small volume such as 0.004 keeps its digits, since two decimals would show it as 0.
  return PlainText(v > 1 ? RoundDecimals(v, 2) : v);
}

void BandRow(Bot& bot) {
  const auto& c = bot.colors;
  // A bound of 0 counts as not set and drops out of both label and values. With low 0, high 5 and
  // a change of 2.3 the row reads "Price change curr/high : 2.3/5%".
  const double low = bot.stop_price_percent_low, high = bot.stop_price_percent_high;
  WriteInColor(bot, c.price_change_text, 0,
               std::string(" Price change ") + (low != 0 ? "low/" : "") + "curr" +
                   (high != 0 ? "/high" : "") + " : ");
  if (low != 0)
    WriteInColor(bot, c.price_change_low_value, c.price_change_low_background,
                 PlainText(low) + "/");
  WriteInColor(bot, c.price_change_curr_value, c.price_change_curr_background,
               PlainText(bot.priceChangePercent));
  if (high != 0)
    WriteInColor(bot, c.price_change_high_value, c.price_change_high_background,
                 "/" + PlainText(high));
  WritelnInColor(bot, c.price_change_text, 0, "%");
}

// The volume passed in must be counted in the named asset, so that the stop value and the current
// one compare in the same unit.
void VolumeRow(Bot& bot, double volume, const std::string& asset) {
  const auto& c = bot.colors;
  WriteInColor(bot, c.stop_volume_text, 0, " Market volume stop/curr : ");
  WriteInColor(bot, c.stop_volume_curr_value, c.stop_volume_curr_background,
               VolumeText(bot.stop_market_volume_val));
  WriteInColor(bot, c.stop_volume_text, 0, "/");
  WriteInColor(bot, c.stop_volume_curr_value, c.stop_volume_curr_background, VolumeText(volume));
  WritelnInColor(bot, c.stop_volume_text, 0, " " + asset);
}

}  // namespace

// A DateTime span is a number of days: 1.5 becomes 129600000 ms, which is 1 day and 43200 s, shown
// as "1 days 12 hrs 0 min 0 sec".
std::string SpanText(DateTime span) {
  // Rounded, not truncated, because a fraction of a day is rarely exact in a double; an hour could
  // otherwise come out as 59 min 59 sec.
  const int64_t ms = static_cast<int64_t>(std::llround(span * kMsPerDay));
  const int64_t days = ms / 86400000;
  // Evaluated left to right: first what is left after whole days, then milliseconds to seconds,
  // with the fraction dropped.
  const int64_t rest = ms % 86400000 / 1000;
  return std::to_string(days) + " days " + std::to_string(rest / 3600) + " hrs " +
         std::to_string(rest / 60 % 60) + " min " + std::to_string(rest % 60) + " sec";
}

void BotTimer(Bot& bot) {
  const auto& c = bot.colors;
  const DateTime now = NowLocal(bot.clock());
  bot.systemTime = now;
  // Worked out even when its row is hidden, since the expiry test below and the statistics notice
  // read it. A resumed bot gets startTime from the save, so the time it was down counts as well.
  bot.botWorkingTime = now - bot.startTime;
  if (bot.CheckBoxShowBotWorkingTime != 0) {
    WriteInColor(bot, c.bot_time_text, 0, " Bot working time : ");
    WritelnInColor(bot, c.bot_time_value, c.bot_time_background, SpanText(bot.botWorkingTime));
  }
  if (bot.CheckBoxShowBotSystemTime != 0) {
    WriteInColor(bot, c.system_time_text, 0, " System time : ");
    WritelnInColor(bot, c.system_time_value, c.system_time_background, TimeText(now));
  }
  // Clearing the flag here lets an operator withdraw an expiry by switching the timer off before
  // the bot has acted on it.
  if (bot.STOP_BY_TIME != 1 || bot.stopTimeDifference <= 0) {
    bot.botTimerExpired = false;
    bot.console().SetTextColor(kWhite);
    return;
  }
  LogInfo(bot, " Timedifference : " + PlainText(bot.botWorkingTime));
  WriteInColor(bot, c.bot_time_text, 0, " Bot timer is for : ");
  WritelnInColor(bot, c.bot_time_value, c.bot_time_background, SpanText(bot.stopTimeDifference));
  LogInfo(bot, " stopTimeDifference: " + PlainText(bot.stopTimeDifference));
  // Both values are in days: a limit of 0.5 is 12 hours. This just raises the flag; the work loop
  // ends the bot at its own stop test, which for SHORT waits until the bot is flat.
  if (bot.botWorkingTime > bot.stopTimeDifference) {
    bot.botTimerExpired = true;
    WritelnInColor(bot, kRed, kBlack,
                   " Bot`s timer has expired. Bot will stop at the end of the loop.");
  } else {
    WriteInColor(bot, c.bot_time_text, 0, " Time left :        ");
    WritelnInColor(bot, c.bot_time_value, c.bot_time_background,
                   SpanText(bot.stopTimeDifference - bot.botWorkingTime));
    // A timer made longer after it expired takes the expiry back.
    bot.botTimerExpired = false;
  }
  bot.console().SetTextColor(kWhite);
}

DashboardSide LongDashboard(const Bot& bot) {
  DashboardSide side;
  side.priceLabel = " Market price Bids : ";
  side.price = bot.bidPrice;
  side.asset = bot.val_1;
  // Tells whether the rest of the limit is too small for another order, allowing one step for
  // rounding. With stoplimit 100, price 2, stepSize 0.1 and minNotional 5, a totalinorder of 95
  // leaves 5 / 2 - 0.1 = 2.4, worth 4.8, so the deposit is all in; 94 leaves 2.9, worth 5.8, and
  // is not. The price test guards the division.
  side.depositAllInOrders =
      bot.price != 0 && bot.autoPauseOn == 0 &&
      (RoundDecimals((bot.stoplimit - bot.totalinorder) / bot.price, bot.stepSize_precision) -
       bot.stepSize) *
              bot.price <
          bot.minNotional;
  if (bot.template_grid == 1) {
    // Captures nothing: the row takes its values from the Bot handed over when it is drawn.
    side.extraRow = [](Bot& b) {
      WriteInColor(b, b.colors.estimated_profit_text, 0, " Estimated profit: ");
      WritelnInColor(b, b.colors.estimated_profit_value, b.colors.estimated_profit_background,
                     PlainText(b.estimated_profit) + " %");
    };
  }
  return side;
}

// Unlike LONG: from the best ask, in the base asset, with the auto-sale row.
DashboardSide ShortDashboard(const Bot& bot, double exitPrice) {
  DashboardSide side;
  side.priceLabel = " Market price Asks : ";
  side.price = bot.askPrice;
  side.asset = bot.val_2;
  // The commission is a percentage, so 0.1 becomes 0.001.
  const double m = bot.makerCommission * 0.01;
  // The limit is in the base asset here, so minNotional is divided by the price and raised by
  // profit and commission. With m 0.001, PROFIT 1, minNotional 5 and price 100 the floor is about
  // 0.0506: a rest of 0.05 counts as all in, although it is worth 5. The zero test on price keeps
  // the division valid.
  side.depositAllInOrders =
      bot.price != 0 && bot.autoPauseOn == 0 &&
      bot.stoplimit - bot.totalinorder <
          (1 + m) * (1 + bot.PROFIT * 0.01) * bot.minNotional / ((1 - m) * bot.price);
  if (bot.AUTO_SELL == 1 && bot.auto_sell_price > 0) {
    // exitPrice is captured by value because the row is drawn after this function has returned; a
    // reference to the parameter would dangle.
    side.extraRow = [exitPrice](Bot& b) {
      WriteInColor(b, b.colors.exit_price_text, 0, " Average auto sell price :   ");
      WritelnInColor(b, b.colors.exit_price_value, b.colors.exit_price_background,
                     FixedText(exitPrice, b.tickSize_precision));
    };
  }
  return side;
}

void ShowStatus(Bot& bot, const DashboardSide& side) {
  const auto& c = bot.colors;
  const int prices = bot.tickSize_precision;
  if (c.spaces == 1) bot.console().Write("\n");
  if (c.show_border == 1) WritelnInColor(bot, kWhite, kBlack, kBorder);
  if (bot.autoPauseOn == 1)
    WritelnInColor(bot, kLightRed, kBlack, " AUTO PAUSE until " + DateTimeText(bot.autoPauseUntil));
  // Called whatever rows are switched on, because the timer's state must be refreshed every cycle.
  BotTimer(bot);
  LogInfo(bot, "Weight of requests per minute: " + PlainText(bot.weightPerMinute));
  LogInfo(bot, " API cluster : " + std::to_string(bot.apiClusterNo));

  WriteInColor(bot, c.market_price_text, 0, side.priceLabel);
  WritelnInColor(bot, c.market_price_value, c.market_price_background,
                 FixedText(side.price, prices));
  WriteInColor(bot, c.reload_price_text, 0, " Price reload :      ");
  WritelnInColor(bot, c.reload_price_value, c.reload_price_background,
                 FixedText(bot.price_reload, prices));
  if (side.extraRow) side.extraRow(bot);

  // AUTO_STOP is the master switch: without it no stop bound is shown, whatever the single
  // switches say. A bound of 0 is not set and gets no row.
  const bool autoStop = bot.AUTO_STOP == 1;
  if (autoStop && bot.STOP_PRICE == 1 && bot.stop_price_low != 0) {
    WriteInColor(bot, c.stop_price_low_text, 0, " Stop price low :    ");
    WritelnInColor(bot, c.stop_price_low_value, c.stop_price_low_background,
                   FixedText(bot.stop_price_low, prices));
  }
  if (autoStop && bot.STOP_PRICE == 1 && bot.stop_price_high != 0) {
    WriteInColor(bot, c.stop_price_high_text, 0, " Stop price high :   ");
    WritelnInColor(bot, c.stop_price_high_value, c.stop_price_high_background,
                   FixedText(bot.stop_price_high, prices));
  }
  if (autoStop && bot.STOP_PRICE_PERCENT == 1 &&
      (bot.stop_price_percent_low != 0 || bot.stop_price_percent_high != 0))
    BandRow(bot);
  if (autoStop && bot.STOP_VOLUME == 1 && bot.stop_market_volume_val != 0) {
    // val_1 is the quote asset and val_2 the base, so each is paired with the volume counted in
    // it. A STOP_VOLUME_VAL that names neither draws no row.
    if (bot.STOP_VOLUME_VAL == bot.val_1) VolumeRow(bot, bot.quoteVolume, bot.val_1);
    if (bot.STOP_VOLUME_VAL == bot.val_2) VolumeRow(bot, bot.volume, bot.val_2);
  }

  WriteInColor(bot, c.balance_text, 0, " Your balance ");
  WriteInColor(bot, c.balance_val_1_value, c.balance_val_1_background,
               bot.val_1 + " : " + FixedText(bot.val_1_balans, 8) + " ");
  WritelnInColor(bot, c.balance_val_2_value, c.balance_val_2_background,
                 bot.val_2 + " : " + FixedText(bot.val_2_balans, 8));
  WriteInColor(bot, c.profit_text, 0, " Last profit : ");
  WritelnInColor(bot, c.profit_value, c.profit_background,
                 FixedText(bot.last_profit, 8) + " " + side.asset);
  WriteInColor(bot, c.profit_text, 0, " Total profit : ");
  WritelnInColor(bot, c.profit_value, c.profit_background,
                 FixedText(bot.total_profit, 8) + " " + side.asset);
  // Buy and Sell follow the id lists, not the roles: in a SHORT bot the Buy count is the
  // take-profit and the Sell count the entries.
  WriteInColor(bot, c.order_text, 0, " Your open order Buy : ");
  WritelnInColor(bot, c.order_value, c.order_background, std::to_string(bot.val_1_orders.size()));
  WriteInColor(bot, c.order_text, 0, " Your open order Sell : ");
  WritelnInColor(bot, c.order_value, c.order_background, std::to_string(bot.val_2_orders.size()));

  WriteInColor(bot, c.limit_text, 0, " Limit not more than : ");
  WriteInColor(bot, c.limit_value, c.limit_background, PlainText(bot.stoplimit) + " " + side.asset);
  // The limit was written without a line end, so this warning joins its line; the newline below
  // closes it in either case. The totals row works in the same way.
  if (bot.deposit_limit_reached && bot.deposit_exhausted)
    WriteInColor(bot, c.limit_warning, c.limit_warning_background,
                 " You have reached the deposit limit!");
  bot.console().Write("\n");
  WriteInColor(bot, c.totalinorder_text, 0, " Total in orders : ");
  WriteInColor(bot, c.totalinorder_value, c.totalinorder_background,
               PlainText(bot.totalinorder) + " " + side.asset);
  if (side.depositAllInOrders)
    WriteInColor(bot, c.totalinorder_warning, c.totalinorder_warning_background,
                 " (The entire deposit is in orders)");
  bot.console().Write("\n");
  if (c.show_border == 1) WritelnInColor(bot, kWhite, kBlack, kBorder);
}

StatisticsSchedule StartStatistics(const Bot& bot) {
  StatisticsSchedule s;
  // Counting from the present hour makes the first interval a whole one: a start at 10 with
  // alertTime 2 is due at 12, unless the alert window was closed in between.
  s.lastHour = DecodeDateTime(NowLocal(bot.clock())).hour;
  return s;
}

StatisticsSide LongStatistics(const Bot& bot) {
  StatisticsSide side;
  side.price = bot.bidPrice;
  // Points into the Bot instead of copying, so the Bot must outlive the result. Price and count
  // are snapshots, which is why the loop needs a new one for each call.
  side.takeProfitOrders = &bot.val2_orderDataArray;
  side.takeProfitCount = bot.val_2_orders.size();
  side.asset = bot.val_1;
  return side;
}

StatisticsSide ShortStatistics(const Bot& bot) {
  StatisticsSide side;
  side.price = bot.askPrice;
  // The records and the id list behind takeProfitCount are separate containers, so
  // StatisticsNotice tests both before it reads the last record.
  side.takeProfitOrders = &bot.val1_orderDataArray;
  side.takeProfitCount = bot.val_1_orders.size();
  side.asset = bot.val_2;
  return side;
}

bool StatisticsNotice(Bot& bot, StatisticsSchedule& schedule, const StatisticsSide& side) {
  if (!InAlertWindow(bot)) {
    // Outside the window a notice is marked as owed, even if no interval has run out, so the first
    // call inside the window sends one at once.
    schedule.statisticsPending = true;
    return false;
  }
  const int h = DecodeDateTime(NowLocal(bot.clock())).hour;
  // After a send the flag blocks another in the same hour; a new hour lifts it, and the interval
  // rules below apply again.
  if (h != schedule.lastHour && bot.statisticsSent) bot.statisticsSent = false;
  const int every = bot.alertTime;
  bool due = schedule.statisticsPending;
  if (!bot.statisticsSent) {
    if (every <= 0) {
      // Every new hour, midnight included (the hour difference turns negative there).
      due = true;
    } else if (schedule.lastHour + every < 24) {
      // With lastHour 10 and an interval of 4 this holds from 14 on, so a cycle that misses the
      // exact hour still sends later that day.
      due = due || h - schedule.lastHour >= every;
    } else {
      // The target lies past midnight: lastHour 22 and an interval of 4 give 22 + 4 - 24 = 2. It
      // must be equality, since with "at least" hour 23 would already pass.
      due = due || h == schedule.lastHour + every - 24;
    }
  }
  if (!due) return false;

  const int prices = bot.tickSize_precision;
  // The text is already URL-encoded: %23 is "#" and %0A a line break. Anything added here must be
  // encoded in the same way.
  std::string text = "Bot %23" + bot.val_1 + "-" + bot.val_2 + " " + bot.strategy + "%0A%0A";
  if (bot.CheckBoxShowBotWorkingTimeTG == 1)
    text += " Bot working time : " + SpanText(bot.botWorkingTime) + "%0A";
  if (bot.CheckBoxShowCurrentPriceTG == 1)
    text += " Current price : " + FixedText(side.price, prices) + "%0A";
  if (bot.CheckBoxShowOrderPriceTG == 1 && side.takeProfitCount > 0 && side.takeProfitOrders &&
      !side.takeProfitOrders->empty())
    // The last record is the live take-profit: a re-placement appends one.
    text += " Order price : " + FixedText(side.takeProfitOrders->back().price, prices) + "%0A";
  if (bot.CheckBoxShowBalance == 1)
    text += " Your balance : " + FixedText(bot.val_1_balans, 8) + " " + bot.val_1 + "  |  " +
            FixedText(bot.val_2_balans, 8) + " " + bot.val_2 + "%0A";
  if (bot.CheckBoxOpenOrders == 1)
    text += " Your open order Buy : " + std::to_string(bot.val_1_orders.size()) + "%0A" +
            " Your open order Sell : " + std::to_string(bot.val_2_orders.size()) + "%0A";
  if (bot.CheckBoxDepositLimit == 1)
    text += " Limit not more than : " + PlainText(bot.stoplimit) + " " + side.asset + "%0A";
  if (bot.CheckBoxTotalInOrders == 1)
    text += " Total in orders : " + PlainText(bot.totalinorder) + " " + side.asset + "%0A";
  // The two profit lines depend on no checkbox, so a notice has content even with every optional
  // line off.
  text += " Last profit : " + FixedText(bot.last_profit, 8) + " " + side.asset + "%0A";
  text += " <b>TOTAL PROFIT : " + FixedText(bot.total_profit, 8) + " " + side.asset + "</b>";

  SendTelegram(bot, text, bot.CheckBoxSendStatisticsSilent);
  // These three must change together: statisticsPending left true would make the next cycle send
  // again, and an old lastHour would shift the next interval.
  bot.statisticsSent = true;
  schedule.lastHour = h;
  schedule.statisticsPending = false;
  return true;
}

}  // namespace vantrel
