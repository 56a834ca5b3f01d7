/*
 * These tests cover the rule checks a simulated backtest makes on the exchange's books, the replay
 * of injected faults and crashes from a seed, and the parsing of a rate with an optional seed. The
 * book tests place orders straight into a sim engine and then ask CheckOpenOrders what is wrong.
 * They share one set of reported breaches, so the order of placing and checking inside a test
 * matters.
 */
#include "backtest/simulation.h"

#include <gtest/gtest.h>

#include "engine/config.h"

namespace backtest {
namespace {

constexpr int64_t kStart = 1704067200000;

// Dereferences the parse result unchecked, so the text must be a valid decimal literal.
sim::Decimal D(const char* text) {
  return *sim::Decimal::Parse(text);
}

class Books : public ::testing::Test {
 protected:
  Books() : engine(sim::DefaultConfig("k", "s"), kStart) {
    rules.apiKey = "k";
    rules.symbol = "BTCUSDT";
    rules.directionLetter = 'L';
    rules.isLong = true;
    rules.openOrdersLimit = 2;
    rules.minNotional = D("5");
    rules.stepSize = D("0.00001");
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on with
  // the order missing.
  void Buy(const std::string& id, const char* price, const char* qty = "0.001") {
    sim::NewOrderRequest r;
    r.apiKey = "k";
    r.symbol = "BTCUSDT";
    r.side = sim::Side::kBuy;
    r.quantity = D(qty);
    r.price = D(price);
    r.newClientOrderId = id;
    ASSERT_TRUE(engine.PlaceOrder(r, kStart).ok()) << id;
  }
  // The list of violations is new for each call, but `reported` lives on in the fixture, so a
  // second call returns only breaches not returned before.
  std::vector<std::string> Found() {
    std::vector<Violation> found;
    CheckOpenOrders(engine, rules, kStart, trail, &reported, &found);
    std::vector<std::string> what;
    for (const auto& v : found) what.push_back(v.what);
    return what;
  }

  sim::Engine engine;
  BookRules rules;
  RequestTrail trail;
  std::set<std::string> reported;
};

// SHORT quote near the smallest order (5 USDT, steps of 0.00001 BTC): the bot
// leaves quote within a step of it to the next wave, judged at the ask it read
// (56,705: 5.566 - 0.567 < 5). Seed 38 of the settings-space soak then saw a
// last price of about 56,000 and reported those 5.566 USDT as uncovered.
TEST(UncoveredValue, ShortQuoteCountsOnlyWhenItClearlyBuysTheSmallestOrder) {
  struct Case {
    const char* usdt;
    double uncovered;
  };
  // At 56,000 a step of 0.00001 BTC is worth 0.56 USDT. 5.566 less one such step is 5.006, still
  // above 5, so expecting 0 here demands a wider margin than one step at the last price. 6.2
  // leaves 5.64 and counts in full, while 4 is below the minimum from the start.
  for (const Case c : {Case{"5.566", 0}, Case{"6.2", 6.2}, Case{"4", 0}}) {
    sim::EngineConfig config = sim::DefaultConfig("k", "s");
    config.accounts.at(0).balances = {{"USDT", D(c.usdt)}, {"BTC", D("0")}};
    sim::Engine engine(config, kStart);
    BookRules rules;
    rules.apiKey = "k";
    rules.symbol = "BTCUSDT";
    rules.isLong = false;
    rules.minNotional = D("5");
    rules.stepSize = D("0.00001");
    EXPECT_DOUBLE_EQ(UncoveredValue(engine, rules, D("56000")), c.uncovered) << c.usdt;
  }
}

TEST_F(Books, TheOpenOrderRulesCatchWhatTheyGuard) {
  Buy("L1704067200B1704067300N000", "29000");
  Buy("L1704067200B1704067300N001", "28000");
  EXPECT_TRUE(Found().empty());

  // A third entry, at the price of the first: two rules broken at once.
  Buy("L1704067200B1704067300N002", "29000");
  const auto found = Found();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].find("two open orders at BUY 29000"), std::string::npos) << found[0];
  EXPECT_NE(found[1].find("more than OPEN_ORDERS 2"), std::string::npos) << found[1];
  EXPECT_TRUE(Found().empty()) << "each breach is reported once";
}

TEST_F(Books, AnOrderOfAnEndedWaveBesideTheNewGridIsAnOrphan) {
  Buy("L1704067200B1704067300N000", "29000");
  // Placed after a restart: another process start, the same wave.
  Buy("L1704070000B1704067300N001", "28000");
  EXPECT_TRUE(Found().empty());
  // With the limit still at 2, the third order would add a breach of OPEN_ORDERS and blur the
  // count of orphans below.
  rules.openOrdersLimit = 5;
  Buy("L1704070000B1704075000N000", "29500");
  const auto found = Found();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].find("order L1704067200B1704067300N000 of an ended wave"), std::string::npos)
      << found[0];
}

