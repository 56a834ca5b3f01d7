// The SHORT work loop: the mirror of the LONG one. Entry SELL orders above
// the ask, one take-profit BUY below; the wave holds quote asset and counts
// its limit, totals and profit in the base asset. Ends through the stop path
// or a filled auto-sell.
#pragma once

#include "state/bot.h"
#include "strategy/long_work_loop.h"

namespace vantrel {

void RunShortWorkLoop(Bot& bot, const LoopHooks& hooks);

}  // namespace vantrel
