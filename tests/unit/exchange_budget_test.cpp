// The shared request budget: the exchange's charges, the ledger's arithmetic
// on the virtual clock, what the exchange reports, and the budget inside the
// request skeleton.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "exchange/market_calls.h"
#include "exchange/request_budget.h"
#include "exchange_fixture.h"
#include "platform/locked_file.h"
#include "platform/private_folder.h"
#include "support/doubles.h"

namespace vantrel::testing {
namespace {

constexpr int64_t kMinute = 60000;
// The start of a minute, well inside the virtual clock's range.
constexpr int64_t kT0 = (kStartMs / kMinute + 1) * kMinute;

RateLimits Limits(int weight) {
  RateLimits limits;
  limits.weight.limit = weight;
  return limits;
}

TEST(ExchangeCost, ChargesAsTheExchangeDoesToday) {
  struct Case {
    const char* method;
    const char* path;
    const char* params;
    int weight;
    int orders;
  };
  const Case cases[] = {
      {"GET", "/api/v3/depth", "limit=5&symbol=BTCUSDT", 5, 0},
      {"GET", "/api/v3/depth", "symbol=BTCUSDT", 5, 0},
      {"GET", "/api/v3/depth", "limit=500&symbol=BTCUSDT", 25, 0},
      {"GET", "/api/v3/depth", "limit=1000", 50, 0},
      {"GET", "/api/v3/depth", "limit=5000", 250, 0},
      {"GET", "/api/v3/ticker/24hr", "symbol=BTCUSDT", 2, 0},
      {"GET", "/api/v3/ticker/24hr", "", 80, 0},
      {"GET", "/api/v3/ticker/24hr", "symbols=%5B%22A%22%2C%22B%22%5D", 2, 0},
      {"GET", "/api/v3/account", "&recvWindow=5000&timestamp=0", 20, 0},
      {"GET", "/api/v3/account/commission", "&symbol=BTCUSDT", 20, 0},
      {"GET", "/api/v3/exchangeInfo", "symbol=BTCUSDT", 20, 0},
      {"GET", "/api/v3/openOrders", "&symbol=BTCUSDT&timestamp=0", 6, 0},
      {"GET", "/api/v3/openOrders", "&timestamp=0", 80, 0},
      {"GET", "/api/v3/myTrades", "&symbol=BTCUSDT&startTime=1", 20, 0},
      {"GET", "/api/v3/myTrades", "&symbol=BTCUSDT&orderId=7", 5, 0},
      {"GET", "/api/v3/allOrders", "&symbol=BTCUSDT", 20, 0},
      {"GET", "/api/v3/order", "&symbol=BTCUSDT&origClientOrderId=x", 4, 0},
      {"GET", "/api/v3/klines", "symbol=BTCUSDT&interval=5m&limit=15", 2, 0},
      {"POST", "/api/v3/order", "&symbol=BTCUSDT", 1, 1},
      {"POST", "/api/v3/order/cancelReplace", "&symbol=BTCUSDT", 1, 1},
      {"DELETE", "/api/v3/order", "&symbol=BTCUSDT", 1, 0},
      {"GET", "/sapi/v1/asset/tradeFee", "&symbol=BTCUSDT", 0, 0},
  };
  for (const Case& c : cases) {
    const ExchangeCost cost = ExchangeCostOf(c.method, c.path, c.params);
    EXPECT_EQ(cost.weight, c.weight) << c.method << " " << c.path << "?" << c.params;
    EXPECT_EQ(cost.orders, c.orders) << c.method << " " << c.path << "?" << c.params;
  }
}

// Two bots on one limit of 100 (98 usable), calling in turn at 10 each.
TEST(BudgetArithmetic, TwoBotsShareOneLimitAndANewMinuteFreesIt) {
  std::vector<BudgetEntry> ledger;
  const RateLimits limits = Limits(100);
  std::map<std::string, int> granted;
  int64_t now = kT0 + 1000;
  bool refused[2] = {false, false};
  for (int turn = 0; turn < 40; ++turn) {
    const std::string bot = turn % 2 == 0 ? "A" : "B";
    const BudgetVerdict v = Reserve(ledger, bot, limits, {}, now, {10, 0});
    if (v.granted) {
      granted[bot] += 10;
    } else {
      refused[turn % 2] = true;
      EXPECT_EQ(v.waitMs, kT0 + kMinute - now + 50) << "turn " << turn;
      EXPECT_NE(v.why.find("of 100 weight this minute, 2 bots"), std::string::npos) << v.why;
    }
    now += 100;
  }
  EXPECT_TRUE(refused[0] && refused[1]);
  EXPECT_LE(granted["A"] + granted["B"], 98);
  EXPECT_EQ(granted["A"], granted["B"]);
  EXPECT_GE(granted["A"], 40);

  // The next minute starts with nothing booked.
  const BudgetVerdict next = Reserve(ledger, "A", limits, {}, kT0 + kMinute + 100, {10, 0});
  EXPECT_TRUE(next.granted);
  EXPECT_EQ(next.machineWeight, 10);
  EXPECT_EQ(next.ownWeight, 10);
}

TEST(BudgetArithmetic, AKilledBotsBookingsEndWithTheirWindow) {
  std::vector<BudgetEntry> ledger;
  const RateLimits limits = Limits(100);
  // A books 90 and dies.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(Reserve(ledger, "A", limits, {}, kT0 + 1000 + i, {10, 0}).granted);
  }
  EXPECT_FALSE(Reserve(ledger, "B", limits, {}, kT0 + 5000, {10, 0}).granted);
  // Next minute: A's bookings no longer count against the machine; A is still
  // owed room for what it used, so B gets at least its half.
  int next = 0;
  for (int i = 0; i < 20; ++i) {
    if (Reserve(ledger, "B", limits, {}, kT0 + kMinute + 1000 + i, {10, 0}).granted) next += 10;
  }
  EXPECT_GE(next, 40);
  // The minute after, A is forgotten: B alone uses the whole limit.
  int after = 0;
  for (int i = 0; i < 20; ++i) {
    if (Reserve(ledger, "B", limits, {}, kT0 + 2 * kMinute + 1000 + i, {10, 0}).granted)
      after += 10;
  }
  EXPECT_EQ(after, 90);
  for (const BudgetEntry& e : ledger) EXPECT_NE(e.who, "A") << WriteLedger(ledger);
}

// A request booked in a window's last second may reach the exchange after
// the turn: it is booked in the next window too.
TEST(BudgetArithmetic, ABookingAtTheTurnCountsInBothWindows) {
  std::vector<BudgetEntry> ledger;
  ASSERT_TRUE(Reserve(ledger, "A", Limits(6000), {}, kT0 + kMinute - 300, {20, 0}).granted);
  const BudgetVerdict v = Reserve(ledger, "B", Limits(6000), {}, kT0 + kMinute + 10, {5, 0});
  EXPECT_EQ(v.machineWeight, 25);
}

// One bot calls five times as often as the two others; from the second
// minute on, when all three have had to wait, each gets about a third.
TEST(BudgetArithmetic, FairSharesUnderContention) {
  std::vector<BudgetEntry> ledger;
  const RateLimits limits = Limits(600);
  const std::string names[] = {"fast", "slowA", "slowB"};
  const int attemptsPerTick[] = {5, 1, 1};
  for (int minute = 0; minute < 4; ++minute) {
    std::map<std::string, int> used;
    std::map<std::string, bool> waiting;
    for (int tick = 0; tick < 600; ++tick) {
      const int64_t now = kT0 + minute * kMinute + tick * 100;
      for (int b = 0; b < 3; ++b) {
        for (int a = 0; a < attemptsPerTick[b] && !waiting[names[b]]; ++a) {
          const BudgetVerdict v = Reserve(ledger, names[b], limits, {}, now, {20, 0});
          if (v.granted) {
            used[names[b]] += 20;
          } else {
            waiting[names[b]] = true;  // until the window turns
          }
        }
      }
    }
    const int total = used["fast"] + used["slowA"] + used["slowB"];
    EXPECT_LE(total, 588) << "minute " << minute;
    if (minute == 0) continue;
    EXPECT_GE(total, 540) << "minute " << minute;
    const int least = std::min({used["fast"], used["slowA"], used["slowB"]});
    const int most = std::max({used["fast"], used["slowA"], used["slowB"]});
    EXPECT_GE(least * 10, most * 8) << "minute " << minute << ": fast " << used["fast"]
                                    << ", slowA " << used["slowA"] << ", slowB " << used["slowB"];
  }
}

// A bot that asks rarely lends its room: the busy one is not held to a third.
TEST(BudgetArithmetic, AQuietBotLendsItsShare) {
  std::vector<BudgetEntry> ledger;
  const RateLimits limits = Limits(600);
  for (int minute = 0; minute < 3; ++minute) {
    int busy = 0;
    for (int tick = 0; tick < 600; ++tick) {
      const int64_t now = kT0 + minute * kMinute + tick * 100;
      if (tick % 100 == 0) Reserve(ledger, "quiet", limits, {}, now, {5, 0});
      if (Reserve(ledger, "busy", limits, {}, now, {20, 0}).granted) busy += 20;
    }
    EXPECT_GE(busy, 500) << "minute " << minute;
  }
}

TEST(BudgetArithmetic, NewOrdersHaveTheirOwnLimitsAndAMachineShare) {
  RateLimits limits;
  limits.orders = {{10000, 10}};  // 9 usable after the margin
  std::vector<BudgetEntry> ledger;
  int placed = 0;
  for (int i = 0; i < 20; ++i) {
    if (Reserve(ledger, "A", limits, {}, kT0 + 100 + i, {1, 1}).granted) ++placed;
  }
  EXPECT_EQ(placed, 9);
  const BudgetVerdict v = Reserve(ledger, "B", limits, {}, kT0 + 200, {1, 1});
  EXPECT_FALSE(v.granted);
  EXPECT_EQ(v.waitMs, 10000 - 200 + 50);
  EXPECT_NE(v.why.find("new orders in this 10 s window"), std::string::npos) << v.why;
  // A call that places nothing is not held up by the order count.
  EXPECT_TRUE(Reserve(ledger, "B", limits, {}, kT0 + 300, {20, 0}).granted);

  std::vector<BudgetEntry> half;
  placed = 0;
  for (int i = 0; i < 20; ++i) {
    if (Reserve(half, "A", limits, {50}, kT0 + 100 + i, {1, 1}).granted) ++placed;
  }
  EXPECT_EQ(placed, 4);
}

TEST(BudgetReported, AFigureAboveTheLedgersSumHoldsTheMachineBack) {
  std::vector<BudgetEntry> ledger;
  const RateLimits limits = Limits(1000);
  ASSERT_TRUE(Reserve(ledger, "A", limits, {}, kT0 + 5000, {20, 0}).granted);
  // Another program on the IP has used 900.
  RecordReported(ledger, limits, {{"x-mbx-used-weight-1m", "920"}}, kT0 + 5000, kT0 + 5010);
  const BudgetVerdict v = Reserve(ledger, "A", limits, {}, kT0 + 6000, {80, 0});
  EXPECT_FALSE(v.granted);
  EXPECT_EQ(v.machineWeight, 920);
  // A lower figure changes nothing.
  std::vector<BudgetEntry> other;
  ASSERT_TRUE(Reserve(other, "A", limits, {}, kT0 + 5000, {20, 0}).granted);
  RecordReported(other, limits, {{"x-mbx-used-weight-1m", "3"}}, kT0 + 5000, kT0 + 5010);
  EXPECT_EQ(Reserve(other, "A", limits, {}, kT0 + 6000, {0, 0}).machineWeight, 20);
}

TEST(BudgetReported, UnclearOrMalformedFiguresAreIgnored) {
  const RateLimits limits = Limits(1000);
  struct Case {
    const char* value;
    int64_t sent;
    int64_t answered;
  };
  const Case cases[] = {
      {"abc", kT0 + 5000, kT0 + 5010},
      {"-5", kT0 + 5000, kT0 + 5010},
      {"", kT0 + 5000, kT0 + 5010},
      {"900x", kT0 + 5000, kT0 + 5010},
      {"99999999999999999999999", kT0 + 5000, kT0 + 5010},
      {"900", kT0 + 200, kT0 + 250},                   // the last minute's figure, maybe
      {"900", kT0 + kMinute - 10, kT0 + kMinute + 5},  // answered after the turn
  };
  for (const Case& c : cases) {
    std::vector<BudgetEntry> ledger;
    RecordReported(ledger, limits, {{"x-mbx-used-weight-1m", c.value}}, c.sent, c.answered);
    EXPECT_EQ(Reserve(ledger, "A", limits, {}, c.answered, {0, 0}).machineWeight, 0)
        << "\"" << c.value << "\" sent " << c.sent - kT0 << " answered " << c.answered - kT0;
  }
  // Order counts are reported too, per window.
  std::vector<BudgetEntry> ledger;
  RecordReported(ledger, RateLimits{}, {{"x-mbx-order-count-10s", "99"}}, kT0 + 5000, kT0 + 5010);
  EXPECT_FALSE(Reserve(ledger, "A", RateLimits{}, {}, kT0 + 5020, {1, 1}).granted);
}

TEST(BudgetLimits, ReadFromExchangeInfoMalformedEntriesIgnored) {
  using nlohmann::json;
  const RateLimits defaults;
  auto read = [&](const std::string& text) { return ReadRateLimits(json::parse(text), defaults); };

  const RateLimits sim = read(
      R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":300},
         {"rateLimitType":"ORDERS","interval":"SECOND","intervalNum":10,"limit":50},
         {"rateLimitType":"ORDERS","interval":"DAY","intervalNum":1,"limit":1000},
         {"rateLimitType":"RAW_REQUESTS","interval":"MINUTE","intervalNum":5,"limit":300000}]})");
  EXPECT_EQ(sim.weight.limit, 300);
  EXPECT_EQ(sim.weight.windowMs, 60000);
  ASSERT_EQ(sim.orders.size(), 2u);
  EXPECT_EQ(sim.orders[0].windowMs, 10000);
  EXPECT_EQ(sim.orders[0].limit, 50);
  EXPECT_EQ(sim.orders[1].windowMs, 86400000);

  const char* keepDefaults[] = {
      R"({})",
      R"({"rateLimits":"6000"})",
      R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":"300"}]})",
      R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"FORTNIGHT","intervalNum":1,"limit":300}]})",
      R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":0,"limit":300}]})",
      R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE","intervalNum":1,"limit":-1}]})",
      R"({"rateLimits":[{"interval":"MINUTE","intervalNum":1,"limit":300}, 7, null]})",
      R"([1,2,3])",
  };
  for (const char* text : keepDefaults) {
    const RateLimits r = read(text);
    EXPECT_EQ(r.weight.limit, 6000) << text;
    EXPECT_EQ(r.weight.windowMs, 60000) << text;
    ASSERT_EQ(r.orders.size(), 2u) << text;
    EXPECT_EQ(r.orders[0].limit, 100) << text;
    EXPECT_EQ(r.orders[1].limit, 200000) << text;
  }
  EXPECT_EQ(UsageHeader("x-mbx-used-weight-", 60000), "x-mbx-used-weight-1m");
  EXPECT_EQ(UsageHeader("x-mbx-order-count-", 10000), "x-mbx-order-count-10s");
  EXPECT_EQ(UsageHeader("x-mbx-order-count-", 86400000), "x-mbx-order-count-1d");
}

