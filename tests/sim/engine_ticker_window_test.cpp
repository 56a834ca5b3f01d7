// The 24-hour ticker follows its window point by point; every answer must be
// the one a scan of the whole window gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/tape.h"
#include "engine_fixture.h"

namespace sim::testing {
namespace {

constexpr int64_t kDay = int64_t{24} * 3600 * 1000;

std::string Show(const Span& s) {
  std::string out = s.any ? "any" : "none";
  for (Decimal d : {s.open, s.high, s.low, s.close, s.volume, s.quoteVolume, s.takerBuyVolume,
                    s.takerBuyQuote, s.lastQty})
    out += " " + d.ToPlainString();
  for (int64_t n : {s.count, s.firstId, s.lastId}) out += " " + std::to_string(n);
  return out;
}

// A random tape grown the ways the engine grows it, and replaced, shrunk or
// rewritten the ways it must never be followed blindly.
class RandomTape {
 public:
  explicit RandomTape(uint64_t seed) : rng_(seed) { Append(now_); }

  // True after a change the window must notice at its next call.
  bool Step() {
    const int roll = Pick(0, 99);
    if (roll < 45) {
      Append(now_);
    } else if (roll < 80) {
      Trade();
    } else if (roll < 82) {
      Append(now_ + Pick(1, 5000));  // ahead of the window's end until now catches up
    } else if (roll < 90) {
      now_ += Pick(0, 1) == 0 ? 0 : Pick(1, kDay / 40);
    } else if (roll < 93) {
      // Now such that the oldest point in the window sits on its edge.
      const PricePoint& p = history_[static_cast<size_t>(Pick(0, Last()))];
      now_ = std::max(now_, p.time + kDay + Pick(-1, 1));
    } else if (roll < 95) {
      now_ += kDay + Pick(1, 3 * kDay);  // a gap longer than the window
    } else if (roll < 96) {
      // A reset: a fresh tape from a time that may lie before the last one.
      now_ += Pick(-2 * kDay, kDay);
      history_.clear();
      Append(now_);
      return true;
    } else if (roll < 97) {
      history_.resize(static_cast<size_t>(Pick(1, Last() + 1)));
      now_ = std::max(now_, history_.back().time);
      return true;
    } else if (roll < 98) {
      history_.back().price = Decimal::FromInt(Pick(100, 120));  // rewritten in place
      return true;
    } else {
      back_ = Pick(1, kDay);  // the next query looks back in time once
    }
    return false;
  }

  int64_t QueryNow() {
    int64_t t = now_ - back_;
    back_ = 0;
    return t;
  }
  const std::vector<PricePoint>& history() const { return history_; }

 private:
  int64_t Pick(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng_);
  }
  int64_t Last() const { return static_cast<int64_t>(history_.size()) - 1; }

  // Few distinct prices, so highs and lows tie often.
  void Append(int64_t t, Decimal qty = Decimal(), bool takerBuy = false) {
    if (!history_.empty()) t = std::max(t, history_.back().time);
    int64_t id = qty.IsZero() ? -1 : nextId_++;
    history_.push_back(PricePoint{t,
                                  Decimal::FromInt(Pick(100, 120)) + Decimal::FromUnits(Pick(0, 1)),
                                  qty, id, Pick(0, 1) == 1, takerBuy});
  }
  void Trade() { Append(now_, Decimal::FromUnits(Pick(1, 100000000)), Pick(0, 1) == 1); }

  std::mt19937_64 rng_;
  std::vector<PricePoint> history_;
  int64_t now_ = 1700000000000;
  int64_t back_ = 0;
  int64_t nextId_ = 1;
};

TEST(SlidingSpanTest, AgreesWithTheFullScanOverLongRandomTapes) {
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomTape tape(seed);
    SlidingSpan window;
    int withTrades = 0, emptied = 0;
    for (int step = 0; step < 20000; ++step) {
      // Some calls see several new points at once.
      if (!tape.Step() && step % 3 == 0) continue;
      const int64_t now = tape.QueryNow();
      const Span full = Summarise(tape.history(), now - kDay, now + 1);
      ASSERT_EQ(Show(window.Advance(tape.history(), now - kDay, now + 1)), Show(full))
          << "step " << step;
      ++(full.count > 0 ? withTrades : emptied);
    }
    // Both full windows and windows the gaps emptied were compared.
    EXPECT_GT(withTrades, 1000);
    EXPECT_GT(emptied, 100);
  }
}

