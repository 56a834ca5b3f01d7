// The record of every fill and the realised profit it books.
#pragma once

#include <cstdint>

#include "engine/decimal.h"
#include "engine/orders.h"

namespace sim {

// Realised profit per account and symbol, in the quote asset: FIFO lots. A
// sell closes the oldest open long lots (a buy the oldest short lots) and
// books (sell price − buy price) × matched qty; every commission is booked as
// a cost the moment it is charged (base commission valued at the fill price,
// BNB commission at the BNB price in the quote asset at that time).
struct Profit {
  Decimal realisedGross;  // from matched lots
  Decimal commissions;    // quote value of all commissions
  Decimal realised;       // realisedGross − commissions
  Decimal openQty;        // base held by open lots (negative when short)
};

struct LedgerEntry {
  int64_t seq = 0;
  Trade trade;
};

}  // namespace sim