TEST(BudgetLedger, ForeignOrDamagedTextIsRefused) {
  const std::string header = "vantrel-request-budget 1\n";
  const std::string refused[] = {
      "hello\n",
      "vantrel-request-budget 2\nw 60000 1 A 5\n",
      header + "w 60000 1 A\n",
      header + "w 60000 1 A 5 6\n",
      header + "q 60000 1 A 5\n",
      header + "w 0 1 A 5\n",
      header + "w 60000 -1 A 5\n",
      header + "w 60000 1 A/../x 5\n",
      header + "w 60000 1 A -5\n",
      header + "w 60000 1 A 5e3\n",
      header + std::string(2 << 20, 'x'),
  };
  for (const std::string& text : refused) {
    EXPECT_THROW(ParseLedger(text), std::runtime_error) << text.substr(0, 60);
  }
  const std::string good = header + "w 60000 28333334 BTCUSDT-LONG-1a2b 25\nX 60000 28333334 * 7\n";
  EXPECT_EQ(WriteLedger(ParseLedger(good)), good);
  EXPECT_TRUE(ParseLedger("").empty());
}

// Two bots on their own clocks sharing one store.
class BudgetBots : public ::testing::Test {
 protected:
  void SetUp() override {
    for (TestRig* rig : {&a, &b}) {
      rig->clock.SetUtcMillis(kT0 + 1000);
      rig->bot.Log = 0;
    }
    budgetA.SetLimits(Limits(100));
    budgetB.SetLimits(Limits(100));
  }
  static int WaitLines(const RecordingConsole& console) {
    int n = 0;
    for (const std::string& line : console.Lines()) {
      if (line.rfind("Request budget: waiting", 0) == 0) ++n;
    }
    return n;
  }

