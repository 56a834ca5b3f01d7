// Which of the bot's cycles the backtest may skip because they would change
// nothing: the prices at which a cycle was seen to change nothing, and the
// first cycle ahead whose span reaches past them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/market_data.h"
#include "state/bot.h"

namespace backtest {

// The prices at which a cycle was seen to change nothing, all from one and
// the same bot state. Each of the bot's price rules acts on one side of a
// price (the grid's reload, the stop-loss, the held value against the
// smallest order), so from that state a cycle changes nothing at any price
// between two such prices either. No resting order lies strictly between
// them (the path would have filled it) so no price between fills one.
class QuietPrices {
 public:
  void Reset() { valid_ = false; }
  void Add(const std::string& state, double price);
  bool Covers(double price) const { return valid_ && price >= low_ && price <= high_; }
  bool Valid() const { return valid_; }
  // The highest price once Add(state, price) is done.
  double HighestWith(const std::string& state, double price) const;

 private:
  bool valid_ = false;
  std::string state_;
  double low_ = 0, high_ = 0;
};

// What one cycle did, as far as skipping goes: when (from its start) it
// asked the exchange something, the prices its book requests saw, its length.
struct CycleShape {
  std::vector<int64_t> requestOffsets;
  std::optional<double> bookPrice;
  bool bookPricesDiffer = false;
  int64_t length = 0;

  void Clear() { *this = CycleShape(); }
  void SawBook(double price);
  // One price read from the book, however often: what the cycle decided on.
  bool OnePrice() const { return bookPrice && !bookPricesDiffer; }
  bool SameTiming(const CycleShape& other) const {
    return length == other.length && requestOffsets == other.requestOffsets;
  }
};

// What the bot's next decisions rest on besides the market: a change in any
// of it starts the quiet prices afresh.
std::string DecisionState(const vantrel::Bot& bot);

// Whether the bot's rules in force read nothing but the book's price and its
// own orders (highest: the top of the quiet prices).
bool OnlyPriceRules(const vantrel::Bot& bot, bool isLong, double highest);

// Cycles of `period` start at `start`, `start + period`, ...; the first whose
// span [s, s + period] holds a path price the quiet prices do not cover, with
// `current` in force until the first point ahead. endMs when none before it.
int64_t FirstLiveCycle(std::span<const sim::CsvPoint> ahead, double current, int64_t start,
                       int64_t period, int64_t endMs, const QuietPrices& quiet);

// The same over the part of the points ahead laid out so far (`complete`
// when it is all the rest): nothing when they run out first, *resume then
// holding the cycle to go on from and the price in force at its start, so
// that a scan continued from there over the points after it answers as one
// scan over all of them would.
struct ScanResume {
  int64_t start = 0;
  double inForce = 0;
};
std::optional<int64_t> FirstLiveCycle(std::span<const sim::CsvPoint> ahead, bool complete,
                                      double current, int64_t start, int64_t period, int64_t endMs,
                                      const QuietPrices& quiet, ScanResume* resume);

}  // namespace backtest
