// The two work loops; each returns when its bot has stopped.
#pragma once

#include "state/bot.h"

namespace vantrel {

void LongWorkLoop(Bot& bot);
void ShortWorkLoop(Bot& bot);

}  // namespace vantrel