  std::shared_ptr<MemoryBudgetStore> store = std::make_shared<MemoryBudgetStore>();
  TestRig a, b;
  RequestBudget budgetA{store, "A"};
  RequestBudget budgetB{store, "B"};
};

TEST_F(BudgetBots, AWaitIsToldOnceAndEndsWhenTheMinuteTurns) {
  for (int i = 0; i < 2; ++i) {
    budgetA.Acquire(a.bot, {20, 0});
    budgetB.Acquire(b.bot, {20, 0});
  }
  EXPECT_TRUE(a.clock.sleeps.empty());
  EXPECT_TRUE(b.clock.sleeps.empty());
  EXPECT_EQ(a.bot.budgetShare.ownWeight, 40);
  EXPECT_EQ(b.bot.budgetShare.machineWeight, 80);
  EXPECT_EQ(b.bot.budgetShare.weightLimit, 100);
  budgetB.Acquire(b.bot, {20, 0});  // 100 > 98: waits for the next minute
  // In slices, each followed by a new look at the ledger, never in one piece.
  EXPECT_EQ(b.clock.sleeps.size(), 60u);
  for (const int64_t slice : b.clock.sleeps) EXPECT_LE(slice, kWaitSliceMs);
  EXPECT_EQ(b.clock.UtcMillis(), kT0 + kMinute + 50);
  EXPECT_EQ(WaitLines(b.console), 1);
  EXPECT_TRUE(b.console.Text().find("Request budget: waiting 60 s (machine at 80 of 100 weight "
                                    "this minute, 2 bots)") != std::string::npos)
      << b.console.Text();
  EXPECT_EQ(b.bot.budgetShare.ownWeight, 20);
  EXPECT_EQ(b.bot.budgetShare.machineWeight, 20);
  EXPECT_EQ(WaitLines(a.console), 0);
}

