/*
 * Checks the simulator's engine in process, from decimal arithmetic through order handling, price
 * paths and configuration to the JSON answers built from its state. Tests either use the fixture's
 * engine or build their own from a PathConfig, then place orders, move time or price, and read the
 * result back. Time is a millisecond value handed to the engine by the caller, so an hour of price
 * movement needs no waiting and seeded runs repeat exactly. Expected amounts are worked out
 * separately from the engine, often in integer units.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "config/config_file.h"
#include "engine_fixture.h"
#include "rest/market_json.h"
#include "rest/wire_json.h"

namespace sim::testing {
namespace {

TEST(DecimalTest, ParsesAndPrintsExchangeNumbers) {
  struct Case {
    const char* text;
    const char* fixed;  // "" when the text must be refused
    const char* plain;
  };
  // Digits beyond the eighth decimal are accepted only when they are zero: 1.000000000000 passes,
  // 0.000000001 does not. 92233720369 is refused for its size, since times 10^8 units it would
  // exceed the 64-bit maximum of 9223372036854775807.
  const Case cases[] = {
      {"30000", "30000.00000000", "30000"},
      {"0.00001", "0.00001000", "0.00001"},
      {"0.00100000", "0.00100000", "0.001"},
      {"1.000000000000", "1.00000000", "1"},
      {"-2.5", "-2.50000000", "-2.5"},
      {"92233720369", "", ""},
      {"0.000000001", "", ""},
      {"1e-5", "", ""},
      {".5", "", ""},
      {"5.", "", ""},
      {"", "", ""},
      {"1,5", "", ""},
  };
  for (const Case& c : cases) {
    auto d = Decimal::Parse(c.text);
    // A refused row has no value to print, so the loop moves on before d is dereferenced.
    if (!*c.fixed) {
      EXPECT_FALSE(d.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->ToString(), c.fixed);
    EXPECT_EQ(d->ToPlainString(), c.plain);
  }
  EXPECT_EQ(Dec("30000.5").ToString(2), "30000.50");
}

TEST(DecimalTest, ArithmeticRoundsOnlyWhereAsked) {
  EXPECT_EQ(Dec("30000.01").Mul(Dec("0.00333")).ToString(), "99.90003330");
  EXPECT_EQ(Dec("0.00000001").Mul(Dec("0.5")).ToString(), "0.00000001");  // half up
  EXPECT_EQ(Dec("0.00000001").Mul(Dec("0.5"), Decimal::Round::kDown).ToString(), "0.00000000");
  // The unrounded quotient is 0.333..., so the default mode drops the tail here, while kUp on the
  // next line lifts 0.666... to end in 7.
  EXPECT_EQ(Dec("1").Div(Dec("3")).ToString(), "0.33333333");
  EXPECT_EQ(Dec("2").Div(Dec("3"), Decimal::Round::kUp).ToString(), "0.66666667");
  // kDown goes toward minus infinity and not toward zero, so -0.333... becomes -0.33333334.
  EXPECT_EQ(Dec("-1").Div(Dec("3"), Decimal::Round::kDown).ToString(), "-0.33333334");
  EXPECT_EQ(Dec("0.123456").FloorTo(Dec("0.001")).ToString(), "0.12300000");
  EXPECT_TRUE(Dec("30000.01").IsMultipleOf(Dec("0.01")));
  EXPECT_FALSE(Dec("30000.015").IsMultipleOf(Dec("0.01")));
  // The sum starts at zero and must land on exactly 10000. Binary floating point would drift here,
  // because 0.1 has no exact binary form.
  Decimal sum;
  for (int i = 0; i < 100000; ++i) sum += Dec("0.1");
  EXPECT_EQ(sum.ToString(), "10000.00000000");
}

TEST(DecimalTest, OrderParametersGetTheExchangeErrors) {
  struct Case {
    const char* text;
    int maxDecimals;
    int code;  // 0: accepted
  };
  // Two kinds of refusal are kept apart: -1100 for text that breaks the number pattern, including
  // a minus sign that Decimal::Parse itself accepts, and -1111 for too many significant decimals.
  // Trailing zeros do not count, so 0.0010 passes with a limit of 3 and 0.0011 fails.
  const Case cases[] = {{"0.00100000", 8, 0},      {"0.001", 3, 0},    {"0.0010", 3, 0},
                        {"0.0011", 3, -1111},      {"1e-5", 8, -1100}, {"-1", 8, -1100},
                        {"0.000000001", 8, -1111}, {"", 8, -1100},     {"1.", 8, -1100}};
  for (const Case& c : cases) {
    auto parsed = ParseDecimalParam("quantity", c.text, c.maxDecimals);
    // Success is mapped to 0, so one comparison covers accepted and refused rows alike.
    EXPECT_EQ(parsed.ok() ? 0 : parsed.error().code, c.code) << c.text;
  }
  EXPECT_EQ(ParseDecimalParam("price", "1,5", 8).error().msg,
            "Illegal characters found in parameter 'price'; legal range is "
            "'^([0-9]{1,20})(\\.[0-9]{1,20})?$'.");
  EXPECT_EQ(ParseDecimalParam("quantity", "0.1234", 2).error().msg,
            "Parameter 'quantity' has too much precision.");
}

// ------------------------------------------------------------------ cancel-replace

struct ReplaceCase {
  // Becomes the suffix of the generated test name, so it must be unique and made of letters,
  // digits or underscores.
  const char* name;
  bool stopOnFailure;
  const char* cancelTarget;  // client id to cancel
  const char* newPrice;
  const char* newQty;
  int http;  // 200 on success
  int code;
  // An empty string here means the request was rejected before the cancel was tried, and the
  // answer then must carry no data member.
  const char* cancelResult;
  const char* newOrderResult;
  OrderStatus oldStatus;
  // Counts the old order too if it survived, so a failed cancel beside a placed new order gives 2.
  size_t openAfter;
};

// Each parameter row gets a fresh fixture, so the first order placed in a row has order id 1 and
// the balance starts untouched.
class CancelReplaceTest : public EngineTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(CancelReplaceTest, Outcomes) {
  const ReplaceCase& c = GetParam();
  // 0.3 BTC at 29000 locks 8700 of the 10000 USDT.
  Place(Limit(Side::kBuy, "29000", "0.3", TimeInForce::kGtc, "old"));
  CancelReplaceRequest r;
  r.cancel = CancelRequest{"k", "BTCUSDT", std::nullopt, std::string(c.cancelTarget)};
  r.newOrder = Limit(Side::kBuy, c.newPrice, c.newQty, TimeInForce::kGtc, "new");
  r.stopOnFailure = c.stopOnFailure;
  auto done = engine_.CancelReplace(r, now_);
  // As the REST layer answers: a rejection before the cancel is a plain error.
  ReplaceAnswer answer = done.ok() ? CancelReplaceJson(*done)
                                   : ReplaceAnswer{done.error().http, ErrorJson(done.error())};
  const Json& body = answer.body;
  // Points at the part that holds the two results: the whole body on success, its data member when
  // a step failed, and null when the request was rejected up front. The shared checks below then
  // need writing only once.
  const Json* data = nullptr;
  if (c.http == 200) {
    ASSERT_TRUE(done.ok()) << done.error().msg;
    EXPECT_EQ(answer.status, 200);
    data = &body;
  } else {
    EXPECT_EQ(answer.status, c.http);
    EXPECT_EQ(body["code"], c.code);
    if (c.code == -2022) {
      EXPECT_EQ(body["msg"], "Order cancel-replace failed.");
    }
    if (c.code == -2021) {
      EXPECT_EQ(body["msg"], "Order cancel-replace partially failed.");
    }
    if (*c.cancelResult) {
      ASSERT_TRUE(body.contains("data")) << body.dump();
      data = &body["data"];
    } else {
      EXPECT_FALSE(done.ok());
      EXPECT_FALSE(body.contains("data")) << body.dump();
    }
  }
  if (data) {
    EXPECT_EQ((*data)["cancelResult"], c.cancelResult);
    EXPECT_EQ((*data)["newOrderResult"], c.newOrderResult);
    const Json& cancel = (*data)["cancelResponse"];
    const Json& placed = (*data)["newOrderResponse"];
    if (std::string(c.cancelResult) == "SUCCESS") {
      EXPECT_EQ(cancel["status"], "CANCELED");
    } else {
      EXPECT_EQ(cancel.dump(), R"({"code":-2011,"msg":"Unknown order sent."})");
    }
    std::string newResult = c.newOrderResult;
    // With stopOnFailure set, a failed cancel means the new order is never tried, and its response
    // is null rather than an error object.
    if (newResult == "NOT_ATTEMPTED") {
      EXPECT_TRUE(placed.is_null());
    } else if (newResult == "SUCCESS") {
      EXPECT_EQ(placed["clientOrderId"], "new");
    } else {
      EXPECT_EQ(placed["code"], -2010);
    }
  }
  // Looked up by order id 1 and not by client id. The old order must still be found after it was
  // cancelled.
  auto old = engine_.QueryOrder("k", "BTCUSDT", 1, std::nullopt, now_);
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old->status, c.oldStatus);
  EXPECT_EQ(engine_.OpenOrders("k", "BTCUSDT", now_)->size(), c.openAfter);
  // Whatever the outcome, the locked USDT must equal the sum held by the open orders. With a
  // failed cancel and a new order placed that is 8700 + 291 = 8991; with nothing open it is 0.
  Decimal locked = engine_.Balance("k", "USDT").second;
  Decimal expected;
  auto open = engine_.OpenOrders("k", "BTCUSDT", now_);
  for (const Order& o : *open) expected += o.locked;
  EXPECT_EQ(locked, expected);
}

// The status follows what changed: 409 when exactly one of the two steps took effect, 400 when
// neither did. An order of 0.5 costs 14500 or 14550 and exceeds the whole 10000 USDT, so it fails
// even after a release. An order of 0.01 at 29100 costs 291 and fits in the 1300 left beside the
// old one.
INSTANTIATE_TEST_SUITE_P(
    Modes, CancelReplaceTest,
    ::testing::Values(
        // 8730 only fits once the old order's 8700 is released.
        ReplaceCase{"BothSucceedWithReleasedFunds", true, "old", "29100", "0.3", 200, 0, "SUCCESS",
                    "SUCCESS", OrderStatus::kCanceled, 1},
        ReplaceCase{"StopOnFailureCancelFails", true, "ghost", "29100", "0.01", 400, -2022,
                    "FAILURE", "NOT_ATTEMPTED", OrderStatus::kNew, 1},
        ReplaceCase{"StopOnFailureNewFails", true, "old", "29000", "0.5", 409, -2021, "SUCCESS",
                    "FAILURE", OrderStatus::kCanceled, 0},
        ReplaceCase{"AllowFailureCancelFailsNewPlaced", false, "ghost", "29100", "0.01", 409, -2021,
                    "FAILURE", "SUCCESS", OrderStatus::kNew, 2},
        ReplaceCase{"AllowFailureBothFail", false, "ghost", "29100", "0.5", 400, -2022, "FAILURE",
                    "FAILURE", OrderStatus::kNew, 1},
        // Filters are judged first: nothing is cancelled.
        ReplaceCase{"FilterFailureCancelsNothing", true, "old", "29100.001", "0.3", 400, -1013, "",
                    "", OrderStatus::kNew, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ exactness and profit

TEST_F(EngineTest, BalancesStayExactOverThousandsOfFills) {
  // Round trips with odd prices and quantities, a third of the buys filled in
  // two parts; the expected balances are kept in integer units of 1e-8.
  int64_t usdt = 10000LL * Decimal::kOne, btc = 0;
  auto units = [](const std::string& text) { return Dec(text.c_str()).units(); };
  // Adding 100 and dropping the first digit keeps a leading zero in the cents: 2990005 gives 29900
  // and 105, printed as 29900.05.
  auto cents = [](int64_t c) {
    return std::to_string(c / 100) + "." + std::to_string(100 + c % 100).substr(1);
  };
  // The division loses nothing. Prices are multiples of 0.01 (10^6 units) and quantities of
  // 0.00001 (10^3 units), so the product is a multiple of 10^9 and divides evenly by 10^8.
  auto value = [](int64_t priceUnits, int64_t qtyUnits) {
    return priceUnits * qtyUnits / Decimal::kOne;  // fits: 3e12 × 2e5
  };
  for (int i = 0; i < 1500; ++i) {
    int64_t c = 2990000 + (i * 37) % 1000;  // 29900.00 .. 29909.99
    // The sell price is 200.00 above the buy price. Buys sit below the 30000 market and sells
    // above it, so both rest until FillOrder is called.
    std::string buyPrice = cents(c), sellPrice = cents(c + 20000);
    // Buys run from 0.00123 to 0.00129 and sells from 0.00120 to 0.00122. Even the tightest round
    // leaves enough to sell: 0.00123 less the 0.1 % fee is 0.00122877.
    std::string buyQty = "0.00" + std::to_string(123 + i % 7),
                sellQty = "0.00" + std::to_string(120 + i % 3);
    std::string buyId = "b" + std::to_string(i), sellId = "s" + std::to_string(i);
    Place(Limit(Side::kBuy, buyPrice.c_str(), buyQty.c_str(), TimeInForce::kGtc, buyId));
    // The first call fills 0.00011 and the second, without a quantity, fills the rest. That adds
    // one ledger entry for every third buy.
    if (i % 3 == 0) {
      ASSERT_TRUE(engine_.FillOrder(buyId, Dec("0.00011"), "", "", now_).ok());
    }
    ASSERT_TRUE(engine_.FillOrder(buyId, std::nullopt, "", "", now_).ok());
    Place(Limit(Side::kSell, sellPrice.c_str(), sellQty.c_str(), TimeInForce::kGtc, sellId));
    ASSERT_TRUE(engine_.FillOrder(sellId, std::nullopt, "", "", now_).ok());
    usdt += value(units(sellPrice), units(sellQty)) - value(units(buyPrice), units(buyQty));
    btc += units(buyQty) - units(sellQty);
    now_ += 1000;
  }
  // Fees are summed per asset because each is taken from what the trade received: BTC on a buy,
  // USDT on a sell.
  int64_t btcFees = 0, usdtFees = 0;
  for (const LedgerEntry& e : engine_.Ledger()) {
    (e.trade.commissionAsset == "BTC" ? btcFees : usdtFees) += e.trade.commission.units();
    // 0.1 % of the received amount, rounded half up to 8 digits.
    int64_t received = e.trade.isBuyer ? e.trade.qty.units() : e.trade.quoteQty.units();
    // Adding 500 before the integer division rounds half up. Selling 0.00121 at 30100.37 receives
    // 3642144770 units, and the fee is 3642145, not 3642144.
    EXPECT_EQ(e.trade.commission.units(), (received + 500) / 1000);
  }
  // 1500 buys and 1500 sells make 3000 entries, and the 500 split buys add one each.
  EXPECT_EQ(engine_.Ledger().size(), 3500u);
  EXPECT_EQ(engine_.Balance("k", "USDT").first.units(), usdt - usdtFees);
  EXPECT_EQ(engine_.Balance("k", "BTC").first.units(), btc - btcFees);
  // Any remainder left behind by a partial fill would show up here as a locked amount.
  EXPECT_EQ(Locked("USDT"), "0.00000000");
  EXPECT_EQ(Locked("BTC"), "0.00000000");
}

TEST_F(EngineTest, RealisedProfitMatchesLotsFifoLongAndShort) {
  struct Leg {
    Side side;
    const char* price;
  };
  struct Case {
    const char* name;
    Leg first, second;
  };
  const Case cases[] = {{"Long", {Side::kBuy, "29000"}, {Side::kSell, "31000"}},
                        {"Short", {Side::kSell, "31000"}, {Side::kBuy, "29000"}}};
  for (const Case& c : cases) {
    // Both cases reuse the same client ids and expect profit from two trades alone, so the engine
    // must start clean for each.
    engine_.Reset(now_);
    // The short case sells first and needs BTC to deliver. This grant must not count as a bought
    // lot, or the gross profit and the open quantity would differ.
    Give("BTC", "1");
    Place(Limit(c.first.side, c.first.price, "0.01", TimeInForce::kGtc, "x"));
    ASSERT_TRUE(engine_.FillOrder("x", std::nullopt, "", "", now_).ok());
    Place(Limit(c.second.side, c.second.price, "0.01", TimeInForce::kGtc, "y"));
    ASSERT_TRUE(engine_.FillOrder("y", std::nullopt, "", "", now_).ok());
    Profit p = engine_.ProfitOf("k", "BTCUSDT");
    // 20 gross; fees 0.00001 BTC at 29000 (0.29) and 0.31 USDT.
    EXPECT_EQ(p.realisedGross.ToString(), "20.00000000") << c.name;
    EXPECT_EQ(p.commissions.ToString(), "0.60000000") << c.name;
    // Net profit is gross less both fees in USDT: 20 - (0.29 + 0.31) = 19.40, the same whichever
    // side opened the position.
    EXPECT_EQ(p.realised.ToString(), "19.40000000") << c.name;
    EXPECT_EQ(p.openQty.ToString(), "0.00000000") << c.name;
  }
}

// ------------------------------------------------------------------ price paths

EngineConfig WithPath(PathConfig path) {
  EngineConfig config = DefaultConfig("k", "s");
  config.path = path;
  return config;
}

// The walk depends on the seed and on elapsed time, not on how often the engine is asked to catch
// up.
TEST(PricePathTest, RandomWalkIsSeededAndSpeedScalesSteps) {
  PathConfig path;
  path.kind = PathKind::kRandom;
  path.seed = 42;
  const int64_t start = EngineTest::kStart;
  Engine a(WithPath(path), start), b(WithPath(path), start);
  a.AdvanceTo(start + 60000);
  b.AdvanceTo(start + 30000);
  b.AdvanceTo(start + 60000);  // catching up in two calls walks the same path
  // One step a second for 60 s plus the starting point gives 61. The assertion also guards the
  // indexing below.
  ASSERT_EQ(a.History("BTCUSDT")->size(), 61u);
  for (size_t i = 0; i < 61; ++i)
    EXPECT_EQ((*a.History("BTCUSDT"))[i].price, (*b.History("BTCUSDT"))[i].price);
  path.seed = 43;
  Engine other(WithPath(path), start);
  other.AdvanceTo(start + 60000);
  bool differs = false;
  for (size_t i = 0; i < 61; ++i)
    differs |= (*a.History("BTCUSDT"))[i].price != (*other.History("BTCUSDT"))[i].price;
  EXPECT_TRUE(differs);
  path.speed = 10;
  // Ten times the speed means ten times as many steps in the same minute: 600 plus the starting
  // point. Each price must still lie on the 0.01 grid.
  Engine fast(WithPath(path), start);
  fast.AdvanceTo(start + 60000);
  EXPECT_EQ(fast.History("BTCUSDT")->size(), 601u);
  for (const PricePoint& p : *fast.History("BTCUSDT"))
    EXPECT_TRUE(p.price.IsMultipleOf(Dec("0.01")));
}

// The expected number of trades is derived from the recorded walk itself, so the test does not
// depend on fixed prices for this seed.
TEST(PricePathTest, RestingOrdersFillExactlyWhenTheWalkReachesThem) {
  PathConfig path;
  path.kind = PathKind::kRandom;
  path.seed = 7;
  path.volatility = 0.002;
  const int64_t start = EngineTest::kStart;
  Engine engine(WithPath(path), start);
  // SetBalance hands back an error when it refuses, so a false result is success.
  ASSERT_FALSE(engine.SetBalance("k", "BTC", Dec("1")));
  // The two orders stand 1 % below and 1 % above the starting price of 30000, and both rest until
  // the walk reaches them.
  NewOrderRequest buy{"k",         "BTCUSDT",   Side::kBuy, OrderType::kLimit, TimeInForce::kGtc,
                      Dec("0.01"), Dec("29700")};
  NewOrderRequest sell{"k",         "BTCUSDT",   Side::kSell, OrderType::kLimit, TimeInForce::kGtc,
                       Dec("0.01"), Dec("30300")};
  ASSERT_TRUE(engine.PlaceOrder(buy, start).ok());
  ASSERT_TRUE(engine.PlaceOrder(sell, start).ok());
  engine.AdvanceTo(start + 3600000);
  Decimal low = Dec("30000"), high = Dec("30000");
  for (const PricePoint& p : *engine.History("BTCUSDT")) {
    // Points marked fromAccount are left out, so the range describes the path alone.
    if (p.fromAccount) continue;
    low = std::min(low, p.price);
    high = std::max(high, p.price);
  }
  auto trades = engine.MyTrades({"k", "BTCUSDT"}, start + 3600000);
  ASSERT_TRUE(trades.ok());
  // Touching the limit is enough, hence the inclusive comparisons. Each order reached must give
  // exactly one trade.
  size_t expected = (low <= Dec("29700") ? 1 : 0) + (high >= Dec("30300") ? 1 : 0);
  EXPECT_EQ(trades->size(), expected);
  // Without this check, a walk that reached neither order would pass the test with nothing proved.
  EXPECT_GT(expected, 0u) << "pick a seed whose walk reaches an order";
  for (const Trade& t : *trades) {
    EXPECT_TRUE(t.isMaker);
    // A resting order fills at its own limit, even when a step of the walk jumps past that price.
    EXPECT_EQ(t.price, t.isBuyer ? Dec("29700") : Dec("30300"));
  }
}

// Freezing stops only the generated walk. Scripted and directly set prices still move the market
// and fill orders, and Reset both clears the history and sets the walk going again.
TEST(PricePathTest, AFrozenPathStandsStillUntilAReset) {
  PathConfig path;
  path.kind = PathKind::kRandom;
  path.seed = 7;
  path.volatility = 0.002;
  const int64_t start = EngineTest::kStart;
  Engine engine(WithPath(path), start);
  NewOrderRequest buy{"k",         "BTCUSDT",   Side::kBuy, OrderType::kLimit, TimeInForce::kGtc,
                      Dec("0.01"), Dec("29700")};
  ASSERT_TRUE(engine.PlaceOrder(buy, start).ok());
  engine.FreezePaths(start + 5000);
  const size_t points = engine.History("BTCUSDT")->size();
  EXPECT_EQ(points, 6u);  // the walk caught up before it stopped
  const Decimal bid = engine.Top("BTCUSDT", start + 5000)->bid;
  engine.AdvanceTo(start + 3600000);  // the unfrozen walk fills the order within the hour
  EXPECT_EQ(engine.History("BTCUSDT")->size(), points);
  EXPECT_EQ(engine.Top("BTCUSDT", start + 3600000)->bid, bid);
  EXPECT_TRUE(engine.MyTrades({"k", "BTCUSDT"}, start + 3600000)->empty());

  ASSERT_FALSE(engine.ScriptPrices("BTCUSDT", {{1000, Dec("29800")}}, start + 3600000));
  engine.AdvanceTo(start + 3601000);  // the admin's own moves still play
  EXPECT_EQ(engine.Top("BTCUSDT", start + 3601000)->bid, Dec("29800"));
  // The price comes down to the resting buy's limit, which shows that the order stayed live
  // throughout the freeze.
  ASSERT_TRUE(engine.SetPrice("BTCUSDT", Dec("29700"), start + 3602000).ok());
  EXPECT_EQ(engine.MyTrades({"k", "BTCUSDT"}, start + 3602000)->size(), 1u);

  engine.Reset(start + 3603000);
  engine.AdvanceTo(start + 3613000);
  // Ten seconds after the reset there are ten steps plus the new starting point.
  EXPECT_EQ(engine.History("BTCUSDT")->size(), 11u);  // walking again
}

TEST(PricePathTest, CsvCandlesReplayIntoTheSameKlines) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "engine_path_test.csv";
  {
    // The inner scope closes the stream, so the rows are on disk before the engine opens the file.
    std::ofstream out(file);
    out << "openTime,open,high,low,close,volume\n"
        << "1600000000000,30000,30100,29900,30050,2\n"
        << "1600000060000,30050,30060,29800,29850,4.4\n"
        << "1600000120000,29850,29900,29850,29900,0\n";
  }
  PathConfig path;
  path.kind = PathKind::kCsv;
  path.csvFile = file.string();
  // One-minute klines begin on full minutes, so the replay must start on one as well; otherwise
  // each kline would mix two candles. The open times in the file are 40 s past a minute, so
  // candles are placed from the engine's start.
  const int64_t start = EngineTest::kStart - EngineTest::kStart % 60000;  // on a minute
  Engine engine(WithPath(path), start);
  // The end time is the last millisecond of the third minute, which completes three klines without
  // opening a fourth.
  auto klines = KlinesJson(engine, "BTCUSDT", "1m", std::nullopt, std::nullopt, std::nullopt,
                           start + 3 * 60000 - 1);
  ASSERT_TRUE(klines.ok());
  ASSERT_EQ(klines->size(), 3u);
  const char* expected[3][5] = {{"30000", "30100", "29900", "30050", "2"},
                                {"30050", "30060", "29800", "29850", "4.4"},
                                {"29850", "29900", "29850", "29900", "0"}};
  for (size_t i = 0; i < 3; ++i)
    for (size_t f = 0; f < 5; ++f)
      EXPECT_EQ((*klines)[i][f + 1], Dec(expected[i][f]).ToString())
          << "candle " << i << " field " << f;
  // Twice as fast: the three candles fit in 90 s.
  path.speed = 2;
  Engine fast(WithPath(path), start);
  fast.AdvanceTo(start + 90000);
  EXPECT_EQ(fast.Top("BTCUSDT", start + 90000)->bid, Dec("29900"));

  std::ofstream(file) << "1600000000000,30000,30100,oops,30050\n";
  try {
    Engine broken(WithPath(path), start);
    ADD_FAILURE() << "a malformed CSV must be refused";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
  }
  std::filesystem::remove(file);
  EXPECT_THROW({ Engine missing(WithPath(path), start); }, std::invalid_argument);
}

// ------------------------------------------------------------------ config, admin, snapshot

TEST(ConfigTest, ReadsAMarketAndRefusesBadOnesClearly) {
  // Supplies what a config leaves out. The next test parses JSON without a symbols key and it is
  // accepted, while an explicitly empty list is refused here.
  EngineConfig base = DefaultConfig("k", "s");
  std::string error;
  Json good =
      Json::parse(R"({"symbols":[{"symbol":"ETHBTC","base":"ETH","quote":"BTC","tickSize":"0.00001",
      "stepSize":"0.0001","minQty":"0.0001","minNotional":"0.0001","price":"0.05"}],
      "accounts":[{"apiKey":"a1","secret":"x","balances":{"BTC":"2"},"payFeesInBnb":true}],
      "path":{"kind":"random","seed":9,"speed":5,"historyDays":30},"bnbDiscount":"0.25"})");
  auto config = ParseConfig(good, base, &error);
  ASSERT_TRUE(config.has_value()) << error;
  ASSERT_EQ(config->symbols.size(), 1u);
  EXPECT_EQ(config->symbols[0].tickSize.ToString(), "0.00001000");
  // The JSON does not set this quantity, so the value checked is one the parser filled in.
  EXPECT_EQ(config->symbols[0].depthLevelQty.ToString(), "1.00000000");
  EXPECT_EQ(config->accounts[0].balances["BTC"].ToString(), "2.00000000");
  EXPECT_TRUE(config->accounts[0].payFeesInBnb);
  EXPECT_EQ(config->path.kind, PathKind::kRandom);
  EXPECT_EQ(config->path.speed, 5.0);
  EXPECT_EQ(config->path.historyDays, 30);

  struct Bad {
    const char* json;
    const char* mentions;
  };
  // Each row must be refused with a message naming the offending key or asset. The price 1.05
  // fails because it is not a multiple of the 0.1 tick.
  const Bad bad[] = {
      {R"({"symbols":[]})", "symbols"},
      {R"({"symbols":[{"symbol":"X","base":"A","quote":"B","tickSize":"0","stepSize":"1","price":"1"}]})",
       "tickSize"},
      {R"({"symbols":[{"symbol":"X","base":"A","quote":"B","tickSize":"0.1","stepSize":"1","price":"1.05"}]})",
       "price"},
      {R"({"accounts":[{"apiKey":"a","balances":{"USDT":"-5"}}]})", "USDT"},
      {R"({"path":{"kind":"sideways"}})", "kind"},
      {R"({"path":{"speed":0}})", "speed"},
      {R"({"path":{"historyDays":-1}})", "historyDays"},
      {R"([1,2])", "object"},
  };
  for (const Bad& b : bad) {
    // Cleared so that the message of an earlier row cannot satisfy the search for this one.
    error.clear();
    EXPECT_FALSE(ParseConfig(Json::parse(b.json), base, &error).has_value()) << b.json;
    EXPECT_NE(error.find(b.mentions), std::string::npos) << b.json << " → " << error;
  }

  auto spec = ParsePathSpec("random:17", PathConfig{}, &error);
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->seed, 17u);
  EXPECT_EQ(ParsePathSpec("csv:/tmp/p.csv", PathConfig{}, &error)->csvFile, "/tmp/p.csv");
  // A missing argument, a seed that is not a number and an unknown kind are all refused.
  for (const char* wrong : {"random:", "random:x1", "csv:", "walk"})
    EXPECT_FALSE(ParsePathSpec(wrong, PathConfig{}, &error).has_value()) << wrong;
}

// Config numbers that do not fit their member: a float converted to an integer
// out of its range is undefined, an integer too large for a decimal's units
// overflowed them; both are refused by name.
TEST(ConfigTest, RefusesNumbersThatDoNotFit) {
  EngineConfig base = DefaultConfig("k", "s");
  std::string error;
  // Balances may be JSON numbers as well as strings, and a float is accepted for an integer member
  // when it is whole, such as 7.0.
  auto fits = ParseConfig(
      Json::parse(R"({"accounts":[{"apiKey":"a","balances":{"BTC":2,"USDT":0.5},"uid":7}],
                      "path":{"seed":7.0,"tickMs":250}})"),
      base, &error);
  ASSERT_TRUE(fits.has_value()) << error;
  EXPECT_EQ(fits->accounts[0].balances["BTC"].ToString(), "2.00000000");
  EXPECT_EQ(fits->accounts[0].balances["USDT"].ToString(), "0.50000000");
  EXPECT_EQ(fits->path.seed, 7u);
  EXPECT_EQ(fits->path.tickMs, 250);

  struct Bad {
    const char* json;
    const char* mentions;
  };
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits. A balance of 100000000000 fits 64 bits
  // by itself but not as 10^19 decimal units.
  const Bad bad[] = {
      {R"({"path":{"seed":2.8888888888888888e49}})", "seed"},
      {R"({"path":{"tickMs":1e19}})", "tickMs"},
      {R"({"path":{"seed":-1}})", "seed"},
      {R"({"symbols":[{"symbol":"X","base":"A","quote":"B","maxNumOrders":4294967297}]})",
       "maxNumOrders"},
      {R"({"accounts":[{"apiKey":"a","balances":{"USDT":100000000000}}]})", "USDT"},
      {R"({"accounts":[{"apiKey":"a","balances":{"USDT":18446744073709551615}}]})", "USDT"},
      {R"({"accounts":[{"apiKey":"a","balances":{"USDT":1e300}}]})", "USDT"},
  };
  for (const Bad& b : bad) {
    error.clear();
    EXPECT_FALSE(ParseConfig(Json::parse(b.json), base, &error).has_value()) << b.json;
    EXPECT_NE(error.find(b.mentions), std::string::npos) << b.json << " → " << error;
  }
}

TEST_F(EngineTest, ScriptedPricesArriveOnTime) {
  Place(Limit(Side::kBuy, "29500", "0.001", TimeInForce::kGtc, "g"));
  ASSERT_FALSE(engine_.ScriptPrices(
      "BTCUSDT", {{1000, Dec("29800")}, {2000, Dec("29500")}, {3000, Dec("30200")}}, now_));
  // No call advances the engine here; asking for a later time is enough to play the steps due by
  // then. Offsets count from the time given to ScriptPrices.
  EXPECT_EQ(engine_.Top("BTCUSDT", now_ + 1500)->bid, Dec("29800"));
  EXPECT_EQ(engine_.QueryOrder("k", "BTCUSDT", std::nullopt, "g", now_ + 1500)->status,
            OrderStatus::kNew);
  EXPECT_EQ(engine_.QueryOrder("k", "BTCUSDT", std::nullopt, "g", now_ + 2000)->status,
            OrderStatus::kFilled);
  // The ask stands one 0.01 tick above the scripted price, which sets the bid.
  EXPECT_EQ(engine_.Top("BTCUSDT", now_ + 5000)->ask, Dec("30200.01"));
  // Offsets that run backwards, 2000 then 1000, are refused.
  EXPECT_TRUE(
      engine_.ScriptPrices("BTCUSDT", {{2000, Dec("1")}, {1000, Dec("2")}}, now_).has_value());
}

TEST_F(EngineTest, ExternalCancelAdminChecksAndReset) {
  Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "e"));
  auto cancelled = engine_.CancelOrderExternally("e", "", "", now_);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->status, OrderStatus::kCanceled);
  EXPECT_EQ(cancelled->clientOrderId, "e");
  // The 29 USDT locked by the order is free again after the cancel.
  EXPECT_EQ(Free("USDT"), "10000.00000000");
  EXPECT_EQ(engine_.CancelOrderExternally("e", "", "", now_).error().code, -2013);

  Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "p"));
  // Refused in turn: nothing to fill, more than the 0.001 ordered, and a quantity with a sixth
  // decimal.
  for (const char* qty : {"0", "0.002", "0.000015"})
    EXPECT_FALSE(engine_.FillOrder("p", Dec(qty), "", "", now_).ok()) << qty;
  EXPECT_TRUE(engine_.SetBalance("nobody", "USDT", Dec("1")).has_value());
  EXPECT_TRUE(engine_.SetFeeMode("k", std::nullopt, Dec("2"), std::nullopt).has_value());

  AccountConfig added;
  added.apiKey = "k2";
  added.balances["USDT"] = Dec("50");
  engine_.AddAccount(added);
  // The balance is changed to 7 and the price moved before the reset, so the checks below can tell
  // restored values from untouched ones.
  ASSERT_FALSE(engine_.SetBalance("k2", "USDT", Dec("7")));
  MoveTo("31000");
  engine_.Reset(now_);
  EXPECT_EQ(engine_.Balance("k2", "USDT").first, Dec("50"));  // added accounts survive a reset
  EXPECT_EQ(Free("USDT"), "10000.00000000");
  EXPECT_EQ(engine_.Top("BTCUSDT", now_)->bid, Dec("30000"));
  EXPECT_TRUE(engine_.AllOrders({"k", "BTCUSDT"}, now_)->empty());
  EXPECT_TRUE(engine_.Ledger().empty());
}

TEST_F(EngineTest, SnapshotHoldsTheTruthButNoSecrets) {
  ASSERT_FALSE(engine_.SetFeeMode("k", true, std::nullopt, std::nullopt));
  // This limit equals the ask and trades at once, while the order at 29000 rests and locks 29
  // USDT. The snapshot thus has one trade, one open order and two orders in all.
  Place(Limit(Side::kBuy, "30000.01", "0.001", TimeInForce::kGtc, "t"));
  Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "r"));
  Json snap = SnapshotJson(engine_, now_);
  EXPECT_EQ(snap["prices"]["BTCUSDT"]["bid"], "30000.00000000");
  const Json& acct = snap["accounts"][0];
  EXPECT_EQ(acct["apiKey"], "k");
  EXPECT_EQ(acct["balances"]["USDT"]["locked"], "29.00000000");
  EXPECT_EQ(acct["openOrders"].size(), 1u);
  EXPECT_EQ(acct["orders"].size(), 2u);
  EXPECT_EQ(acct["trades"].size(), 1u);
  EXPECT_TRUE(acct["feesInBnb"].get<bool>());
  EXPECT_EQ(acct["profit"]["BTCUSDT"]["openQty"], "0.00100000");
  ASSERT_EQ(snap["ledger"].size(), 1u);
  EXPECT_EQ(snap["ledger"][0]["clientOrderId"], "t");
  EXPECT_EQ(snap["ledger"][0]["quoteQty"], "30.00001000");
  // Searched for with its quotes, since a bare s occurs inside many of the key names.
  EXPECT_EQ(snap.dump().find("\"s\""), std::string::npos);  // the secret
  EXPECT_EQ(snap.dump().find("secret"), std::string::npos);
}

TEST_F(EngineTest, AccountAndTradeFeeAnswers) {
  auto account = AccountJson(engine_, "k", true, now_);
  ASSERT_TRUE(account.ok());
  // The commission is counted in hundredths of a percent: 10 stands for the same 0.001 that
  // commissionRates prints with eight decimals.
  EXPECT_EQ((*account)["makerCommission"], 10);
  EXPECT_EQ((*account)["commissionRates"]["taker"], "0.00100000");
  // Passing true drops the assets with a zero balance; the call below passes false and gets all
  // three.
  ASSERT_EQ((*account)["balances"].size(), 1u);  // only USDT is non-zero
  EXPECT_EQ((*account)["balances"][0]["free"], "10000.00000000");
  EXPECT_EQ(AccountJson(engine_, "k", false, now_)->at("balances").size(), 3u);  // BTC, BNB, USDT
  auto unknown = AccountJson(engine_, "nobody", false, now_);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, -2015);
  EXPECT_EQ(unknown.error().http, 401);
  auto fee = TradeFeeJson(engine_, "k", std::string("BTCUSDT"), now_);
  ASSERT_TRUE(fee.ok());
  // Comparing the dumped text also fixes the order of the keys and the short form of the rates,
  // 0.001 rather than 0.00100000.
  EXPECT_EQ(fee->dump(),
            R"([{"symbol":"BTCUSDT","makerCommission":"0.001","takerCommission":"0.001"}])");
}

}  // namespace
}  // namespace sim::testing
