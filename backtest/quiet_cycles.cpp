#include "backtest/quiet_cycles.h"

#include <algorithm>

namespace backtest {

void QuietPrices::Add(const std::string& state, double price) {
  if (!valid_ || state != state_) {
    state_ = state;
    low_ = high_ = price;
    valid_ = true;
    return;
  }
  low_ = std::min(low_, price);
  high_ = std::max(high_, price);
}

double QuietPrices::HighestWith(const std::string& state, double price) const {
  return valid_ && state == state_ ? std::max(high_, price) : price;
}

void CycleShape::SawBook(double price) {
  if (bookPrice && *bookPrice != price) bookPricesDiffer = true;
  if (!bookPrice) bookPrice = price;
}

namespace {

template <typename T>
void AppendBytes(std::string& out, const T& value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

std::string DecisionState(const vantrel::Bot& b) {
  std::string s;
  for (const auto* ids : {&b.val_1_orders, &b.val_2_orders}) {
    AppendBytes(s, ids->size());
    for (const std::string& id : *ids) {
      s += id;
      s += '\0';
    }
  }
  for (double v : {b.val_1_balans, b.val_2_balans, b.price_reload, b.stoplossPrice, b.stoplimit,
                   b.totalinorder, b.amount, b.price, b.lastSellPrice, b.lastBuyPrice,
                   b.placedProfit, b.PROFIT, b.minNotional})
    AppendBytes(s, v);
  for (int64_t v :
       {b.TimeFirstOrder, static_cast<int64_t>(b.HTTP_PAUSE), static_cast<int64_t>(b.OPEN_ORDERS),
        static_cast<int64_t>(b.full_grid), static_cast<int64_t>(b.val1_orderDataArray.size()),
        static_cast<int64_t>(b.val2_orderDataArray.size())})
    AppendBytes(s, v);
  for (bool v : {b.min_price_reached, b.max_price_reached, b.deposit_exhausted,
                 b.deposit_limit_reached, b.newTradesFound})
    AppendBytes(s, v);
  return s;
}

// The 24-hour change and volume, the RSI, timers and notices, the auto-sale
// and a pause all read more than the price. A bot short of its entry orders
// is left out too: whether an entry fits the deposit and the smallest order
// does not move with the price on one side only.
bool OnlyPriceRules(const vantrel::Bot& b, bool isLong, double highest) {
  if (b.AUTO_STOP == 1 || b.AUTO_PAUSE == 1 || b.autoPauseOn == 1 || b.ON_RSI == 1 ||
      b.CheckBoxStatistics == 1 || b.AUTO_SELL == 1 || b.PAUSE == 1 || b.STOP == 1)
    return false;
  if (isLong) {
    if (!b.val_2_orders.empty()) return true;
    // Without a take-profit the grid reloads only while nothing is held, and
    // what is held is valued at the price: below the smallest order all along.
    return static_cast<int>(b.val_1_orders.size()) == b.OPEN_ORDERS &&
           b.val_2_balans * highest < b.minNotional;
  }
  if (!b.val_1_orders.empty()) return true;
  return static_cast<int>(b.val_2_orders.size()) == b.OPEN_ORDERS;
}

std::optional<int64_t> FirstLiveCycle(std::span<const sim::CsvPoint> ahead, bool complete,
                                      double current, int64_t start, int64_t period, int64_t endMs,
                                      const QuietPrices& quiet, ScanResume* resume) {
  if (period <= 0) return start;
  size_t next = 0;
  double inForce = current;
  for (int64_t s = start; s < endMs; s += period) {
    while (next < ahead.size() && ahead[next].time <= s) inForce = ahead[next++].price.ToDouble();
    if (!quiet.Covers(inForce)) return s;
    // A cycle's span is judged only with every point through its end at hand.
    if (!complete && (ahead.empty() || ahead.back().time <= s + period)) {
      *resume = ScanResume{s, inForce};
      return std::nullopt;
    }
    if (next == ahead.size()) return endMs;  // the price never moves again
    if (ahead[next].time > s + period) {
      // Nothing moves until then: go to the last cycle whose span ends before it.
      const int64_t whole = (ahead[next].time - s - 1) / period;
      s += (whole - 1) * period;
      continue;
    }
    for (size_t i = next; i < ahead.size() && ahead[i].time <= s + period; ++i) {
      if (!quiet.Covers(ahead[i].price.ToDouble())) return s;
    }
  }
  return endMs;
}

int64_t FirstLiveCycle(std::span<const sim::CsvPoint> ahead, double current, int64_t start,
                       int64_t period, int64_t endMs, const QuietPrices& quiet) {
  ScanResume unused;
  return *FirstLiveCycle(ahead, true, current, start, period, endMs, quiet, &unused);
}

}  // namespace backtest