// Routine requests leave each window a reserve the take-profit and the
// stop-loss may still use: they go ahead of reads, entries and reloads.
TEST(BudgetArithmetic, RoutineRequestsLeaveTheUrgentOnesAReserve) {
  RateLimits limits = Limits(1000);  // 980 after the margin, 930 for routine requests
  limits.orders = {{10000, 100}, {86400000, 200000}};  // 98 and 88 a window
  struct Case {
    const char* name;
    ExchangeCost cost;
    int granted;
  };
  const Case cases[] = {
      {"routine weight", {10, 0, true}, 93},
      {"urgent weight", {10, 0, false}, 98},
      {"routine orders", {0, 1, true}, 88},
      {"urgent orders", {0, 1, false}, 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BudgetEntry> ledger;
    int granted = 0;
    for (int i = 0; i < 200; ++i)
      granted += Reserve(ledger, "A", limits, {}, kT0 + 1000 + i, c.cost).granted ? 1 : 0;
    EXPECT_EQ(granted, c.granted);
  }
  // Once routine requests are held back, an urgent one still goes.
  std::vector<BudgetEntry> ledger;
  for (int i = 0; i < 88; ++i) Reserve(ledger, "A", limits, {}, kT0 + 1000, {0, 1, true});
  EXPECT_FALSE(Reserve(ledger, "A", limits, {}, kT0 + 1001, {0, 1, true}).granted);
  EXPECT_TRUE(Reserve(ledger, "A", limits, {}, kT0 + 1002, {0, 1, false}).granted);
}

// The work loop asks whether a grid's worth of routine orders fits before
// it places, trims or reloads, and books nothing by asking.
TEST_F(BudgetBots, RoutineOrdersWaitUntilTheWindowTurnsAndAskingBooksNothing) {
  RateLimits limits = Limits(1000);
  limits.orders = {{10000, 100}, {86400000, 200000}};
  budgetA.SetLimits(limits);
  for (int i = 0; i < 85; ++i) budgetA.Acquire(a.bot, {1, 1, true});
  const std::string before = store->content;
  EXPECT_EQ(budgetA.RoutineOrdersWaitMs(a.bot, 3), 0);
  EXPECT_EQ(budgetA.RoutineOrdersWaitMs(a.bot, 4), 10000 - 1000 + 50);
  EXPECT_EQ(store->content, before);
  {
    UrgentRequests urgent(a.bot);
    EXPECT_EQ(a.bot.urgentRequests, 1);
  }
  EXPECT_EQ(a.bot.urgentRequests, 0);
  EXPECT_TRUE(a.clock.sleeps.empty());
}

TEST_F(BudgetBots, ADamagedStoreIsReplacedAndSaidSo) {
  store->content = "#!/bin/sh\nrm -rf /\n";
  budgetA.Acquire(a.bot, {20, 0});
  EXPECT_NE(a.console.Text().find("not a request budget ledger; it is replaced"), std::string::npos)
      << a.console.Text();
  EXPECT_EQ(store->content.rfind("vantrel-request-budget 1\nw 60000 ", 0), 0u) << store->content;
  budgetB.Acquire(b.bot, {20, 0});
  EXPECT_EQ(b.bot.budgetShare.machineWeight, 40);
}

TEST(BudgetFile, TwoBotsShareTheFileAndALinkIsNeverFollowed) {
  TempDir dir;
  TestRig a, b;
  a.clock.SetUtcMillis(kT0 + 1000);
  b.clock.SetUtcMillis(kT0 + 1000);
  const std::string path = (dir.path() / "budget.txt").string();
  RequestBudget budgetA(std::make_shared<FileBudgetStore>(path), "A");
  RequestBudget budgetB(std::make_shared<FileBudgetStore>(path), "B");
  budgetA.Acquire(a.bot, {20, 0});
  budgetB.Acquire(b.bot, {5, 0});
  EXPECT_EQ(b.bot.budgetShare.machineWeight, 25);
#ifndef _WIN32  // no modes there, and Wine makes no links
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
  EXPECT_EQ(std::filesystem::status(dir.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0700));

  const std::string target = (dir.path() / "victim").string();
  const std::string link = (dir.path() / "link.txt").string();
  std::filesystem::create_symlink(target, link);
  RequestBudget linked(std::make_shared<FileBudgetStore>(link), "C");
  linked.Acquire(a.bot, {20, 0});
  linked.Acquire(a.bot, {20, 0});
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(a.console.Text().find("is a link; this bot paces itself alone and tries again every "
                                  "10 s"),
            a.console.Text().rfind("is a link; this bot paces itself alone"))
      << "said once: " << a.console.Text();
  EXPECT_NE(a.console.Text().find("is a link; this bot paces itself alone"), std::string::npos)
      << a.console.Text();
  EXPECT_EQ(a.bot.budgetShare.ownWeight, 40);
#endif
}

TEST(BudgetFile, PathNamesTheHostAndPortInThePrivateFolder) {
  auto name = [](const std::string& url) {
    return std::filesystem::path(SharedBudgetPath(url)).filename().string();
  };
  EXPECT_EQ(name("https://api.binance.com"), "vantrel-budget-api.binance.com_443.txt");
  EXPECT_EQ(name("http://127.0.0.1:18080"), "vantrel-budget-127.0.0.1_18080.txt");
  EXPECT_EQ(name("http://[::1]:8080/x"), "vantrel-budget-___1__8080.txt");
  EXPECT_EQ(std::filesystem::path(SharedBudgetPath("http://a:1")).parent_path(),
            std::filesystem::path(PrivateFolderPath()));
}

// A ledger of ours that grew past what bots write is not read whole: it is
// replaced like any other file that is not a ledger.
TEST(BudgetFile, AnOversizedLedgerIsReplacedWithoutBeingReadWhole) {
  TempDir dir;
  TestRig a;
  a.clock.SetUtcMillis(kT0 + 1000);
  const std::string path = (dir.path() / "budget.txt").string();
  { LockedFile make(path); }
#ifdef _WIN32
  std::filesystem::resize_file(path, uintmax_t{2} << 20);
#else
  std::filesystem::resize_file(path, uintmax_t{8} << 30);  // sparse: it takes no room
#endif
  RequestBudget budget(std::make_shared<FileBudgetStore>(path), "A");
  budget.Acquire(a.bot, {20, 0});
  EXPECT_NE(a.console.Text().find("larger than a ledger can be; it is replaced"), std::string::npos)
      << a.console.Text();
  EXPECT_LT(std::filesystem::file_size(path), 1000u);
  EXPECT_EQ(a.bot.budgetShare.ownWeight, 20);
}

#ifndef _WIN32  // flock: the Windows lock has its own test
// Another process keeps the ledger's lock for ever: the bot gives up on it
// after the store's wait, paces itself alone, says so once, tries the file
// again every 10 s of its clock and, once it can, shares it again with what
// it booked alone.
TEST(BudgetFile, ALockHeldForEverDoesNotFreezeTheBot) {
  TempDir dir;
  TestRig a, b;
  a.clock.SetUtcMillis(kT0 + 1000);
  b.clock.SetUtcMillis(kT0 + 1000);
  const std::string path = (dir.path() / "budget.txt").string();
  RequestBudget budgetA(std::make_shared<FileBudgetStore>(path, 50), "A");
  RequestBudget budgetB(std::make_shared<FileBudgetStore>(path, 50), "B");
  budgetB.Acquire(b.bot, {5, 0});
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  const auto start = std::chrono::steady_clock::now();
  budgetA.Acquire(a.bot, {20, 0});
  a.clock.Advance(4000);
  budgetA.Acquire(a.bot, {20, 0});  // alone: the file is not tried again yet
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(a.clock.sleeps.empty());
  EXPECT_EQ(a.bot.budgetShare.ownWeight, 40);
  EXPECT_EQ(a.bot.budgetShare.machineWeight, 40);  // B's 5 unseen
  const std::string said =
      "stayed locked by another process for 50 ms; this bot paces itself "
      "alone and tries again every 10 s";
  EXPECT_NE(a.console.Text().find(said), std::string::npos) << a.console.Text();
  a.clock.Advance(6000);
  budgetA.Acquire(a.bot, {20, 0});  // tried again, still held: not said again
  EXPECT_EQ(a.console.Text().find(said), a.console.Text().rfind(said)) << a.console.Text();
  EXPECT_EQ(a.bot.budgetShare.ownWeight, 60);

  flock(holder, LOCK_UN);
  close(holder);
  a.clock.Advance(10000);
  budgetA.Acquire(a.bot, {20, 0});
  EXPECT_NE(a.console.Text().find("is usable again"), std::string::npos) << a.console.Text();
  EXPECT_EQ(a.bot.budgetShare.ownWeight, 80);  // the bookings made alone carried over
  EXPECT_EQ(a.bot.budgetShare.machineWeight, 85);
  b.clock.SetUtcMillis(a.clock.UtcMillis());
  budgetB.Acquire(b.bot, {5, 0});
  EXPECT_EQ(b.bot.budgetShare.machineWeight, 90);
  EXPECT_EQ(b.console.Text(), "");
}
#endif

// A store that counts what the bot printed while it held the store's lock.
class WatchedStore : public BudgetStore {
 public:
  explicit WatchedStore(const RecordingConsole& console) : console_(console) {}
  void Update(const std::function<void(std::string&)>& change) override {
    if (fail) throw std::runtime_error("no room");
    const size_t before = console_.pieces.size();
    change(content);
    printedUnderLock += console_.pieces.size() - before;
  }
  std::string Name() const override { return "watched"; }
  std::string content;
  bool fail = false;
  size_t printedUnderLock = 0;

 private:
  const RecordingConsole& console_;
};

// A stopped terminal must not hold the ledger: every line about the store is
// printed once its lock is let go.
TEST(BudgetFile, NothingIsPrintedWhileTheStoreIsLocked) {
  TestRig a;
  a.clock.SetUtcMillis(kT0 + 1000);
  auto store = std::make_shared<WatchedStore>(a.console);
  RequestBudget budget(store, "A");
  budget.SetLimits(Limits(100));
  store->content = "not a ledger\n";
  budget.Acquire(a.bot, {20, 0});
  EXPECT_NE(a.console.Text().find("\"watched\" not a request budget ledger; it is replaced"),
            std::string::npos)
      << a.console.Text();
  store->fail = true;
  budget.Acquire(a.bot, {20, 0});
  store->fail = false;
  a.clock.Advance(10000);
  budget.Acquire(a.bot, {20, 0});
  budget.Acquire(a.bot, {60, 0});  // over the limit: waits, and says so
  EXPECT_NE(a.console.Text().find("no room; this bot paces"), std::string::npos);
  EXPECT_NE(a.console.Text().find("\"watched\" is usable again"), std::string::npos);
  EXPECT_NE(a.console.Text().find("Request budget: waiting"), std::string::npos);
  EXPECT_EQ(store->printedUnderLock, 0u) << a.console.Text();
}

// A planted or damaged ledger's bookings for windows to come (here every
// minute of the next 28,000, each at the limit) hold a bot for the minute
// booked now and the next at most, not for good, and are not written back.
TEST(BudgetArithmetic, BookingsBeyondTheNextWindowAreIgnored) {
  const RateLimits limits = Limits(6000);
  const int64_t now = kT0 + 1000;
  std::vector<BudgetEntry> ledger;
  for (int64_t minute = 0; minute < 28000; ++minute) {
    ledger.push_back({'X', kMinute, now / kMinute + minute, "*", 1000000000});
    ledger.push_back({'w', kMinute, now / kMinute + minute, "Z", 1000000000});
  }
  ledger.push_back({'Y', 86400000, now / 86400000 + 2, "*", 1000000000});
  BudgetVerdict verdict = Reserve(ledger, "A", limits, {}, now, {20, 1});
  EXPECT_FALSE(verdict.granted);  // this minute is booked full
  for (const BudgetEntry& e : ledger) {
    EXPECT_LE(e.window, now / e.windowMs + 1) << e.kind << " " << e.window;
  }
  EXPECT_LE(ledger.size(), 5u);
  ledger = ParseLedger(WriteLedger(ledger));  // as the next bot reads it
  verdict = Reserve(ledger, "A", limits, {}, now + 2 * kMinute, {20, 1});
  EXPECT_TRUE(verdict.granted) << verdict.why;
}

class BudgetInRequests : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    rig.clock.SetUtcMillis(kT0 + 1000);
    bot().services.budget = &budget;
  }
  void TearDown() override { bot().services.budget = nullptr; }
  std::shared_ptr<MemoryBudgetStore> store = std::make_shared<MemoryBudgetStore>();
  RequestBudget budget{store, "A"};
};

