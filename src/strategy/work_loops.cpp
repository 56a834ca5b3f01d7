#include "strategy/work_loops.h"

#include "strategy/long_work_loop.h"

namespace vantrel {

void LongWorkLoop(Bot& bot) {
  RunLongWorkLoop(bot, {});
}

// The SHORT loop is not built yet: it returns at once.
void ShortWorkLoop(Bot&) {}

}  // namespace vantrel
