#include "strategy/work_loops.h"

namespace vantrel {

// The work loops are not built yet: each returns at once.
void LongWorkLoop(Bot&) {}
void ShortWorkLoop(Bot&) {}

}  // namespace vantrel
