/*
 * Forwards each entry point to its loop, with an empty-brace second argument.
 */
#include "strategy/work_loops.h"

#include "strategy/long_work_loop.h"
#include "strategy/short_work_loop.h"

namespace vantrel {

void LongWorkLoop(Bot& bot) {
  RunLongWorkLoop(bot, {});
}

void ShortWorkLoop(Bot& bot) {
  RunShortWorkLoop(bot, {});
}

}  // namespace vantrel
