/*
 * Checks the texts a bot shows on its console and sends as statistics notices. No work loop runs
 * here: each test fills Bot fields by hand, calls the display function under test and reads the
 * fake console's lines or the recorded HTTP requests. Times and spans are fractions of a day on a
 * virtual clock, which the tests set and advance themselves. The notice tests also carry a
 * schedule from StartStatistics through repeated StatisticsNotice calls, since it decides when the
 * next one is due.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"
#include "strategy/status_display.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::TestRig;

// One hour in days, the unit of startTime, botWorkingTime and stopTimeDifference.
constexpr double kHour = 1.0 / 24;

// Compares the whole line, so the padding spaces inside a row count too.
bool HasLine(const TestRig& rig, const std::string& line) {
  for (const auto& l : rig.console.Lines())
    if (l == line) return true;
  return false;
}

TEST(SpanText, DaysAndTimeOfDay) {
  // The fraction is 18187 s of 86400; a result cut off slightly low would show 6 sec.
  EXPECT_EQ(SpanText(2 + (5 * 3600 + 3 * 60 + 7) / 86400.0), "2 days 5 hrs 3 min 7 sec");
  EXPECT_EQ(SpanText(0), "0 days 0 hrs 0 min 0 sec");
  EXPECT_EQ(SpanText(0.5 * kHour), "0 days 0 hrs 30 min 0 sec");
}

struct TimerCase {
  double workedHours;
  bool expired;
  const char* line;
};

// Both cases use a timer of 1.5 hours: 2 hours of work are past it, 1 hour leaves 30 minutes.
TEST(BotTimer, ExpiresOnceTheWorkingTimePassesTheTimer) {
  const TimerCase cases[] = {
      {2, true, " Bot`s timer has expired. Bot will stop at the end of the loop."},
      {1, false, " Time left :        0 days 0 hrs 30 min 0 sec"},
  };
  for (const TimerCase& c : cases) {
    TestRig rig;
    rig.clock.SetLocal(2026, 12, 13, 12, 0);
    rig.bot.startTime = NowLocal(rig.clock) - c.workedHours * kHour;
    rig.bot.STOP_BY_TIME = 1;
    rig.bot.stopTimeDifference = 1.5 * kHour;
    // A colour other than 4, so that the check for red below proves the expired line does not use
    // the usual value colour.
    rig.bot.colors.bot_time_value = 11;
    BotTimer(rig.bot);
    EXPECT_EQ(rig.bot.botTimerExpired, c.expired) << c.workedHours;
    EXPECT_TRUE(HasLine(rig, c.line)) << rig.console.Text();
    EXPECT_TRUE(HasLine(rig, " Bot timer is for : 0 days 1 hrs 30 min 0 sec"));
    if (c.expired) {
      bool red = false;
      // Lines() holds text only; the colours are found in the printed pieces.
      for (const auto& p : rig.console.pieces)
        if (p.text.find("has expired") != std::string::npos) red = p.textColor == 4;
      EXPECT_TRUE(red);
    }
  }
}

TEST(BotTimer, OffOrZeroLengthTimerNeverExpires) {
  TestRig rig;
  rig.bot.startTime = NowLocal(rig.clock) - 10;
  // Set beforehand, so that the call has to clear the flag and not merely leave it alone.
  rig.bot.botTimerExpired = true;
  rig.bot.STOP_BY_TIME = 1;
  rig.bot.stopTimeDifference = 0;
  BotTimer(rig.bot);
  EXPECT_FALSE(rig.bot.botTimerExpired);
  // Ten days of work are well past the one-day timer, so only the switch at 2 keeps it from
  // expiring.
  rig.bot.STOP_BY_TIME = 2;
  rig.bot.stopTimeDifference = 1;
  rig.bot.botTimerExpired = true;
  BotTimer(rig.bot);
  EXPECT_FALSE(rig.bot.botTimerExpired);
  // Neither call printed a timer row.
  EXPECT_EQ(rig.console.Text().find("timer"), std::string::npos);
}

// A bot in the middle of a LONG wave with the optional rows off. 500 - 200 leaves 300 USDT of
// room, far above the 5 of minNotional, so no note on the deposit appears until a test changes
// these fields.
struct DashboardFixture {
  TestRig rig;
  DashboardFixture() {
    Bot& b = rig.bot;
    b.tickSize_precision = 2;
    b.stepSize = 0.001;
    b.stepSize_precision = 3;
    b.minNotional = 5;
    b.bidPrice = 100.5;
    b.price_reload = 102;
    b.val_1_balans = 12.5;
    b.val_2_balans = 0.25;
    b.last_profit = 0.1;
    b.total_profit = 1.25;
    b.stoplimit = 500;
    b.totalinorder = 200;
    b.price = 98;
    b.val_1_orders = {"a", "b"};
    b.colors.market_price_value = 14;
    b.colors.market_price_background = 1;
    b.startTime = NowLocal(rig.clock);
  }
  void Show() { ShowStatus(rig.bot, LongDashboard(rig.bot)); }
};

TEST(ShowStatus, RowsAndNumberTexts) {
  DashboardFixture f;
  f.Show();
  const std::vector<std::string> expected = {
      " Market price Bids : 100.50",
      " Price reload :      102.00",
      " Your balance USDT : 12.50000000 BTC : 0.25000000",
      " Last profit : 0.10000000 USDT",
      " Total profit : 1.25000000 USDT",
      " Your open order Buy : 2",
      " Your open order Sell : 0",
      " Limit not more than : 500 USDT",
      " Total in orders : 200 USDT",
  };
  // No border, no blank line, timer lines off: the block is exactly these rows.
  EXPECT_EQ(f.rig.console.Lines(), expected);
  // The price is printed as a piece of its own, which lets it have its own colours within the row.
  for (const auto& p : f.rig.console.pieces)
    if (p.text == "100.50") {
      EXPECT_EQ(p.textColor, 14);
      EXPECT_EQ(p.background, 1);
    }
  // The colours are put back to 15 on 0 afterwards, so later output does not inherit those of the
  // price.
  EXPECT_EQ(f.rig.console.textColor(), 15);
  EXPECT_EQ(f.rig.console.background(), 0);
}

TEST(ShowStatus, ConditionalRows) {
  DashboardFixture f;
  Bot& b = f.rig.bot;
  b.colors.show_border = 1;
  b.template_grid = 1;
  b.estimated_profit = 1.5;
  b.AUTO_STOP = 1;
  b.STOP_PRICE_PERCENT = 1;
  b.stop_price_percent_high = 8;
  b.priceChangePercent = 2.31;
  b.STOP_VOLUME = 1;
  b.STOP_VOLUME_VAL = "USDT";
  b.stop_market_volume_val = 1000;
  b.quoteVolume = 123456.789;
  // Two separate notes: one flag's text ends the limit row, the other's the row of the total.
  b.deposit_limit_reached = b.deposit_exhausted = true;
  b.totalinorder = 498;  // 2 USDT of room: less than one order
  f.Show();
  const auto lines = f.rig.console.Lines();
  EXPECT_EQ(lines.front(), std::string(54, '-'));
  EXPECT_EQ(lines.back(), std::string(54, '-'));
  EXPECT_TRUE(HasLine(f.rig, " Estimated profit: 1.5 %"));
  // Percentages print without trailing zeros, while the current volume is rounded to two decimals:
  // 123456.789 gives 123456.79.
  EXPECT_TRUE(HasLine(f.rig, " Price change curr/high : 2.31/8%"));
  EXPECT_TRUE(HasLine(f.rig, " Market volume stop/curr : 1000/123456.79 USDT"));
  EXPECT_TRUE(
      HasLine(f.rig, " Limit not more than : 500 USDT You have reached the deposit limit!"));
  EXPECT_TRUE(HasLine(f.rig, " Total in orders : 498 USDT (The entire deposit is in orders)"));
}

// A day of cycles every 10 minutes from `from`; the local hours at which
// the statistics notice went out.
std::vector<int> SendHours(TestRig& rig, int alertTime, int fromHour, int fromMinute, int cycles) {
  rig.bot.alertTime = alertTime;
  rig.bot.CheckBoxStatistics = 1;
  // Tests that need a window set alertTimeStart and alertTimeStop before they call this helper.
  CalcAlertWindow(rig.bot);
  rig.http.fallback = [](const HttpRequest&) { return HttpResponse{200, "{}", {}, "", false}; };
  // The clock has to be set before StartStatistics, because the first due hour is counted from the
  // hour of the start.
  rig.clock.SetLocal(2026, 12, 13, fromHour, fromMinute);
  StatisticsSchedule schedule = StartStatistics(rig.bot);
  std::vector<int> hours;
  for (int i = 0; i < cycles; ++i) {
    // A true result means a notice went out in this cycle; its hour is noted before the clock
    // moves on.
    if (StatisticsNotice(rig.bot, schedule, LongStatistics(rig.bot)))
      hours.push_back(DecodeDateTime(NowLocal(rig.clock)).hour);
    rig.clock.Advance(10 * 60 * 1000);
  }
  return hours;
}

TEST(StatisticsNotice, EveryFourHoursFromTheStartHourAndAcrossMidnight) {
  TestRig rig;
  // The start hour is 9, not 9:40, so the first notice is due at 13:00. The 132 cycles end at 7:30
  // the next morning, before another would be due at 9.
  EXPECT_EQ(SendHours(rig, 4, 9, 40, 6 * 22), (std::vector<int>{13, 17, 21, 1, 5}));
  // Each went out in the first cycle of its hour.
  EXPECT_EQ(rig.http.requests.size(), 5u);
}

TEST(StatisticsNotice, AlertTimeZeroSendsAtOnceThenEveryNewHourPastMidnight) {
  TestRig rig;
  // The first goes out at 22:30 itself, the others on the full hour; the last cycle is at 2:20.
  EXPECT_EQ(SendHours(rig, 0, 22, 30, 6 * 4), (std::vector<int>{22, 23, 0, 1, 2}));
}

TEST(StatisticsNotice, HeldBackOutsideTheWindowThenSentAtItsStart) {
  TestRig rig;
  rig.bot.alertTimeStart = 8;
  rig.bot.alertTimeStop = 20;
  // The notice due at 21 falls outside the window and waits for 8:00. One is sent then, not one
  // for each of the hours 21, 1 and 5 that passed.
  EXPECT_EQ(SendHours(rig, 4, 9, 40, 6 * 24), (std::vector<int>{13, 17, 8}));
}

TEST(StatisticsNotice, TextAndSilentFlag) {
  TestRig rig;
  Bot& b = rig.bot;
  b.CheckBoxShowBotWorkingTimeTG = b.CheckBoxShowCurrentPriceTG = b.CheckBoxShowOrderPriceTG = 1;
  b.CheckBoxShowBalance = b.CheckBoxOpenOrders = b.CheckBoxDepositLimit = 1;
  b.CheckBoxTotalInOrders = 1;
  b.CheckBoxSendStatisticsSilent = 1;
  // At 0 the first call sends at once, so the clock need not be moved.
  b.alertTime = 0;
  // One decimal for prices: 100 becomes 100.0 and 105.26 becomes 105.3.
  b.tickSize_precision = 1;
  b.bidPrice = 100;
  b.botWorkingTime = 1 + kHour;
  b.val2_orderDataArray.resize(1);
  b.val2_orderDataArray[0].price = 105.26;
  b.val_2_orders = {"tp"};
  b.val_1_balans = 1;
  b.val_2_balans = 0.5;
  b.stoplimit = 500;
  b.totalinorder = 120.5;
  b.last_profit = 0.5;
  b.total_profit = 2;
  rig.http.fallback = [](const HttpRequest&) { return HttpResponse{200, "{}", {}, "", false}; };
  StatisticsSchedule schedule = StartStatistics(b);
  ASSERT_TRUE(StatisticsNotice(b, schedule, LongStatistics(b)));
  ASSERT_EQ(rig.http.requests.size(), 1u);
  // The rows in their fixed order, with the amounts of both currencies at eight decimals and only
  // the total profit in bold.
  const std::string text =
      "Bot %23USDT-BTC LONG%0A%0A Bot working time : 1 days 1 hrs 0 min 0 sec%0A"
      " Current price : 100.0%0A Order price : 105.3%0A"
      " Your balance : 1.00000000 USDT  |  0.50000000 BTC%0A"
      " Your open order Buy : 0%0A Your open order Sell : 1%0A"
      " Limit not more than : 500 USDT%0A Total in orders : 120.5 USDT%0A"
      " Last profit : 0.50000000 USDT%0A <b>TOTAL PROFIT : 2.00000000 USDT</b>";
  const std::string& url = rig.http.requests[0].url;
  EXPECT_NE(url.find("&disable_notification=true&"), std::string::npos);
  EXPECT_NE(url.find("&text=" + UrlEncode(text)), std::string::npos) << url;
  // Once sent, not again within the same hour.
  EXPECT_FALSE(StatisticsNotice(b, schedule, LongStatistics(b)));
}

// An outside cancel or a forced re-placement leaves the dead take-profit's
// record first: the notice shows the live one, the last.
TEST(StatisticsNotice, OrderPriceOfTheLiveTakeProfit) {
  TestRig rig;
  Bot& b = rig.bot;
  b.CheckBoxShowOrderPriceTG = 1;
  b.alertTime = 0;
  b.tickSize_precision = 2;
  b.val2_orderDataArray.resize(2);
  b.val2_orderDataArray[0].price = 103;
  b.val2_orderDataArray[1].price = 105.26;
  // One live order against two records: the record count alone does not tell which price is
  // current.
  b.val_2_orders = {"tp"};
  rig.http.fallback = [](const HttpRequest&) { return HttpResponse{200, "{}", {}, "", false}; };
  StatisticsSchedule schedule = StartStatistics(b);
  ASSERT_TRUE(StatisticsNotice(b, schedule, LongStatistics(b)));
  ASSERT_EQ(rig.http.requests.size(), 1u);
  const std::string& url = rig.http.requests[0].url;
  EXPECT_NE(url.find(UrlEncode(" Order price : 105.26%0A")), std::string::npos) << url;
  // 103.00 is how the dead record's price would read at two decimals.
  EXPECT_EQ(url.find("103.00"), std::string::npos) << url;
}

}  // namespace
}  // namespace vantrel
