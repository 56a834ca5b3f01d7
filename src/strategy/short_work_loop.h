// The SHORT work loop: the mirror of the LONG one. Entry SELL orders above
// the ask, one take-profit BUY below; the wave holds quote asset and counts
// its limit, totals and profit in the base asset. Ends through the stop path
// or a filled auto-sell.
#pragma once

#include "state/bot.h"
#include "strategy/loop_common.h"

namespace vantrel {

// Writes: any field of the Bot; it is the one caller of every SHORT operation
// (grid/short_orders.h, grid/auto_sell.h), and of itself sets startTime
// (fresh start), placedProfit, autoPauseOn, autoPauseUntil, HTTP_PAUSE (the
// stop path) and, through the stop-loss, val_1_orders.
void RunShortWorkLoop(Bot& bot, const LoopHooks& hooks);

}  // namespace vantrel
