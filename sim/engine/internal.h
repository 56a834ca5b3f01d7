// The engine's private state, shared by its source files.
#pragma once

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace sim {

struct CsvPoint {
  int64_t time = 0;
  Decimal price;
  Decimal qty;
};

struct SymbolState {
  SymbolConfig cfg;
  Decimal bid;
  std::vector<PricePoint> history;  // ascending by time
  int64_t nextOrderId = 1;
  int64_t nextTradeId = 1;
  std::deque<std::pair<int64_t, Decimal>> script;  // absolute times
  std::vector<CsvPoint> csv;
  size_t csvNext = 0;
  // The market before the start, ascending; the random path's walk backward
  // grows it on demand (klines), in tiers of ever longer steps.
  std::vector<PricePoint> before;
  std::mt19937_64 backRng;
  int64_t backSteps = 0;
  bool backDone = true;
  std::vector<size_t> open;       // indices into State::orders, ascending by orderId
  std::vector<size_t> byOrderId;  // orderId − 1 → index into State::orders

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

struct CsvCandle {
  int64_t openTime = 0;
  Decimal open, high, low, close, volume;
};

struct Engine::State {
  EngineConfig config;
  std::vector<CsvCandle> csvCandles;  // read once, replayed after every reset
  int64_t now = 0;
  std::vector<SymbolState> symbols;
  std::map<std::string, AccountState, std::less<>> accounts;
  std::vector<Order> orders;  // every order ever placed, in placement order
  std::vector<Trade> trades;  // every account trade, in time order
  std::vector<LedgerEntry> ledger;
  std::mt19937_64 walkRng;
  std::mt19937_64 idRng;
  int64_t nextWalkMs = 0;
  bool frozen = false;  // the path stands still until the next reset
  int64_t updateId = 1;

  SymbolState* Sym(std::string_view name);
  const SymbolState* Sym(std::string_view name) const;
  AccountState* Acct(std::string_view key);
};

// Market helpers (market.cpp).
// Reads the CSV of candles; false with a message when it cannot be used.
bool ReadCsvCandles(const std::string& file, std::vector<CsvCandle>* candles, std::string* error);
// Lays the CSV candles out on the exchange clock from startMs.
void InitPaths(Engine::State& s, int64_t startMs);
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
  return EngineError{http, code, std::move(text), nullptr};
}

}  // namespace sim
