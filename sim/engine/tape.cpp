#include "engine/tape.h"

#include <algorithm>
#include <iterator>

namespace sim {
namespace {

std::vector<PricePoint>::const_iterator At(const std::vector<PricePoint>& points, int64_t t) {
  return std::lower_bound(points.begin(), points.end(), t,
                          [](const PricePoint& p, int64_t time) { return p.time < time; });
}

bool SamePoint(const PricePoint& a, const PricePoint& b) {
  return a.time == b.time && a.price == b.price && a.qty == b.qty && a.tradeId == b.tradeId &&
         a.fromAccount == b.fromAccount && a.takerBuy == b.takerBuy;
}

}  // namespace

Span Summarise(const std::vector<PricePoint>& before, const std::vector<PricePoint>& history,
               int64_t from, int64_t to) {
  Span span;
  auto take = [&](Decimal price) {
    if (!span.any) {
      span.any = true;
      span.open = span.high = span.low = price;
    }
    span.high = std::max(span.high, price);
    span.low = std::min(span.low, price);
    span.close = price;
  };
  auto add = [&](std::vector<PricePoint>::const_iterator it,
                 std::vector<PricePoint>::const_iterator end) {
    for (; it != end; ++it) {
      take(it->price);
      if (it->tradeId < 0) continue;
      Decimal quote = it->price.Mul(it->qty);
      span.volume += it->qty;
      span.quoteVolume += quote;
      if (it->takerBuy) {
        span.takerBuyVolume += it->qty;
        span.takerBuyQuote += quote;
      }
      ++span.count;
      if (span.firstId < 0) span.firstId = it->tradeId;
      span.lastId = it->tradeId;
      span.lastQty = it->qty;
    }
  };
  auto historyBegin = At(history, from);
  auto beforeBegin = At(before, from);
  if (historyBegin != history.begin())
    take(std::prev(historyBegin)->price);
  else if (beforeBegin != before.begin())
    take(std::prev(beforeBegin)->price);
  add(beforeBegin, At(before, to));
  add(historyBegin, At(history, to));
  return span;
}

Span Summarise(const std::vector<PricePoint>& history, int64_t from, int64_t to) {
  static const std::vector<PricePoint> kNoPoints;
  return Summarise(kNoPoints, history, from, to);
}

// ------------------------------------------------------------------ sliding window

bool SlidingSpan::Continues(const std::vector<PricePoint>& history, int64_t from,
                            int64_t to) const {
  if (!started_ || from < from_ || to < to_ || history.size() < hi_) return false;
  if (hi_ > 0 && !SamePoint(history[hi_ - 1], last_)) return false;
  // Past a gap longer than the window nothing seen is left in it: a fresh
  // start skips the points in between by binary search.
  return hi_ == history.size() || history[hi_].time >= from;
}

void SlidingSpan::Restart(const std::vector<PricePoint>& history, int64_t from) {
  *this = SlidingSpan();
  started_ = true;
  // From the point carried into the window, the first one Enter sees.
  auto begin = At(history, from);
  if (begin != history.begin()) --begin;
  lo_ = hi_ = firstTrade_ = static_cast<size_t>(begin - history.begin());
}

void SlidingSpan::Enter(const std::vector<PricePoint>& history, size_t index) {
  const Decimal price = history[index].price;
  while (!highs_.empty() && history[highs_.back()].price <= price) highs_.pop_back();
  highs_.push_back(index);
  while (!lows_.empty() && history[lows_.back()].price >= price) lows_.pop_back();
  lows_.push_back(index);
  const PricePoint& p = history[index];
  if (p.tradeId < 0) return;
  const Decimal quote = p.price.Mul(p.qty);
  volume_ += p.qty;
  quoteVolume_ += quote;
  if (p.takerBuy) {
    takerBuyVolume_ += p.qty;
    takerBuyQuote_ += quote;
  }
  ++count_;
  lastTrade_ = index;
}

// Subtracts exactly what Enter added: Decimal sums are integer sums.
void SlidingSpan::Leave(const PricePoint& p) {
  if (p.tradeId < 0) return;
  const Decimal quote = p.price.Mul(p.qty);
  volume_ -= p.qty;
  quoteVolume_ -= quote;
  if (p.takerBuy) {
    takerBuyVolume_ -= p.qty;
    takerBuyQuote_ -= quote;
  }
  --count_;
}

Span SlidingSpan::Advance(const std::vector<PricePoint>& history, int64_t from, int64_t to) {
  if (!Continues(history, from, to)) Restart(history, from);
  from_ = from;
  to_ = to;
  // Old points leave before new ones enter, so the sums never hold more
  // than the window does.
  while (lo_ < hi_ && history[lo_].time < from) Leave(history[lo_++]);
  for (; hi_ < history.size() && history[hi_].time < to; ++hi_) {
    if (hi_ > 0 && history[hi_].time < history[hi_ - 1].time) {
      // Out of time order: binary searches mean nothing here; only the scan
      // answers, and the next call starts afresh.
      started_ = false;
      return Summarise(history, from, to);
    }
    Enter(history, hi_);
    // The point carried in counts for the open, high and low, not the sums.
    if (history[hi_].time < from) {
      Leave(history[hi_]);
      lo_ = hi_ + 1;
    }
  }
  if (hi_ > 0) last_ = history[hi_ - 1];
  const size_t carried = lo_ > 0 ? lo_ - 1 : 0;
  while (!highs_.empty() && highs_.front() < carried) highs_.pop_front();
  while (!lows_.empty() && lows_.front() < carried) lows_.pop_front();
  firstTrade_ = std::max(firstTrade_, lo_);
  while (firstTrade_ < hi_ && history[firstTrade_].tradeId < 0) ++firstTrade_;

  Span span;
  // Something was taken when a point lies in the window or before it.
  if (hi_ == 0) return span;
  span.any = true;
  span.open = history[carried].price;
  span.high = history[highs_.front()].price;
  span.low = history[lows_.front()].price;
  span.close = history[hi_ - 1].price;
  span.volume = volume_;
  span.quoteVolume = quoteVolume_;
  span.takerBuyVolume = takerBuyVolume_;
  span.takerBuyQuote = takerBuyQuote_;
  span.count = count_;
  if (firstTrade_ < hi_) span.firstId = history[firstTrade_].tradeId;
  if (lastTrade_ != kNone && lastTrade_ >= lo_) {
    span.lastId = history[lastTrade_].tradeId;
    span.lastQty = history[lastTrade_].qty;
  }
  return span;
}

}  // namespace sim
