// The wave's orders read back from the exchange's order history since
// TimeFirstOrder (weight 0: no pause, nothing counted). An order is stored
// once, keyed by orderId: a known one keeps its ids and gets fresh type,
// status, price, origQty and executedQty. A failed request changes nothing.
#pragma once

#include "state/bot.h"

namespace vantrel {

// Every BUY order that is not CANCELED, whoever placed it.
void GetOrdersHistoryLong(Bot& bot);
// Every SELL order, whatever its status.
void GetOrdersHistoryShort(Bot& bot);

// Empties both arrays and refills the entry side with this wave's orders that
// are not CANCELED (LONG also counts them into val_1_orders_count). Returns
// how many NEW orders repeat the client id of an order seen earlier in the
// reply, the surplus to cancel after a restart; 0 when the request fails.
int CountOrderDuplicates(Bot& bot);

}  // namespace vantrel
