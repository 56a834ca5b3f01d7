// A replay of any length in bounded memory: the path read from its source a
// batch at a time, the tape cut to what the queries still reach; the answers
// those queries give are the ones the whole tape gives.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "engine/engine.h"

namespace sim::testing {
namespace {

constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kStart = 1700000040000;  // on a whole minute

// Days of 1-minute candles from a seeded walk, with volume.
std::vector<PathCandle> Walk(int days, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<PathCandle> out;
  int64_t price = 3000000;  // cents
  for (int64_t i = 0; i < days * 1440; ++i) {
    auto move = [&] { return static_cast<int64_t>(rng() % 2001) - 1000; };
    const int64_t open = price, close = std::max<int64_t>(1000, price + move());
    const int64_t high = std::max(open, close) + static_cast<int64_t>(rng() % 300);
    const int64_t low =
        std::max<int64_t>(1, std::min(open, close) - static_cast<int64_t>(rng() % 300));
    auto cents = [](int64_t c) { return Decimal::FromUnits(c * 1000000); };
    out.push_back(PathCandle{kStart + i * kMinute, cents(open), cents(high), cents(low),
                             cents(close),
                             Decimal::FromUnits(static_cast<int64_t>(rng() % 400000000))});
    price = close;
  }
  return out;
}

EngineConfig Replay(std::vector<PathCandle> candles, int64_t keepMs,
                    std::shared_ptr<CandleSource> source = nullptr) {
  EngineConfig config = DefaultConfig("k", "s");
  config.path.kind = PathKind::kCsv;
  config.path.candles = std::move(candles);
  config.path.source = std::move(source);
  config.options.tapeKeepMs = keepMs;
  return config;
}

void ExpectSameCandles(const std::vector<Candle>& a, const std::vector<Candle>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].openTime, b[i].openTime);
    EXPECT_EQ(a[i].closeTime, b[i].closeTime);
    EXPECT_EQ(a[i].open, b[i].open);
    EXPECT_EQ(a[i].high, b[i].high);
    EXPECT_EQ(a[i].low, b[i].low);
    EXPECT_EQ(a[i].close, b[i].close);
    EXPECT_EQ(a[i].volume, b[i].volume);
    EXPECT_EQ(a[i].quoteVolume, b[i].quoteVolume);
    EXPECT_EQ(a[i].takerBuyVolume, b[i].takerBuyVolume);
    EXPECT_EQ(a[i].takerBuyQuote, b[i].takerBuyQuote);
    EXPECT_EQ(a[i].count, b[i].count);
  }
}

TEST(TapeKeep, AKeptDayAnswersTheTickerKlinesAndAverageAsTheWholeTape) {
  const auto candles = Walk(4, 9);
  const int64_t keep = 25 * kHour;
  Engine whole(Replay(candles, 0), kStart);
  Engine kept(Replay(candles, keep), kStart);
  size_t longest = 0;
  // Odd steps, so the checks fall on every part of a minute and of a trim.
  for (int64_t now = kStart + 7 * kMinute; now < kStart + 4 * 24 * kHour;
       now += 97 * kMinute + 13) {
    SCOPED_TRACE(now);
    const auto a = whole.Ticker("BTCUSDT", now);
    const auto b = kept.Ticker("BTCUSDT", now);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->open, b->open);
    EXPECT_EQ(a->high, b->high);
    EXPECT_EQ(a->low, b->low);
    EXPECT_EQ(a->last, b->last);
    EXPECT_EQ(a->volume, b->volume);
    EXPECT_EQ(a->quoteVolume, b->quoteVolume);
    EXPECT_EQ(a->firstId, b->firstId);
    EXPECT_EQ(a->lastId, b->lastId);
    EXPECT_EQ(a->count, b->count);
    EXPECT_EQ(whole.AvgPrice("BTCUSDT", now)->price, kept.AvgPrice("BTCUSDT", now)->price);
    for (const char* interval : {"1m", "5m", "15m"}) {
      SCOPED_TRACE(interval);
      ExpectSameCandles(*whole.Klines("BTCUSDT", interval, std::nullopt, std::nullopt, 15, now),
                        *kept.Klines("BTCUSDT", interval, std::nullopt, std::nullopt, 15, now));
    }
    // Reaching past what is kept: the candles that are given are the whole
    // tape's, the older ones are left out.
    const auto all = *whole.Klines("BTCUSDT", "1h", std::nullopt, std::nullopt, 1000, now);
    const auto some = *kept.Klines("BTCUSDT", "1h", std::nullopt, std::nullopt, 1000, now);
    ASSERT_LE(some.size(), all.size());
    if (now - kStart > keep) {
      EXPECT_GE(some.size(), 24u);
    }
    ExpectSameCandles(
        std::vector<Candle>(all.end() - static_cast<std::ptrdiff_t>(some.size()), all.end()), some);

    EXPECT_EQ(kept.TapePoints("BTCUSDT"), static_cast<int64_t>(whole.History("BTCUSDT")->size()));
    longest = std::max(longest, kept.History("BTCUSDT")->size());
  }
  // Four points a minute, kept for at most half as long again as asked.
  EXPECT_LE(longest, static_cast<size_t>(4 * (keep + keep / 2) / kMinute + 8));
  EXPECT_LT(longest, whole.History("BTCUSDT")->size() / 2);
}

TEST(TapeKeep, APathFromASourceIsReadABatchAheadAndPlaysAsInMemory) {
  const auto candles = Walk(12, 4);
  auto source = std::make_shared<CandleVector>(candles);
  Engine streamed(Replay({}, 25 * kHour, source), kStart);
  Engine inMemory(Replay(candles, 25 * kHour), kStart);
  std::vector<PricePoint> a, b;
  auto follow = [](std::vector<PricePoint>* into) {
    return [into](std::string_view, const PricePoint& p) { into->push_back(p); };
  };
  streamed.ObserveTape(follow(&a));
  inMemory.ObserveTape(follow(&b));
  size_t mostAhead = 0;
  for (int64_t now = kStart; now < kStart + 12 * 24 * kHour; now += 3 * kHour + 7) {
    streamed.AdvanceTo(now);
    inMemory.AdvanceTo(now);
    const size_t played = static_cast<size_t>((now - kStart) / kMinute) + 1;
    mostAhead = std::max(mostAhead, source->HandedOut() - std::min(played, source->HandedOut()));
    const auto view = streamed.PathAhead("BTCUSDT");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->complete, source->HandedOut() == candles.size());
  }
  // Far fewer than the 17280 candles: the engine lays out batches of 16384
  // points (four a candle) and keeps at most two ahead.
  EXPECT_LE(mostAhead, 2 * 16384 / 4 + 2);
  // Looking through to the end reads it all.
  const auto rest = streamed.PathAhead("BTCUSDT", kStart + 13 * 24 * kHour);
  EXPECT_TRUE(rest->complete);
  EXPECT_EQ(source->HandedOut(), candles.size());

  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].time, b[i].time) << i;
    ASSERT_EQ(a[i].price, b[i].price) << i;
    ASSERT_EQ(a[i].qty, b[i].qty) << i;
  }
  // A reset replays from the first candle.
  a.clear();
  streamed.Reset(kStart);
  streamed.AdvanceTo(kStart + 2 * kHour);
  ASSERT_GT(a.size(), 400u);
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].time, b[i].time) << i;
    ASSERT_EQ(a[i].price, b[i].price) << i;
  }
}

}  // namespace
}  // namespace sim::testing
