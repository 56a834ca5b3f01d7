// The engine's private state, shared by its source files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/tape.h"

namespace sim {

struct SymbolState {
  SymbolConfig cfg;
  Decimal bid;
  std::vector<PricePoint> history;  // ascending by time; the kept part of the tape
  int64_t tapeDropped = 0;          // points dropped from history's front
  int64_t tapeFromMs = 0;           // after a drop: every point from then on is kept
  SlidingSpan ticker;               // the 24-hour ticker's window over history
  int64_t nextOrderId = 1;
  int64_t nextTradeId = 1;
  std::deque<std::pair<int64_t, Decimal>> script;  // absolute times
  std::vector<CsvPoint> csv;                       // the replayed path's points laid out so far
  size_t csvNext = 0;
  // The market before the start, ascending; the random path's walk backward
  // grows it on demand (klines), in tiers of ever longer steps.
  std::vector<PricePoint> before;
  std::mt19937_64 backRng;
  int64_t backSteps = 0;
  bool backDone = true;
  std::vector<size_t> open;       // indices into State::orders, ascending by orderId
  std::vector<size_t> byOrderId;  // orderId − 1 → index into State::orders
  // Counts every change of this symbol's book: depth's lastUpdateId and the
  // streams' U/u. One counter per symbol, so a diff stream has no gaps that
  // other symbols' changes would leave.
  int64_t updateId = 1;

  Decimal Ask() const { return bid + Decimal::FromUnits(cfg.tickSize.units() * cfg.spreadTicks); }
};

struct Lot {
  Decimal qty;  // negative for a short lot
  Decimal price;
};

struct AccountState {
  AccountConfig cfg;
  std::map<std::string, std::pair<Decimal, Decimal>, std::less<>> balances;  // free, locked
  std::map<std::string, std::deque<Lot>, std::less<>> lots;
  std::map<std::string, Profit, std::less<>> profit;
  int64_t updateTime = 0;
};

// Lays a replayed path's candles out on the exchange clock as the replay
// goes; a candle's length is the step to the next one, so one is read ahead.
struct PathFeed {
  std::shared_ptr<CandleSource> source;
  size_t symbol = 0;                        // index into State::symbols
  std::optional<PathCandle> current, next;  // current: the next to lay out
  std::optional<int64_t> previousOpen;
  bool replaying = false;  // past the first candle replayed
  int64_t first = 0;       // open time of the first candle replayed
  int64_t startMs = 0;     // where it lands on the exchange clock
};

struct Engine::State {
  EngineConfig config;
  PathFeed feed;
  int64_t now = 0;
  std::vector<SymbolState> symbols;
  std::map<std::string, AccountState, std::less<>> accounts;
  std::vector<Order> orders;  // every order ever placed, in placement order
  std::vector<Trade> trades;  // every account trade, in time order
  std::vector<LedgerEntry> ledger;
  std::mt19937_64 walkRng;
  std::mt19937_64 idRng;
  int64_t nextWalkMs = 0;
  bool frozen = false;              // the path stands still until the next reset
  int64_t latestVisibleFromMs = 0;  // no order is hidden once now reaches it
  std::function<void(std::string_view, const PricePoint&)> tapeObserver;
  int64_t generation = 0;           // resets so far

  SymbolState* Sym(std::string_view name);
  const SymbolState* Sym(std::string_view name) const;
  AccountState* Acct(std::string_view key);
};

// Market helpers (market.cpp).
// Reads the CSV of candles; false with a message when it cannot be used.
bool ReadCsvCandles(const std::string& file, std::vector<PathCandle>* candles, std::string* error);
// Lays the CSV candles out on the exchange clock from startMs.
void InitPaths(Engine::State& s, int64_t startMs);
// Lays out more of the replayed path when little of it is left ahead, or
// until a point lies after throughMs.
void FeedPath(Engine::State& s, SymbolState& sym, int64_t throughMs = INT64_MIN);
// Drops what the tape keeps no longer (EngineOptions::tapeKeepMs).
void TrimTape(const Engine::State& s, SymbolState& sym);
// Lays out the history before startMs (after InitPaths).
void InitHistory(Engine::State& s, int64_t startMs);
// Walks the random path backward until `sym.before` reaches back to `fromMs`
// or to the end of its history.
void ExtendHistory(const Engine::State& s, SymbolState& sym, int64_t fromMs);
// Rounds a price to the nearest tick, never below one tick.
Decimal RoundToTick(Decimal price, Decimal tick);
// Volume-weighted average price of the last `minutes`, or the last price.
Decimal AveragePrice(const SymbolState& sym, int minutes, int64_t nowMs);

inline EngineError Err(int code, std::string text, int http = 400) {
  return EngineError{http, code, std::move(text)};
}

inline EngineError InvalidKey() {
  return Err(-2015, "Invalid API-key, IP, or permissions for action.", 401);
}

// Orders placed with the hidden fault stay out of queries until then.
inline bool Visible(const Order& o, int64_t now) {
  return o.visibleFromMs <= now;
}

// Matching (fills.cpp).
// Trades `qty` of order `index` at `price`: moves balances and the order's
// reservation, charges the commission, records the trade, the ledger entry
// and the tape print, and takes a filled order off the book. `fills`, when
// given, receives the fill as a new order's answer shows it.
void ApplyFill(Engine::State& s, SymbolState& sym, size_t index, Decimal qty, Decimal price,
               bool isMaker, int64_t t, std::vector<Fill>* fills);
// Returns an order's remaining reservation to free and closes it as `status`.
void CloseOrder(Engine::State& s, SymbolState& sym, size_t index, OrderStatus status, int64_t t);
// Makes `price` the bid and prints it on the tape (`qty` 0: a move without a
// trade), then fills the resting orders it crosses.
void MovePrice(Engine::State& s, SymbolState& sym, Decimal price, Decimal qty, int64_t t);

// Placing (place.cpp).
// What a new order would do, worked out by CheckStatic.
struct Plan {
  SymbolState* sym = nullptr;
  AccountState* acct = nullptr;
  Decimal qty;
  Decimal reserve;  // LIMIT: locked; MARKET: free needed
  bool crosses = false;
  Decimal execPrice;
};
// Checks that do not depend on balances or open orders' ids: the account,
// the symbol, parameters, precision and filters; fills in *plan.
std::optional<EngineError> CheckStatic(Engine::State& s, const NewOrderRequest& r, Plan* plan);
// A server-made client order id: 22 letters and digits.
std::string NewClientId(Engine::State& s);

// Finding orders (cancel.cpp).
enum class Lookup { kQuery, kCancel };
// Finds an account's order by id and/or client id, as an index into
// State::orders. Query misses are -2013 and skip hidden orders; cancel misses
// are -2011; an id pair that does not belong together is -2039.
Result<size_t> FindOrder(Engine::State& s, const std::string& apiKey, const std::string& symbol,
                         std::optional<int64_t> orderId, const std::optional<std::string>& clientId,
                         Lookup mode);

}  // namespace sim
