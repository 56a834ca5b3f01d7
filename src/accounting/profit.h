// Profit of a closed wave and the amount committed to the running one.
#pragma once

#include "state/bot.h"

namespace vantrel {

// True when the exchange answered 200 (profit found or not); books
// last_profit and total_profit.
bool GetProfit(Bot& bot);
bool GetProfitShort(Bot& bot);

// Rebuilds totalinorder (and the next order's values) after a restart.
void CountTotalInOrder(Bot& bot);

}  // namespace vantrel
