// The answers written straight as text must stay byte for byte what dumping
// the exchange's JSON layout gives. The Old* builders below are those layouts
// as trees, kept here as the reference: an edit to a written answer that
// changes its bytes fails here.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "rest/faults.h"
#include "rest/json_writer.h"
#include "rest/market_json.h"
#include "rest/wire_json.h"
#include "rest_fixture.h"

namespace sim::testing {
namespace {

// Amounts in these layouts are strings with eight decimals; the ticker's percentage is the
// exception, with three.
std::string D(Decimal d) {
  return d.ToString(8);
}

// The order of the assignments is part of the layout: keys are dumped in the order they were
// added, as the writer test shows by expecting "closeTime" last. Moving a line here changes the
// reference bytes.
Json OldOrderJson(const Order& o) {
  Json j;
  j["symbol"] = o.symbol;
  j["orderId"] = o.orderId;
  j["orderListId"] = -1;
  j["clientOrderId"] = o.clientOrderId;
  j["price"] = D(o.price);
  j["origQty"] = D(o.origQty);
  j["executedQty"] = D(o.executedQty);
  j["cummulativeQuoteQty"] = D(o.cummulativeQuoteQty);
  j["status"] = ToString(o.status);
  j["timeInForce"] = ToString(o.timeInForce);
  j["type"] = ToString(o.type);
  j["side"] = ToString(o.side);
  // These two come from no field of the order; the layout carries them as a fixed zero amount.
  j["stopPrice"] = D(Decimal());
  j["icebergQty"] = D(Decimal());
  j["time"] = o.time;
  j["updateTime"] = o.updateTime;
  j["isWorking"] = true;
  j["workingTime"] = o.workingTime;
  j["origQuoteOrderQty"] = D(o.origQuoteOrderQty);
  j["selfTradePreventionMode"] = o.selfTradePreventionMode;
  // An empty reason leaves the key out altogether instead of sending an empty string.
  if (!o.expiryReason.empty()) j["expiryReason"] = o.expiryReason;
  return j;
}

// Holds the same rule on key order as the order layout. The list id of -1 and the best-match flag
// are constants, not read from the trade.
Json OldTradeJson(const Trade& t) {
  Json j;
  j["symbol"] = t.symbol;
  j["id"] = t.id;
  j["orderId"] = t.orderId;
  j["orderListId"] = -1;
  j["price"] = D(t.price);
  j["qty"] = D(t.qty);
  j["quoteQty"] = D(t.quoteQty);
  j["commission"] = D(t.commission);
  j["commissionAsset"] = t.commissionAsset;
  j["time"] = t.time;
  j["isBuyer"] = t.isBuyer;
  j["isMaker"] = t.isMaker;
  j["isBestMatch"] = true;
  return j;
}

// Builds the reference from the engine's own account data, not from the code under test. The
// result of Account is used without a check, so the key must be one the engine knows. Callers pass
// the same time here as to the written answer, so both describe one moment.
Json OldAccountJson(Engine& engine, const std::string& apiKey, bool omitZeroBalances,
                    int64_t nowMs) {
  auto acct = engine.Account(apiKey, nowMs);
  // Turns a rate into whole basis points: 0.001 times 10000 is 10, and dividing the units by one
  // whole leaves the plain integer 10.
  auto bps = [](Decimal rate) { return rate.Mul(Decimal::FromInt(10000)).units() / Decimal::kOne; };
  Json j;
  j["makerCommission"] = bps(acct->makerRate);
  j["takerCommission"] = bps(acct->takerRate);
  j["buyerCommission"] = 0;
  j["sellerCommission"] = 0;
  Json rates;
  rates["maker"] = D(acct->makerRate);
  rates["taker"] = D(acct->takerRate);
  rates["buyer"] = D(Decimal());
  rates["seller"] = D(Decimal());
  j["commissionRates"] = rates;
  j["canTrade"] = acct->canTrade;
  j["canWithdraw"] = true;
  j["canDeposit"] = true;
  j["brokered"] = false;
  j["requireSelfTradePrevention"] = false;
  j["preventSor"] = false;
  j["updateTime"] = acct->updateTime;
  j["accountType"] = "SPOT";
  // A map, so balances come out sorted by asset name and an asset shared by several symbols
  // appears once.
  std::map<std::string, std::pair<Decimal, Decimal>> all;
  for (const SymbolConfig& sym : engine.Symbols()) {
    // Indexing alone creates a zero entry, so an asset that can be traded is listed even if the
    // account never held it.
    all[sym.base];
    all[sym.quote];
  }
  // Runs after the zero entries so that real balances replace them; assets outside the traded
  // symbols are added too.
  for (const auto& [asset, b] : acct->balances) all[asset] = b;
  Json balances = Json::array();
  for (const auto& [asset, b] : all) {
    // Both parts must be zero to be left out. A balance that is wholly locked in orders has
    // nothing free but still has to be shown.
    if (omitZeroBalances && b.first.IsZero() && b.second.IsZero()) continue;
    Json one;
    one["asset"] = asset;
    one["free"] = D(b.first);
    one["locked"] = D(b.second);
    balances.push_back(std::move(one));
  }
  j["balances"] = std::move(balances);
  j["permissions"] = Json::array({"SPOT"});
  j["uid"] = acct->uid;
  return j;
}

// Gives the long or the short layout. Besides adding fields, full moves "lastPrice": it stands
// after "prevClosePrice" in the long form and after "lowPrice" in the short one, which matters
// since bytes are compared.
Json OldTickerJson(const Ticker24h& t, bool full) {
  Json j;
  j["symbol"] = t.symbol;
  if (full) {
    Decimal change = t.last - t.open;
    // An opening price of zero gives zero percent, which avoids dividing by it.
    Decimal percent = t.open.IsZero() ? Decimal() : change.Mul(Decimal::FromInt(100)).Div(t.open);
    // Rounds to three decimals, halves away from zero. One unit is 0.00000001, so 100000 units
    // make a thousandth. For 1.2345 percent, 123450000 units give 1234 with rest 50000; twice the
    // rest reaches 100000, so the result is 1235, printed as 1.235. The remainder keeps the sign
    // in C++, so -1.2345 takes the second branch and gives -1.235.
    int64_t thousandths = percent.units() / 100000, rest = percent.units() % 100000;
    if (2 * rest >= 100000)
      ++thousandths;
    else if (2 * rest <= -100000)
      --thousandths;
    j["priceChange"] = D(change);
    j["priceChangePercent"] = Decimal::FromUnits(thousandths * 100000).ToString(3);
    // The average price is quote volume over base volume, or zero when nothing was traded.
    j["weightedAvgPrice"] = D(t.volume.IsZero() ? Decimal() : t.quoteVolume.Div(t.volume));
    // The previous close repeats the opening price, and further down bid and ask share one
    // quantity, levelQty.
    j["prevClosePrice"] = D(t.open);
    j["lastPrice"] = D(t.last);
    j["lastQty"] = D(t.lastQty);
    j["bidPrice"] = D(t.bid);
    j["bidQty"] = D(t.levelQty);
    j["askPrice"] = D(t.ask);
    j["askQty"] = D(t.levelQty);
  }
  j["openPrice"] = D(t.open);
  j["highPrice"] = D(t.high);
  j["lowPrice"] = D(t.low);
  // The short layout's place for the last price; the long one has already added it above.
  if (!full) j["lastPrice"] = D(t.last);
  j["volume"] = D(t.volume);
  j["quoteVolume"] = D(t.quoteVolume);
  j["openTime"] = t.openTime;
  j["closeTime"] = t.closeTime;
  j["firstId"] = t.firstId;
  j["lastId"] = t.lastId;
  j["count"] = t.count;
  return j;
}

Json OldDepthJson(const Book& book) {
  // A level is a two-element array of strings, price before quantity, and a side without levels
  // becomes an empty array.
  auto levels = [](const std::vector<BookLevel>& side) {
    Json out = Json::array();
    for (const BookLevel& level : side) out.push_back(Json::array({D(level.price), D(level.qty)}));
    return out;
  };
  Json j;
  j["lastUpdateId"] = book.lastUpdateId;
  j["bids"] = levels(book.bids);
  j["asks"] = levels(book.asks);
  return j;
}

// Takes the tree by value and converts that copy, so the caller's tree stays in milliseconds and
// can be compared again in the other unit.
Json Micros(Json tree) {
  TimesToMicroseconds(tree, false);
  return tree;
}

// Pieces of text a client id or a hand-edited fixture may carry: escapes,
// control bytes, valid UTF-8, and invalid or cut-off sequences.
const std::vector<std::string> kPieces = {"",
                                          "abc-XYZ_09",
                                          "\"",
                                          "\\",
                                          "/",
                                          std::string(1, '\0'),
                                          "\x01",
                                          "\x08\t\n\r",
                                          "\x1f",
                                          "\x7f",
                                          "é",
                                          "€",
                                          "😀",
                                          "\x80",
                                          "\xff",
                                          "\xc3",
                                          "\xc3(",
                                          "\xe2\x82",
                                          "\xe2\x82(",
                                          "\xed\xa0\x80",
                                          "\xc0\xaf",
                                          "\xf4\x90\x80\x80",
                                          "\xf0\x9f\x98"};

// A repeatable source of test data. The standard fixes the output of mt19937_64 for a given seed,
// and values are cut down with a plain remainder instead of a library distribution, whose results
// may differ between standard libraries. Adding a draw shifts the values that come after it.
class Random {
 public:
  explicit Random(uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be above zero, as it is the divisor.
  int64_t Below(int64_t n) { return static_cast<int64_t>(rng_() % static_cast<uint64_t>(n)); }

  std::string Text() {
    std::string text;
    // Joins zero to four pieces. The 23 is the length of kPieces and has to follow it: too small
    // and the last pieces are never drawn, too large and the index runs past the end. Neighbours
    // can also complete each other, as "\xe2\x82" followed by "\x80" is valid UTF-8.
    for (int64_t n = Below(5); n > 0; --n) text += kPieces[static_cast<size_t>(Below(23))];
    return text;
  }

  // Mostly plain text, as real answers carry.
  std::string Name(const char* plain) { return Below(3) == 0 ? Text() : plain; }

  // Four equally likely kinds: exact zero, a large amount below ten billion, a negative one above
  // -1000, and an ordinary one below 1000. They cover the sign, the zero padding and the long
  // whole parts that a number writer has to get right.
  Decimal Amount() {
    switch (Below(4)) {
      case 0:
        return Decimal();
      case 1:
        return Decimal::FromUnits(Below(1000000000000000000));
      case 2:
        return -Decimal::FromUnits(Below(100000000000));
      default:
        return Decimal::FromUnits(Below(100000000000));
    }
  }

  // Half the times are zero, which must still be zero after conversion to microseconds.
  int64_t Time() { return Below(2) == 0 ? 0 : 1700000000000 + Below(100000000000); }

  Order AnyOrder() {
    Order o;
    o.symbol = Name("BTCUSDT");
    // Mixes ids of one or two digits with very long ones, so that digit counts vary.
    o.orderId = Below(2) == 0 ? Below(100) : Below(INT64_MAX / 1000);
    o.clientOrderId = Name("x-abc123");
    // The bound in each of these casts is the number of values drawn, counted from zero. An
    // enumerator added at the end is not tested until its bound is raised.
    o.side = static_cast<Side>(Below(2));
    o.type = static_cast<OrderType>(Below(3));
    o.timeInForce = static_cast<TimeInForce>(Below(4));
    o.status = static_cast<OrderStatus>(Below(6));
    o.price = Amount();
    o.origQty = Amount();
    o.executedQty = Amount();
    o.cummulativeQuoteQty = Amount();
    o.origQuoteOrderQty = Amount();
    o.time = Time();
    o.updateTime = Time();
    // A quarter of the orders carry -1, so the text and the tree must also agree on a negative
    // time.
    o.workingTime = Below(4) == 0 ? -1 : Time();
    o.selfTradePreventionMode = Name("EXPIRE_MAKER");
    // Covers the absent key as well as the present one; Text can return an empty string too, which
    // again means no key.
    if (Below(2) == 0) o.expiryReason = Below(2) == 0 ? "STP" : Text();
    return o;
  }

  Trade AnyTrade() {
    Trade t;
    t.symbol = Name("BTCUSDT");
    t.id = Below(1000000);
    t.orderId = Below(INT64_MAX / 1000);
    t.price = Amount();
    t.qty = Amount();
    t.quoteQty = Amount();
    t.commission = Amount();
    t.commissionAsset = Name("BNB");
    t.time = Time();
    t.isBuyer = Below(2) == 0;
    t.isMaker = Below(2) == 0;
    return t;
  }

 private:
  std::mt19937_64 rng_;
};

// Makes random orders and trades, builds the reference tree from the same objects, and compares
// the written text with the dumped tree in both time units. The seed is fixed, so a failing round
// fails again on the next run.
TEST(WrittenAnswersTest, OrdersAndTradesMatchTheDumpedLayout) {
  Random random(20261214);
  for (int round = 0; round < 300; ++round) {
    std::vector<Order> orders;
    Json orderTree = Json::array();
    // Zero to three rows, so the empty list and the single row without a comma are covered too.
    for (int64_t n = random.Below(4); n > 0; --n) {
      orders.push_back(random.AnyOrder());
      orderTree.push_back(OldOrderJson(orders.back()));
    }
    std::vector<Trade> trades;
    Json tradeTree = Json::array();
    for (int64_t n = random.Below(4); n > 0; --n) {
      trades.push_back(random.AnyTrade());
      tradeTree.push_back(OldTradeJson(trades.back()));
    }
    for (bool micros : {false, true}) {
      SCOPED_TRACE(micros ? "microseconds" : "milliseconds");
      // orderTree itself is left in milliseconds, as both passes of the loop start from it.
      Json orderWant = micros ? Micros(orderTree) : orderTree;
      Json tradeWant = micros ? Micros(tradeTree) : tradeTree;
      ASSERT_EQ(OrderListText(orders, micros), Dump(orderWant));
      ASSERT_EQ(TradeListText(trades, micros), Dump(tradeWant));
      for (size_t i = 0; i < orders.size(); ++i) {
        // The elements of orderWant are already in the unit of this pass, so they serve as the
        // reference for a single order too.
        ASSERT_EQ(OrderText(orders[i], micros), Dump(orderWant[i]));
      }
    }
    // The trees the admin API shows come from the same layouts.
    for (const Order& order : orders) ASSERT_EQ(OrderJson(order), OldOrderJson(order));
    // Compares trees, not text, and in milliseconds, as these functions take no time unit.
    for (const Trade& trade : trades) ASSERT_EQ(TradeJson(trade), OldTradeJson(trade));
  }
}

// Runs through all 529 ordered pairs of pieces. In the client id the two touch, so a cut-off
// sequence may be completed or broken by what follows; in the reason an "x" stands between them,
// so a sequence cut off at the end of the first piece meets plain ASCII.
TEST(WrittenAnswersTest, EveryOddStringIsEscapedAsDumpDoes) {
  Order order;
  for (const std::string& a : kPieces) {
    for (const std::string& b : kPieces) {
      order.clientOrderId = a + b;
      order.expiryReason = b + "x" + a;
      // PrintToString shows control and invalid bytes as escapes, which keeps the failure message
      // readable.
      ASSERT_EQ(OrderText(order, false), Dump(OldOrderJson(order)))
          << ::testing::PrintToString(order.clientOrderId);
    }
  }
}

// Makes the same calls on the text writer and on the tree builder, then compares both with each
// other and with a literal. The literal is needed because a mistake shared by the two would
// otherwise go unseen. Begin and End calls must stay paired and in the same order on both sides.
TEST(WrittenAnswersTest, WriterNestsAndSeparatesLikeDump) {
  std::string out;
  // The flag asks for microseconds: "time" turns from -7 into -7000, while "timeout" stays 7
  // although its name begins the same way.
  JsonText text(out, true);
  text.BeginObject();
  text.Key("empty");
  text.BeginObject();
  text.EndObject();
  text.Key("none");
  text.BeginArray();
  text.EndArray();
  text.Key("rows");
  text.BeginArray();
  text.Int(5);  // not a member: no time unit applies
  text.BeginArray();
  // The lowest value has no positive counterpart in 64 bits, so a writer that drops the sign by
  // negating would overflow here.
  text.Int(INT64_MIN);
  text.Bool(false);
  text.EndArray();
  text.BeginObject();
  text.Int("time", -7);
  text.Int("timeout", 7);
  text.EndObject();
  text.EndArray();
  text.Int("closeTime", 0);
  text.EndObject();

  JsonTree tree;
  tree.BeginObject();
  tree.Key("empty");
  tree.BeginObject();
  tree.EndObject();
  tree.Key("none");
  tree.BeginArray();
  tree.EndArray();
  tree.Key("rows");
  tree.BeginArray();
  tree.Int(5);
  tree.BeginArray();
  tree.Int(INT64_MIN);
  tree.Bool(false);
  tree.EndArray();
  tree.BeginObject();
  tree.Int("time", -7);
  tree.Int("timeout", 7);
  tree.EndObject();
  tree.EndArray();
  tree.Int("closeTime", 0);
  tree.EndObject();

  // The tree was filled with milliseconds and is converted here, whereas the writer converted
  // while writing.
  EXPECT_EQ(out, Dump(Micros(tree.Take())));
  EXPECT_EQ(out, R"({"empty":{},"none":[],"rows":[5,[-9223372036854775808,false],)"
                 R"({"time":-7000,"timeout":7}],"closeTime":0})");
}

TEST_F(EngineTest, AccountAndTickerMatchTheDumpedLayout) {
  Give("USDT", "100000");
  Give("BTC", "1.5");
  // One smallest unit of an asset: not zero, so it has to stay in the list even when zero balances
  // are left out.
  ASSERT_FALSE(engine_.SetBalance("k", "ZZZ", Dec("0.00000001")));
  // The prices rise above and fall below the first one, so the ticker's change takes both signs.
  // The two limit orders placed at each step can rest or trade depending on the price, which
  // varies the free and locked balances from round to round.
  for (const char* price : {"30000", "29000.5", "31000", "33333.33", "28000.01"}) {
    MoveTo(price, 3600000);
    Place(Limit(Side::kBuy, "29500", "0.01"));
    Place(Limit(Side::kSell, "30500", "0.001"));
    for (bool micros : {false, true}) {
      for (bool omitZero : {false, true}) {
        Json want = OldAccountJson(engine_, "k", omitZero, now_);
        if (micros) want = Micros(want);
        auto text = AccountText(engine_, "k", omitZero, now_, micros);
        ASSERT_TRUE(text.ok());
        ASSERT_EQ(*text, Dump(want));
        // The tree form has no time unit parameter, so it is compared in the millisecond pass.
        if (!micros) {
          EXPECT_EQ(*AccountJson(engine_, "k", omitZero, now_), want);
        }
      }
      for (bool full : {false, true}) {
        Json one = OldTickerJson(*engine_.Ticker("BTCUSDT", now_), full);
        Json all = Json::array();
        // An empty list of symbols, passed below, asks for all of them; the reference follows the
        // order of engine_.Symbols().
        for (const SymbolConfig& symbol : engine_.Symbols())
          all.push_back(OldTickerJson(*engine_.Ticker(symbol.symbol, now_), full));
        auto text = Ticker24hText(engine_, "BTCUSDT", full, now_, micros);
        auto array = Ticker24hArrayText(engine_, {}, full, now_, micros);
        // Both results have to be good before they are dereferenced below.
        ASSERT_TRUE(text.ok() && array.ok());
        EXPECT_EQ(*text, Dump(micros ? Micros(one) : one));
        EXPECT_EQ(*array, Dump(micros ? Micros(all) : all));
        EXPECT_EQ(*Ticker24hJson(engine_, "BTCUSDT", full, now_), one);
      }
    }
  }
  // The depth layout holds no times, so there is one comparison for each limit and no microsecond
  // pass. The limits run from a single level up to 100.
  for (int limit : {1, 2, 5, 100}) {
    auto text = DepthText(engine_, "BTCUSDT", limit, now_);
    ASSERT_TRUE(text.ok());
    const Json want = OldDepthJson(*engine_.Depth("BTCUSDT", limit, now_));
    EXPECT_EQ(*text, Dump(want));
    EXPECT_EQ(*DepthJson(engine_, "BTCUSDT", limit, now_), want);
  }
  // Failures come back as errors and not as text: -1121 for an unknown symbol and -2015 for an
  // unknown key.
  EXPECT_EQ(DepthText(engine_, "NOPE", 5, now_).error().code, -1121);
  EXPECT_EQ(AccountText(engine_, "nobody", false, now_, false).error().code, -2015);
  EXPECT_EQ(Ticker24hText(engine_, "NOPE", true, now_, false).error().code, -1121);
  // One unknown name fails the whole list, although BTCUSDT by itself would be answered.
  EXPECT_EQ(Ticker24hArrayText(engine_, {"BTCUSDT", "NOPE"}, true, now_, false).error().code,
            -1121);
}

// Sends requests through api_.Handle, so routing, signature checks and headers take part, unlike
// in the tests that call the text functions directly.
class WrittenRoutesTest : public RestFixture {
 protected:
  // Signed unless the path is public market data.
  RestResponse Get(const std::string& path, const std::string& query, bool micros) {
    RestRequest request;
    request.method = "GET";
    request.path = path;
    request.query = query;
    // A find result other than 0 means the path does not begin with that prefix.
    if (path.find("/api/v3/depth") != 0 && path.find("/api/v3/ticker") != 0) {
      // The timestamp joins the query before signing, and the signature is appended last, so it
      // covers exactly the text in front of it. An empty query gets no leading '&', as in
      // "timestamp=1".
      std::string stamped =
          query + (query.empty() ? "" : "&") + "timestamp=" + std::to_string(now_);
      request.query = stamped + "&signature=" + HmacSha256Hex(kSecret, stamped);
      request.headers["x-mbx-apikey"] = kKey;
    }
    if (micros) request.headers["x-mbx-time-unit"] = "MICROSECOND";
    return api_.Handle(request, now_);
  }
};

// Through the routes, times in either unit, and with a fault cutting the
// written body short.
TEST_F(WrittenRoutesTest, RoutesSendTheDumpedLayout) {
  // Two buys stay open and the third trades at once, so the lists of all orders, open orders and
  // trades differ from one another.
  ASSERT_EQ(PlaceBuy("open-1").status, 200);
  ASSERT_EQ(PlaceBuy("open-2", "28000").status, 200);
  ASSERT_EQ(PlaceBuy("taker-1", "40000").status, 200);  // fills at once
  now_ += 1000;
  // The references come from the engine directly, read at the same now_ that the requests use.
  auto orders = *engine_.AllOrders({.apiKey = kKey, .symbol = "BTCUSDT"}, now_);
  ASSERT_EQ(orders.size(), 3u);
  auto trades = *engine_.MyTrades({.apiKey = kKey, .symbol = "BTCUSDT"}, now_);
  ASSERT_FALSE(trades.empty());
  Json all = Json::array(), open = Json::array(), tradeTree = Json::array();
  for (const Order& o : orders) {
    all.push_back(OldOrderJson(o));
    if (o.IsOpen()) open.push_back(OldOrderJson(o));
  }
  for (const Trade& t : trades) tradeTree.push_back(OldTradeJson(t));
  // Compared below with the answer for "open-1", so this relies on AllOrders giving the first
  // placed order first.
  const Json one = OldOrderJson(orders.front());

  for (bool micros : {false, true}) {
    SCOPED_TRACE(micros ? "microseconds" : "milliseconds");
    auto want = [&](const Json& tree) { return Dump(micros ? Micros(tree) : tree); };
    EXPECT_EQ(Get("/api/v3/allOrders", "symbol=BTCUSDT", micros).body, want(all));
    EXPECT_EQ(Get("/api/v3/openOrders", "symbol=BTCUSDT", micros).body, want(open));
    // Without a symbol the route lists the open orders of all symbols; the answer is the same
    // because this test trades just one.
    EXPECT_EQ(Get("/api/v3/openOrders", "", micros).body, want(open));
    EXPECT_EQ(Get("/api/v3/order", "symbol=BTCUSDT&origClientOrderId=open-1", micros).body,
              want(one));
    EXPECT_EQ(Get("/api/v3/myTrades", "symbol=BTCUSDT", micros).body, want(tradeTree));
    EXPECT_EQ(Get("/api/v3/account", "", micros).body,
              want(OldAccountJson(engine_, kKey, false, now_)));
    EXPECT_EQ(Get("/api/v3/depth", "symbol=BTCUSDT&limit=5", micros).body,
              want(OldDepthJson(*engine_.Depth("BTCUSDT", 5, now_))));
    RestResponse ticker = Get("/api/v3/ticker/24hr", "symbol=BTCUSDT", micros);
    EXPECT_EQ(ticker.body, want(OldTickerJson(*engine_.Ticker("BTCUSDT", now_), true)));
    EXPECT_EQ(ticker.headers["Content-Type"], "application/json;charset=UTF-8");
  }
  // Errors still come as the error body.
  RestResponse missing = Get("/api/v3/order", "symbol=BTCUSDT&origClientOrderId=nope", false);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(Code(missing), -2013);

  // Scheduled after the good reads so that they are not affected. The expected body is the full
  // correct text put through Malformed, which shows that the fault works on the written answer.
  Fault cut;
  cut.kind = FaultKind::kMalformedJson;
  cut.path = "/api/v3/allOrders";
  api_.ScheduleFault(cut);
  EXPECT_EQ(Get("/api/v3/allOrders", "symbol=BTCUSDT", false).body, Malformed(Dump(all)));
}

}  // namespace
}  // namespace sim::testing
