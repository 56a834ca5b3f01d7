// Profit of a closed wave and the amount committed to the running one.
#pragma once

#include "state/bot.h"

namespace vantrel {

// True when the exchange answered 200, profit found or not. Sets last_profit
// from the trades since TimeFirstOrder (LONG: in val_1, SHORT: in val_2);
// with no buy or no sell it prints " ! No profit founded !" and sets it to 0.
// False (nothing changed) when the request failed; callers ask again.
bool GetProfit(Bot& bot);
bool GetProfitShort(Bot& bot);

// The booking every caller does after a true result: " LAST PROFIT : " and
// " TOTAL PROFIT : " in colour 10 with the profit asset, last_profit added to
// total_profit, SaveProfit when ON_SAVE is 1.
void BookProfit(Bot& bot);

// After a restart: totalinorder, the entry-side order count, tempPlus and the
// next entry order's price and amount (deposit_exhausted when it no longer
// fits into stoplimit), from the wave's orders and the side's last entry.
// False (nothing changed) when the request failed or its reply could not be
// used.
bool CountTotalInOrder(Bot& bot);

}  // namespace vantrel