TEST_F(BudgetInRequests, BooksTheExchangesChargeAndKeepsTheTableWeight) {
  rig.http.Reply(200, R"({"balances":[]})", {{"x-mbx-used-weight-1m", "20"}});
  ASSERT_TRUE(GetBalance(bot()));
  EXPECT_EQ(bot().cycleWeight, 10);
  EXPECT_EQ(bot().budgetShare.ownWeight, 20);
  EXPECT_EQ(bot().budgetShare.weightLimit, 6000);
  // Another program's use, reported by the exchange, is counted from now on.
  rig.http.Reply(200, R"({"bids":[["1.0","1"]],"asks":[["1.1","1"]]})",
                 {{"x-mbx-used-weight-1m", "5900"}});
  ASSERT_TRUE(GetMarketSummary(bot()));
  EXPECT_EQ(bot().budgetShare.machineWeight, 25);
  rig.http.Reply(200, R"({"balances":[]})");
  ASSERT_TRUE(GetBalance(bot()));
  EXPECT_EQ(rig.clock.UtcMillis(), kT0 + kMinute + 50);
  EXPECT_TRUE(rig.console.Text().find("Request budget: waiting 60 s (machine at 5,900 of 6,000 "
                                      "weight this minute, 1 bot)") != std::string::npos)
      << rig.console.Text();
  EXPECT_NE(Log().find("Request budget: waiting 60 s"), std::string::npos);
}

TEST_F(BudgetInRequests, ExchangeInfoSetsTheLimits) {
  rig.http.Reply(200, R"({"rateLimits":[{"rateLimitType":"REQUEST_WEIGHT","interval":"MINUTE",
      "intervalNum":1,"limit":300}],"symbols":[{"symbol":"ETHUSDT","filters":[]}]})");
  GetLimit(bot());
  EXPECT_EQ(budget.Limits().weight.limit, 300);
}

}  // namespace
}  // namespace vantrel::testing
