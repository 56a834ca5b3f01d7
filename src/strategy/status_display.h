// The status block printed once per cycle, the bot timer inside it, and the
// periodic statistics notice. Read-only views of the Bot, except that the
// bot timer decides botTimerExpired for the next stop decision.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "state/bot.h"

namespace vantrel {

// "2 days 5 hrs 3 min 7 sec" for a span in days.
std::string SpanText(DateTime span);

// Refreshes systemTime, botWorkingTime and botTimerExpired; prints the timer lines.
void BotTimer(Bot& bot);

// What a direction shows differently.
struct DashboardSide {
  std::string priceLabel;  // " Market price Bids : "
  double price = 0;        // the reference price
  std::string asset;       // the asset profits, limit and totals are counted in
  bool depositAllInOrders = false;
  std::function<void(Bot&)> extraRow;  // the row after the reload price, if any
};
DashboardSide LongDashboard(const Bot& bot);
// exitPrice: the auto-sale's average price, shown when AUTO_SELL is on.
DashboardSide ShortDashboard(const Bot& bot, double exitPrice);

void ShowStatus(Bot& bot, const DashboardSide& side);

// The two loop locals the statistics schedule keeps between cycles.
struct StatisticsSchedule {
  int lastHour = 0;
  bool statisticsPending = false;
};
StatisticsSchedule StartStatistics(const Bot& bot);

struct StatisticsSide {
  double price = 0;                                          // " Current price : "
  const std::vector<OrderData>* takeProfitOrders = nullptr;  // " Order price : " from the last
  size_t takeProfitCount = 0;                                // listed take-profit ids
  std::string asset;
};
StatisticsSide LongStatistics(const Bot& bot);
StatisticsSide ShortStatistics(const Bot& bot);

// Sends the statistics notice when its hour has come (CheckBoxStatistics is
// the caller's test). Returns whether a notice went out.
bool StatisticsNotice(Bot& bot, StatisticsSchedule& schedule, const StatisticsSide& side);

}  // namespace vantrel
