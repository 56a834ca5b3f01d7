// What the market shows: the price and trade tape and the top of the book.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/decimal.h"

namespace sim {

struct PricePoint {
  int64_t time = 0;
  Decimal price;
  Decimal qty;           // base volume traded at this point (0: price move only)
  int64_t tradeId = -1;  // -1 when qty is 0
  bool fromAccount = false;
  bool takerBuy = false;
};

struct BookTop {
  Decimal bid, ask, last;
};

// Kline intervals: 1s 1m 3m 5m 15m 30m 1h 2h 4h 6h 8h 12h 1d 3d 1w 1M.
bool IsValidInterval(std::string_view interval);

}  // namespace sim
