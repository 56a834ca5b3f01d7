// The wave's orders read back from the exchange's order history.
#pragma once

#include "state/bot.h"

namespace vantrel {

void GetOrdersHistoryLong(Bot& bot);
void GetOrdersHistoryShort(Bot& bot);

// Number of duplicate open orders of the wave; 0 when the request fails.
int CountOrderDuplicates(Bot& bot);

}  // namespace vantrel