TEST(Simulation, FaultsAndCrashesReplayFromTheirSeeds) {
  // Writes all that one seed produces into a single string, so that comparing two strings compares
  // both whole sequences. Of the 200 requests, 67 are orders (i = 0, 3, ... 198).
  auto draws = [](uint64_t seed) {
    sim::Engine engine(sim::DefaultConfig("k", "s"), kStart);
    sim::RestApi rest(engine);
    FaultInjector faults(0.5, seed);
    sim::RestRequest get{"GET", "/api/v3/account", "", "", {}, "127.0.0.1"};
    sim::RestRequest order{"POST", "/api/v3/order", "", "", {}, "127.0.0.1"};
    std::string seen;
    for (int i = 0; i < 200; ++i) {
      const auto type = faults.Draw(i % 3 ? get : order, rest);
      seen += type ? FaultName(*type) : "-";
      seen += ' ';
    }
    CrashSchedule crashes(30, seed, kStart);
    // Walks one simulated day in steps of a second; Next is called only after a crash came due,
    // with the time of that crash.
    for (int64_t t = kStart; t < kStart + 86400000; t += 1000) {
      if (auto point = crashes.Due(t)) {
        seen += std::to_string(t) + ":" + std::to_string(static_cast<int>(*point)) + " ";
        crashes.Next(t);
      }
    }
    return seen;
  };
  EXPECT_EQ(draws(42), draws(42));
  EXPECT_NE(draws(42), draws(43));
  const std::string seen = draws(42);
  // This rests on what seed 42 happens to draw: a change in how faults are drawn can lose a kind
  // here without any kind being broken. A plain search will do, as none of these names contains
  // another.
  for (const char* kind : {"server_error", "timeout", "dropped", "malformed", "lost_answer",
                           "hidden_order", "ban_retry_after", "ban_no_retry_after", "clock_shift"})
    EXPECT_NE(seen.find(kind), std::string::npos) << kind;
}

TEST(Simulation, RateAndSeedArguments) {
  struct Case {
    const char* text;
    bool ok;
    double value;
    std::optional<uint64_t> seed;
  };
  // A missing seed is reported as nullopt so that a caller can tell it from a given one, but a
  // colon with nothing after it is an error. Zero and negative rates are refused too.
  for (const Case& c :
       {Case{"0.1", true, 0.1, std::nullopt}, Case{"0.1:7", true, 0.1, 7},
        Case{"60:123", true, 60, 123}, Case{"0", false, 0, {}}, Case{"-1", false, 0, {}},
        Case{"x", false, 0, {}}, Case{"0.1:", false, 0, {}}, Case{"0.1:x", false, 0, {}},
        Case{"", false, 0, {}}}) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseRateAndSeed(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(parsed->value, c.value);
    EXPECT_EQ(parsed->seed, c.seed);
  }
}

}  // namespace
}  // namespace backtest
