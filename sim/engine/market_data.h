// What the market shows: the price and trade tape, the book, candles and
// tickers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decimal.h"

namespace sim {

// A point of a replayed path, played when the clock reaches its time.
struct CsvPoint {
  int64_t time = 0;
  Decimal price;
  Decimal qty;
};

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

struct BookLevel {
  Decimal price, qty;
};

// The book as depth shows it, best level first on each side.
struct Book {
  int64_t lastUpdateId = 0;
  std::vector<BookLevel> bids, asks;
};

// The tape over one kline interval [openTime, closeTime].
struct Candle {
  int64_t openTime = 0, closeTime = 0;
  Decimal open, high, low, close, volume, quoteVolume, takerBuyVolume, takerBuyQuote;
  int64_t count = 0;  // trades printed
};

// The 24 hours up to closeTime. With no print in the window, open, high and
// low are the last price.
struct Ticker24h {
  std::string symbol;
  int64_t openTime = 0, closeTime = 0;
  Decimal open, high, low, last, lastQty, volume, quoteVolume;
  Decimal bid, ask, levelQty;  // the top of the synthetic book
  int64_t firstId = -1, lastId = -1, count = 0;
};

// The average the PERCENT_PRICE_BY_SIDE filter checks against.
struct PriceAverage {
  int mins = 5;
  Decimal price;
  int64_t closeTime = 0;  // of the last trade (of the last price move when none)
};

// Kline intervals: 1s 1m 3m 5m 15m 30m 1h 2h 4h 6h 8h 12h 1d 3d 1w 1M.
bool IsValidInterval(std::string_view interval);

}  // namespace sim
