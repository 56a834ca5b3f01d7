// The market streams' events from the engine, on the test's clock. The diff
// depth test plays the exchange's documented client: buffer events, take a
// depth snapshot, drop what it covers, apply the rest; its book must match
// the engine's at the end, from whichever moment it took the snapshot.
#include "streams/market_feed.h"

#include <map>
#include <random>

#include "engine_fixture.h"
#include "rest/json.h"

namespace sim::testing {
namespace {

using streams::MarketFeed;
using streams::ParseStreamName;

class MarketFeedTest : public EngineTest {
 protected:
  void Add(MarketFeed& feed, const char* name) {
    auto parsed = ParseStreamName(name);
    ASSERT_TRUE(parsed) << name;
    feed.Add(*parsed, engine_, now_);
  }
  // Observes, then runs the periodic streams at now_.
  void Step(MarketFeed& feed) {
    feed.Observe(engine_, sink_);
    feed.Tick(engine_, now_, sink_);
  }
  std::vector<Json> Sent(const std::string& stream) const {
    std::vector<Json> out;
    for (const auto& [s, payload] : sent_)
      if (s == stream) out.push_back(Json::parse(payload));
    return out;
  }

  std::vector<std::pair<std::string, std::string>> sent_;
  MarketFeed::Sink sink_ = [this](const std::string& s, const std::string& payload) {
    sent_.emplace_back(s, payload);
  };
};

using Levels = std::map<int64_t, std::string>;  // price units → quantity text

void Apply(Levels& side, const Json& changes) {
  for (const Json& level : changes) {
    const auto price = Decimal::Parse(level[0].get<std::string>())->units();
    const std::string qty = level[1].get<std::string>();
    if (Decimal::Parse(qty)->IsZero()) {
      side.erase(price);
    } else {
      side[price] = qty;
    }
  }
}

Levels FromBook(const std::vector<BookLevel>& side) {
  Levels out;
  for (const BookLevel& l : side) out[l.price.units()] = l.qty.ToString();
  return out;
}

// The client's levels from the far end of the engine's window inward: stale
// levels past the best price count against it.
Levels Within(const Levels& client, const Levels& window, bool bids) {
  Levels out;
  if (window.empty()) return out;
  for (const auto& [price, qty] : client) {
    if (bids ? price >= window.begin()->first : price <= window.rbegin()->first) out[price] = qty;
  }
  return out;
}

TEST_F(MarketFeedTest, DiffDepthKeepsABookInStepWithDepthSnapshots) {
  constexpr int kWindow = 40;
  MarketFeed feed(kWindow);
  Add(feed, "btcusdt@depth@100ms");
  Give("BTC", "100");
  Give("USDT", "10000000");

  // A seeded market: price moves, resting orders placed, cancelled and
  // filled; a snapshot (REST depth) taken at a few moments along the way.
  std::mt19937 rng(11);
  const std::vector<int> snapshotSteps = {0, 7, 60, 155};
  struct Snapshot {
    int64_t lastUpdateId;
    Levels bids, asks;
    size_t eventsBefore;
  };
  std::vector<Snapshot> snapshots;
  std::vector<std::string> resting;
  int price = 3000000;  // units of 0.01
  for (int step = 0; step < 200; ++step) {
    if (std::find(snapshotSteps.begin(), snapshotSteps.end(), step) != snapshotSteps.end()) {
      auto book = engine_.Depth("BTCUSDT", kWindow, now_);
      ASSERT_TRUE(book.ok());
      snapshots.push_back({book->lastUpdateId, FromBook(book->bids), FromBook(book->asks),
                           Sent("btcusdt@depth@100ms").size()});
    }
    const int action = static_cast<int>(rng() % 4);
    if (action == 0) {
      price += static_cast<int>(rng() % 9) - 4;
      ASSERT_TRUE(
          engine_.SetPrice("BTCUSDT", Decimal::FromUnits(int64_t{price} * 1000000), now_).ok());
    } else if (action == 1) {
      const bool buy = rng() % 2 == 0;
      const int offset = 1 + static_cast<int>(rng() % 30);
      const int64_t at = buy ? price - offset : price + 1 + offset;
      const std::string id = "o" + std::to_string(step);
      auto r = Limit(buy ? Side::kBuy : Side::kSell, "1", "0.01", TimeInForce::kGtc, id);
      r.price = Decimal::FromUnits(at * 1000000);
      if (engine_.PlaceOrder(r, now_).ok()) resting.push_back(id);
    } else if (action == 2 && !resting.empty()) {
      CancelRequest c;
      c.apiKey = "k";
      c.symbol = "BTCUSDT";
      c.origClientOrderId = resting[rng() % resting.size()];
      (void)engine_.CancelOrder(c, now_);
    } else if (action == 3 && !resting.empty()) {
      (void)engine_.FillOrder(resting[rng() % resting.size()], Dec("0.004"), "k", "BTCUSDT", now_);
    }
    now_ += 37;
    Step(feed);
  }
  now_ += 1000;
  Step(feed);

  const std::vector<Json> events = Sent("btcusdt@depth@100ms");
  ASSERT_GT(events.size(), 20u);
  auto final = engine_.Depth("BTCUSDT", kWindow, now_);
  ASSERT_TRUE(final.ok());
  EXPECT_EQ(events.back()["u"], final->lastUpdateId);
  for (const Snapshot& snap : snapshots) {
    SCOPED_TRACE("snapshot at update " + std::to_string(snap.lastUpdateId));
    Levels bids = snap.bids, asks = snap.asks;
    int64_t bookId = snap.lastUpdateId;
    bool first = true;
    for (size_t i = 0; i < events.size(); ++i) {
      const Json& e = events[i];
      EXPECT_EQ(e["e"], "depthUpdate");
      EXPECT_EQ(e["s"], "BTCUSDT");
      const int64_t U = e["U"], u = e["u"];
      if (u <= bookId) {
        // Only events sent before the snapshot may be wholly covered by it.
        EXPECT_LT(i, snap.eventsBefore);
        continue;
      }
      if (first) {
        EXPECT_LE(U, bookId + 1);
        first = false;
      } else {
        EXPECT_EQ(U, bookId + 1);
      }
      Apply(bids, e["b"]);
      Apply(asks, e["a"]);
      bookId = u;
    }
    EXPECT_EQ(bookId, final->lastUpdateId);
    const Levels wantBids = FromBook(final->bids), wantAsks = FromBook(final->asks);
    EXPECT_EQ(Within(bids, wantBids, true), wantBids);
    EXPECT_EQ(Within(asks, wantAsks, false), wantAsks);
  }
}

TEST_F(MarketFeedTest, BookTickerFollowsTheTopWithDepthsUpdateId) {
  MarketFeed feed;
  Add(feed, "btcusdt@bookTicker");
  Step(feed);
  EXPECT_TRUE(Sent("btcusdt@bookTicker").empty()) << "nothing changed since subscribing";

  MoveTo("30100");
  Step(feed);
  Step(feed);  // no change, no second event
  auto events = Sent("btcusdt@bookTicker");
  ASSERT_EQ(events.size(), 1u);
  auto book = engine_.Depth("BTCUSDT", 1, now_);
  EXPECT_EQ(events[0].dump(), Json::parse(R"({"u":)" + std::to_string(book->lastUpdateId) +
                                          R"(,"s":"BTCUSDT","b":"30100.00000000","B":"0.50000000",)"
                                          R"("a":"30100.01000000","A":"0.50000000"})")
                                  .dump());

  // A resting order at the best bid adds to its quantity.
  Place(Limit(Side::kBuy, "30100", "0.25"));
  Step(feed);
  events = Sent("btcusdt@bookTicker");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["B"], "0.75000000");
  EXPECT_GT(events[1]["u"].get<int64_t>(), events[0]["u"].get<int64_t>());
}

TEST_F(MarketFeedTest, TradesAsTheyPrintWithTheMakerSide) {
  MarketFeed feed;
  Add(feed, "btcusdt@trade");
  Place(Limit(Side::kBuy, "29990", "0.01", TimeInForce::kGtc, "rest"));
  MoveTo("29980");  // the resting buy is hit: the buyer is the maker
  Step(feed);
  Place(Limit(Side::kBuy, "30000", "0.02"));  // takes the ask: the buyer is the taker
  Step(feed);

  const auto events = Sent("btcusdt@trade");
  ASSERT_EQ(events.size(), 2u);
  const auto& trades = engine_.Trades();
  ASSERT_EQ(trades.size(), 2u);
  EXPECT_EQ(events[0]["t"], trades[0].id);
  EXPECT_EQ(events[0]["p"], "29990.00000000");
  EXPECT_EQ(events[0]["q"], "0.01000000");
  EXPECT_EQ(events[0]["m"], true);
  EXPECT_EQ(events[0]["T"], trades[0].time);
  EXPECT_EQ(events[1]["t"], trades[1].id);
  EXPECT_EQ(events[1]["m"], false);
  EXPECT_EQ(events[1]["p"], "29980.01000000");

  // A reset starts the tape again; the stream goes on with the new one, and
  // update ids keep growing.
  const int64_t idBefore = *engine_.UpdateId("BTCUSDT");
  engine_.Reset(now_);
  EXPECT_GT(*engine_.UpdateId("BTCUSDT"), idBefore);
  Place(Limit(Side::kBuy, "30000.01", "0.01"));
  Step(feed);
  ASSERT_EQ(Sent("btcusdt@trade").size(), 3u);
  EXPECT_EQ(Sent("btcusdt@trade")[2]["t"], engine_.Trades().back().id);
}

TEST_F(MarketFeedTest, PartialDepthOnItsPeriodOnlyWhileSubscribed) {
  MarketFeed feed;
  Add(feed, "btcusdt@depth5");
  Add(feed, "btcusdt@depth5");  // a second subscriber shares the stream
  Step(feed);
  now_ += 999;
  Step(feed);
  now_ += 1;
  Step(feed);
  auto events = Sent("btcusdt@depth5");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["bids"].size(), 5u);
  EXPECT_EQ(events[0]["asks"][0][0], "30000.01000000");
  EXPECT_EQ(events[0]["lastUpdateId"], engine_.Depth("BTCUSDT", 5, now_)->lastUpdateId);

  feed.Remove("btcusdt@depth5");
  EXPECT_TRUE(feed.Active("btcusdt@depth5"));
  feed.Remove("btcusdt@depth5");
  EXPECT_FALSE(feed.Active("btcusdt@depth5"));
  now_ += 5000;
  Step(feed);
  EXPECT_EQ(Sent("btcusdt@depth5").size(), 2u);
}

}  // namespace
}  // namespace sim::testing
