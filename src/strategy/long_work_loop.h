// The LONG work loop: start (fresh or resumed), then cycles until a stop ends
// it while the bot is flat.
#pragma once

#include "state/bot.h"
#include "strategy/loop_common.h"

namespace vantrel {

// Writes: any field of the Bot; it is the one caller of every LONG operation
// (grid/long_orders.h), and of itself sets startTime (fresh start),
// placedProfit, autoPauseOn, autoPauseUntil, HTTP_PAUSE (the stop path) and,
// through the stop-loss, val_2_orders.
void RunLongWorkLoop(Bot& bot, const LoopHooks& hooks);

}  // namespace vantrel
