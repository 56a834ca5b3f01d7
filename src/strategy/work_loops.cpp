#include "strategy/work_loops.h"

#include "strategy/long_work_loop.h"

namespace vantrel {

void LongWorkLoop(Bot& bot) {
  RunLongWorkLoop(bot, {});
}

}  // namespace vantrel
