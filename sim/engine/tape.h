// Summaries of the price and trade tape over a span of time: candles, the
// average price and the 24-hour ticker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/market_data.h"

namespace sim {

// What the tape shows over [from, to): the price carried in, the prints.
struct Span {
  bool any = false;
  Decimal open, high, low, close, volume, quoteVolume, takerBuyVolume, takerBuyQuote, lastQty;
  int64_t count = 0, firstId = -1, lastId = -1;
};

// `before` (the history before the start) and `history` follow each other.
Span Summarise(const std::vector<PricePoint>& before, const std::vector<PricePoint>& history,
               int64_t from, int64_t to);
Span Summarise(const std::vector<PricePoint>& history, int64_t from, int64_t to);

// Summarise over a window that moves forward along a tape that grows at its
// end, without walking the whole window on every call: each point enters and
// leaves once. Anything else (a window that moves back, a tape that shrank,
// was replaced or is out of order) starts it afresh from the tape, so the
// answer is always Summarise(history, from, to).
class SlidingSpan {
 public:
  Span Advance(const std::vector<PricePoint>& history, int64_t from, int64_t to);

 private:
  bool Continues(const std::vector<PricePoint>& history, int64_t from, int64_t to) const;
  void Restart(const std::vector<PricePoint>& history, int64_t from);
  void Enter(const std::vector<PricePoint>& history, size_t index);
  void Leave(const PricePoint& p);

  static constexpr size_t kNone = static_cast<size_t>(-1);

  bool started_ = false;
  int64_t from_ = 0, to_ = 0;
  size_t lo_ = 0, hi_ = 0;  // the window's points: history[lo_, hi_)
  PricePoint last_;         // history[hi_ - 1] as it was seen, to notice a replaced tape
  Decimal volume_, quoteVolume_, takerBuyVolume_, takerBuyQuote_;
  int64_t count_ = 0;
  size_t firstTrade_ = 0;     // the first trade at or after lo_ (hi_ when none)
  size_t lastTrade_ = kNone;  // the last trade before hi_
  // Candidates for the high and the low of the points from the one carried
  // in onward; prices fall (rise) from front to back.
  std::deque<size_t> highs_, lows_;
};

}  // namespace sim