// Engine::Ticker against a count done here over the engine's own tape.
Ticker24h BruteForce(const std::vector<PricePoint>& tape, int64_t now) {
  Ticker24h t;
  t.last = tape.back().price;
  bool any = false;
  // From the last point before the window on.
  auto it = std::partition_point(tape.begin(), tape.end(),
                                 [&](const PricePoint& p) { return p.time < now - kDay; });
  if (it != tape.begin()) --it;
  for (; it != tape.end(); ++it) {
    const PricePoint& p = *it;
    if (p.time > now) break;
    if (p.time < now - kDay) {
      t.open = t.high = t.low = p.price;  // carried in
      any = true;
      continue;
    }
    if (!any) t.open = t.high = t.low = p.price;
    any = true;
    t.high = std::max(t.high, p.price);
    t.low = std::min(t.low, p.price);
    if (p.tradeId < 0) continue;
    t.volume += p.qty;
    t.quoteVolume += p.price.Mul(p.qty);
    ++t.count;
    if (t.firstId < 0) t.firstId = p.tradeId;
    t.lastId = p.tradeId;
    t.lastQty = p.qty;
  }
  if (!any) t.open = t.high = t.low = t.last;
  return t;
}

std::string Show(const Ticker24h& t) {
  std::string out;
  for (Decimal d : {t.open, t.high, t.low, t.last, t.lastQty, t.volume, t.quoteVolume})
    out += d.ToPlainString() + " ";
  for (int64_t n : {t.firstId, t.lastId, t.count}) out += std::to_string(n) + " ";
  return out;
}

TEST(SlidingSpanTest, EngineTickerMatchesACountOverItsTape) {
  EngineConfig config = DefaultConfig("k", "s");
  config.path.kind = PathKind::kRandom;
  config.path.tickMs = 60000;
  config.path.historyDays = 0;
  config.path.volatility = 0.002;
  config.path.stepVolume = 0;  // only orders trade, so long gaps leave windows without trades
  Engine engine(config, EngineTest::kStart);
  std::mt19937_64 rng(42);
  auto pick = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  int64_t now = EngineTest::kStart;
  int trades = 0;
  for (int step = 0; step < 3000; ++step) {
    int roll = static_cast<int>(pick(0, 99));
    // Stretches of small steps without orders, long enough for the trades
    // to leave the window one by one.
    if (step % 600 >= 400 && roll >= 50) roll = roll < 75 ? 0 : 60;
    if (roll < 50) {
      now += pick(0, 20 * 60000);
    } else if (roll < 52) {
      now += kDay + pick(1, kDay);
    } else if (roll < 53) {
      engine.Reset(now);
    } else if (roll < 65) {
      auto top = engine.Top("BTCUSDT", now);
      ASSERT_TRUE(top.ok());
      // Bid moves of a few ticks, so resting orders get crossed by the walk.
      Decimal price = top->bid + Decimal::FromUnits(pick(-3, 3) * 1000000);
      ASSERT_TRUE(engine.SetPrice("BTCUSDT", price, now).ok());
    } else {
      auto top = engine.Top("BTCUSDT", now);
      ASSERT_TRUE(top.ok());
      ASSERT_FALSE(engine.SetBalance("k", "USDT", Decimal::FromInt(1000000)));
      ASSERT_FALSE(engine.SetBalance("k", "BTC", Decimal::FromInt(100)));
      NewOrderRequest r;
      r.apiKey = "k";
      r.symbol = "BTCUSDT";
      r.side = pick(0, 1) == 0 ? Side::kBuy : Side::kSell;
      r.type = OrderType::kLimit;
      r.timeInForce = TimeInForce::kGtc;
      // Across the book (a taker fill now) or a little behind it (a maker fill later).
      Decimal offset = Decimal::FromUnits(pick(-5, 5) * 1000000);
      r.price = r.side == Side::kBuy ? top->ask + offset : top->bid - offset;
      r.quantity = Decimal::FromUnits(pick(50, 300) * 1000);
      // A refusal (a filter, too many open orders) is no matter here.
      auto placed = engine.PlaceOrder(r, now);
      if (placed.ok()) trades += static_cast<int>(placed->fills.size());
    }
    if (step % 2 == 0) continue;
    auto ticker = engine.Ticker("BTCUSDT", now);
    ASSERT_TRUE(ticker.ok());
    const int64_t at = engine.Now();
    EXPECT_EQ(ticker->openTime, at - kDay);
    ASSERT_EQ(Show(*ticker), Show(BruteForce(*engine.History("BTCUSDT"), at))) << "step " << step;
  }
  EXPECT_GT(trades, 100);
}

}  // namespace
}  // namespace sim::testing
