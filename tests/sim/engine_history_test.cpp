/*
 * Checks what the engine tells about the past: trade and order lists, candles and the 24-hour
 * ticker, and beside them the order book view and the exchange filters. HistoryTest lays down
 * hourly buys and queries the engine directly; the other tests shape the market through the
 * fixture and read it back through the JSON builders. These builders take the engine and a time,
 * so a test moves now_ first and asks afterwards. The fixture is built anew per test and ids begin
 * at 1, which is why expected ids can be written as plain numbers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"
#include "rest/market_json.h"

namespace sim::testing {
namespace {

constexpr int64_t kHour = 3600 * 1000;

// Twelve buys, one per hour, each filling at once (taker).
class HistoryTest : public EngineTest {
 protected:
  // Buy number n happens at kStart + (n - 1) hours, so trade 6 and order 6 both sit at kStart + 5
  // h, and now_ ends at kStart + 12 h. One fill per order keeps trade ids equal to order ids, and
  // the expected lists below rely on that.
  void SetUp() override {
    for (int i = 0; i < 12; ++i) {
      Place(Limit(Side::kBuy, "30000.01", "0.001"));
      now_ += kHour;
    }
  }
  // The account and symbol are set here, after the caller's fields, so a test can clear its query
  // with {} and set just the filter it is about. An error fails the test and yields an empty list.
  std::vector<int64_t> TradeIds(HistoryQuery q) {
    q.apiKey = "k";
    q.symbol = "BTCUSDT";
    auto trades = engine_.MyTrades(q, now_);
    EXPECT_TRUE(trades.ok()) << (trades.ok() ? "" : trades.error().msg);
    std::vector<int64_t> ids;
    if (trades.ok())
      for (const auto& t : *trades) ids.push_back(t.id);
    return ids;
  }
  std::vector<int64_t> OrderIds(HistoryQuery q) {
    q.apiKey = "k";
    q.symbol = "BTCUSDT";
    auto orders = engine_.AllOrders(q, now_);
    EXPECT_TRUE(orders.ok()) << (orders.ok() ? "" : orders.error().msg);
    std::vector<int64_t> ids;
    if (orders.ok())
      for (const auto& o : *orders) ids.push_back(o.orderId);
    return ids;
  }
};

TEST_F(HistoryTest, WindowsAndLimitsPickTheRightEndAscending) {
  using V = std::vector<int64_t>;
  HistoryQuery q;
  EXPECT_EQ(TradeIds(q).size(), 12u);
  q.limit = 3;
  EXPECT_EQ(TradeIds(q), (V{10, 11, 12}));  // newest, ascending
  // With a start time the limit counts forward from it. Trade 3 lies exactly on kStart + 2 h and
  // is returned, so the start belongs to the window.
  q.startTime = kStart + 2 * kHour;
  EXPECT_EQ(TradeIds(q), (V{3, 4, 5}));  // oldest from the start
  q.startTime.reset();
  // With an end time alone the limit counts backward. Trade 6 lies exactly on kStart + 5 h, so the
  // end belongs to the window too.
  q.endTime = kStart + 5 * kHour;
  EXPECT_EQ(TradeIds(q), (V{4, 5, 6}));  // newest up to the end
  q.startTime = kStart + 5 * kHour;
  q.limit = 10;
  EXPECT_EQ(TradeIds(q), (V{6}));  // start == end is allowed
  q = {};
  q.fromId = 11;
  EXPECT_EQ(TradeIds(q), (V{11, 12}));
  q = {};
  // For trades orderId is an exact match and gives the fills of that order. In AllOrders below it
  // is a starting point instead: 5 with limit 2 gives orders 5 and 6.
  q.orderId = 4;
  EXPECT_EQ(TradeIds(q), (V{4}));
  q = {};
  q.limit = 5000;  // cut to the maximum, not refused
  EXPECT_EQ(TradeIds(q).size(), 12u);

  q = {};
  q.limit = 2;
  EXPECT_EQ(OrderIds(q), (V{11, 12}));
  q.orderId = 5;
  EXPECT_EQ(OrderIds(q), (V{5, 6}));
  q.orderId.reset();
  q.startTime = kStart + kHour;
  q.endTime = kStart + 3 * kHour;
  q.limit = 10;
  EXPECT_EQ(OrderIds(q), (V{2, 3, 4}));
}

TEST_F(HistoryTest, WindowAndCombinationErrors) {
  struct Case {
    std::optional<int64_t> orderId, fromId, startTime, endTime;
    int code;
  };
  // In order: a window one millisecond over 24 hours, an order id combined with a start time, and
  // a trade id combined with an end time. The first has its own code; the two bad combinations
  // share another.
  const Case cases[] = {
      {std::nullopt, std::nullopt, kStart, kStart + 24 * kHour + 1, -1127},
      {4, std::nullopt, kStart, std::nullopt, -1128},
      {std::nullopt, 3, std::nullopt, kStart + kHour, -1128},
  };
  for (const Case& c : cases) {
    HistoryQuery q{"k", "BTCUSDT", c.orderId, c.fromId, c.startTime, c.endTime};
    auto trades = engine_.MyTrades(q, now_);
    ASSERT_FALSE(trades.ok());
    EXPECT_EQ(trades.error().code, c.code);
  }
  HistoryQuery wide{"k", "BTCUSDT", std::nullopt, std::nullopt, kStart, kStart + 24 * kHour + 1};
  auto orders = engine_.AllOrders(wide, now_);
  ASSERT_FALSE(orders.ok());
  EXPECT_EQ(orders.error().msg, "More than 24 hours between startTime and endTime.");
  // Exactly 24 hours is still accepted, even though this end lies 12 hours after now_.
  wide.endTime = kStart + 24 * kHour;
  EXPECT_TRUE(engine_.AllOrders(wide, now_).ok());
}

TEST_F(EngineTest, KlinesAreComputedFromThePath) {
  // Minute 0: 30000 → 30010 → 29990; minute 1: nothing; minute 2: a taker buy at the ask.
  MoveTo("30010", 10000);
  MoveTo("29990", 20000);
  // kStart is 20 s into its minute. The two moves therefore fall at seconds 30 and 50 of minute 0,
  // and the buy, 125 s after kStart, falls 145 s after open0, in minute 2.
  now_ = kStart + 2 * 60000 + 5000;
  Place(Limit(Side::kBuy, "29990.01", "0.002"));
  now_ = kStart + 3 * 60000;
  auto klines =
      KlinesJson(engine_, "BTCUSDT", "1m", std::nullopt, std::nullopt, std::nullopt, now_);
  ASSERT_TRUE(klines.ok());
  int64_t open0 = kStart - kStart % 60000;
  // The flat history before the start fills the default 500 candles.
  ASSERT_EQ(klines->size(), 500u);
  // Counts from the newest candle, n = 1. now_ is in minute 3, which is still running, so minute 0
  // is n = 4 and the trade's minute is n = 2.
  auto last = [](const Json& list, size_t n) -> const Json& { return list[list.size() - n]; };
  const Json& k0 = last(*klines, 4);
  EXPECT_EQ(k0[0], open0);
  EXPECT_EQ(k0[1], "30000.00000000");
  EXPECT_EQ(k0[2], "30010.00000000");
  EXPECT_EQ(k0[3], "29990.00000000");
  EXPECT_EQ(k0[4], "29990.00000000");
  // Price moves alone add no volume; trades do.
  EXPECT_EQ(k0[5], "0.00000000");
  EXPECT_EQ(k0[6], open0 + 59999);
  // A quiet minute carries the last price.
  EXPECT_EQ(last(*klines, 3)[1], "29990.00000000");
  EXPECT_EQ(last(*klines, 3)[2], "29990.00000000");
  const Json& k2 = last(*klines, 2);
  // The fill price itself enters the candle, so the high is the ask that was paid, one tick above
  // the path price of 29990.
  EXPECT_EQ(k2[2], "29990.01000000");
  EXPECT_EQ(k2[5], "0.00200000");
  EXPECT_EQ(k2[7], "59.98002000");
  EXPECT_EQ(k2[8], 1);
  EXPECT_EQ(k2[9], "0.00200000");  // the buy was the taker
  EXPECT_EQ(k2[11], "0");

  // kStart sits 200 s into a 5-minute candle: the moves land in the first,
  // the trade in the second.
  auto five = KlinesJson(engine_, "BTCUSDT", "5m", std::nullopt, std::nullopt, std::nullopt, now_);
  ASSERT_TRUE(five.ok());
  ASSERT_EQ(five->size(), 500u);
  EXPECT_EQ(last(*five, 2)[0], kStart - 200000);
  EXPECT_EQ(last(*five, 2)[2], "30010.00000000");
  EXPECT_EQ(last(*five, 2)[3], "29990.00000000");
  EXPECT_EQ(last(*five, 1)[1], "29990.00000000");
  EXPECT_EQ(last(*five, 1)[5], "0.00200000");

  // A start time makes the limit count forward: minutes 1 and 2 come back although minute 3
  // exists.
  auto limited = KlinesJson(engine_, "BTCUSDT", "1m", open0 + 60000, std::nullopt, 2, now_);
  ASSERT_TRUE(limited.ok());
  ASSERT_EQ(limited->size(), 2u);
  EXPECT_EQ((*limited)[0][0], open0 + 60000);

  auto bad = KlinesJson(engine_, "BTCUSDT", "7m", std::nullopt, std::nullopt, std::nullopt, now_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, -1120);
  EXPECT_EQ(bad.error().msg, "Invalid interval.");
}

TEST_F(EngineTest, KlineBucketsFollowTheCalendar) {
  // kStart is Tuesday 2023-11-14 22:13:20 UTC.
  struct Case {
    const char* interval;
    int64_t open, close;
  };
  // Weeks and months cannot come from dividing the time by a fixed length: the epoch was a
  // Thursday while weeks open on Monday, and months differ in length.
  const Case cases[] = {
      {"1s", kStart, kStart + 999},         {"1h", 1699999200000, 1700002799999},  // 22:00
      {"1d", 1699920000000, 1700006399999},                                        // 2023-11-14
      {"1w", 1699833600000, 1700438399999},  // Monday 2023-11-13
      {"1M", 1698796800000, 1701388799999},  // 2023-11-01 .. 11-30
  };
  for (const Case& c : cases) {
    auto klines =
        KlinesJson(engine_, "BTCUSDT", c.interval, std::nullopt, std::nullopt, std::nullopt, now_);
    ASSERT_TRUE(klines.ok()) << c.interval;
    ASSERT_FALSE(klines->empty()) << c.interval;
    EXPECT_EQ(klines->back()[0], c.open) << c.interval;
    // The close is the end of the whole bucket, although now_ is still inside it.
    EXPECT_EQ(klines->back()[6], c.close) << c.interval;
  }
  // Forty days on, monthly candles cover November and December.
  now_ += 40LL * 24 * kHour;
  auto months =
      KlinesJson(engine_, "BTCUSDT", "1M", std::nullopt, std::nullopt, std::nullopt, now_);
  ASSERT_TRUE(months.ok());
  ASSERT_GE(months->size(), 2u);
  EXPECT_EQ(months->back()[0], 1701388800000);                 // 2023-12-01
  EXPECT_EQ((*months)[months->size() - 2][0], 1698796800000);  // 2023-11-01
  // endTime alone gives the newest candles up to it.
  auto hours = KlinesJson(engine_, "BTCUSDT", "1h", std::nullopt, kStart + 5 * kHour, 2, now_);
  ASSERT_TRUE(hours.ok());
  ASSERT_EQ(hours->size(), 2u);
  // The candle that contains endTime counts as the newest, so the last open is 22:00 plus five
  // hours.
  EXPECT_EQ((*hours)[1][0], 1699999200000 + 5 * kHour);
}

TEST_F(EngineTest, TickerCoversTheLast24Hours) {
  MoveTo("33000", 3600000);  // +10 %
  now_ += 2 * 3600000;
  Place(Limit(Side::kBuy, "33000.01", "0.001"));
  auto ticker = Ticker24hJson(engine_, "BTCUSDT", true, now_);
  ASSERT_TRUE(ticker.ok());
  const Json& t = *ticker;
  // The window reaches back to before kStart, where the flat history supplies 30000 as the opening
  // price.
  EXPECT_EQ(t["openPrice"], "30000.00000000");
  EXPECT_EQ(t["lastPrice"], "33000.01000000");
  // (33000.01 - 30000) / 30000 is 10.00003 %, shown with three decimals.
  EXPECT_EQ(t["priceChangePercent"], "10.000");
  EXPECT_EQ(t["highPrice"], "33000.01000000");
  EXPECT_EQ(t["volume"], "0.00100000");
  EXPECT_EQ(t["weightedAvgPrice"], "33000.01000000");
  EXPECT_EQ(t["count"], 1);
  EXPECT_EQ(t["firstId"], 1);
  // A day later the window has moved past everything but the carried price.
  now_ += 25 * 3600000;
  ticker = Ticker24hJson(engine_, "BTCUSDT", false, now_);
  ASSERT_TRUE(ticker.ok());
  // The window now opens at kStart + 4 h, an hour after the trade. The carried price is that of
  // the trade, 33000.01, not the 33000 set by MoveTo.
  EXPECT_EQ((*ticker)["openPrice"], "33000.01000000");
  EXPECT_EQ((*ticker)["volume"], "0.00000000");
  EXPECT_EQ((*ticker)["firstId"], -1);
  // The flag passed as false selects the short form, which leaves out the change fields checked
  // above.
  EXPECT_FALSE(ticker->contains("priceChangePercent"));
}

TEST_F(EngineTest, DepthShowsLevelsAroundTheTopAndRestingOrders) {
  // Two ticks under the best bid, so the order rests and shares the third bid level.
  Place(Limit(Side::kBuy, "29999.98", "0.25"));
  auto depth = DepthJson(engine_, "BTCUSDT", 5, now_);
  ASSERT_TRUE(depth.ok());
  const Json& bids = (*depth)["bids"];
  const Json& asks = (*depth)["asks"];
  ASSERT_EQ(bids.size(), 5u);
  ASSERT_EQ(asks.size(), 5u);
  EXPECT_EQ(bids[0][0], "30000.00000000");
  EXPECT_EQ(bids[2][0], "29999.98000000");
  EXPECT_EQ(bids[2][1], "0.75000000");  // 0.5 synthetic + 0.25 ours
  EXPECT_EQ(asks[0][0], "30000.01000000");
  EXPECT_EQ(asks[4][0], "30000.05000000");
}

TEST_F(EngineTest, ExchangeInfoFilters) {
  auto info = ExchangeInfoJson(engine_, {"BTCUSDT"}, Json::array(), now_);
  ASSERT_TRUE(info.ok());
  const Json& sym = (*info)["symbols"][0];
  EXPECT_EQ(sym["symbol"], "BTCUSDT");
  std::map<std::string, Json> filters;
  // Keyed by type, so the checks do not depend on the order of the filter list.
  for (const Json& f : sym["filters"]) filters[f["filterType"]] = f;
  EXPECT_EQ(filters["PRICE_FILTER"]["tickSize"], "0.01000000");
  EXPECT_EQ(filters["LOT_SIZE"]["stepSize"], "0.00001000");
  EXPECT_EQ(filters["LOT_SIZE"]["minQty"], "0.00001000");
  EXPECT_EQ(filters["NOTIONAL"]["minNotional"], "5.00000000");
  EXPECT_EQ(ExchangeInfoJson(engine_, {"NOPE"}, Json::array(), now_).error().code, -1121);
}

}  // namespace
}  // namespace sim::testing
