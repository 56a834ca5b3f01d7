// The books: every fill in order, the realised profit it books and what an
// account holds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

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

// One fill in the order the engine made it; `seq` counts from 1.
struct LedgerEntry {
  int64_t seq = 0;
  Trade trade;
};

// An account as it stands (never its secret or keys).
struct AccountInfo {
  Decimal makerRate, takerRate;
  bool payFeesInBnb = false;
  bool canTrade = true;
  int64_t uid = 0;
  int64_t updateTime = 0;  // of the last change to its balances
  // Free and locked, of every asset it was given or has traded.
  std::map<std::string, std::pair<Decimal, Decimal>, std::less<>> balances;
  std::map<std::string, Profit, std::less<>> profit;  // by symbol, once it traded there
};

}  // namespace sim
