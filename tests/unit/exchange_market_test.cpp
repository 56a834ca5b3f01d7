// What the market and account calls read from the exchange's answers.
#include "exchange/market_calls.h"
#include "exchange_fixture.h"

namespace vantrel::testing {
namespace {

// Feeds well-formed answers, and a few incomplete ones, to the market and account calls and checks
// which bot fields they fill. Each test queues a JSON body on the HTTP double, runs one call and
// compares the numbers stored in the bot, sometimes with the console lines too. Several calls
// store values as they read, so a failure late in an answer can leave earlier fields updated.
// State carries over between the calls of one test, and the later expectations rely on it.
class ExchangeMarket : public ExchangeTest {};

TEST_F(ExchangeMarket, GetBalanceReadsFreeAmountsOfThePairOnly) {
  bot().val_1_balans = 7;
  bot().val_2_balans = 8;
  // ETH belongs to neither side of the pair and is ignored. The locked 50 USDT is not added to the
  // free 100.25.
  rig.http.Reply(200, R"({"balances":[{"asset":"ETH","free":"3","locked":"0"},)"
                      R"({"asset":"USDT","free":"100.25","locked":"50"}]})");
  EXPECT_TRUE(GetBalance(bot()));
  EXPECT_DOUBLE_EQ(bot().val_1_balans, 100.25);
  EXPECT_DOUBLE_EQ(bot().val_2_balans, 8);  // not listed: unchanged
  bot().val_2 = "USDT";                     // misconfigured pair: both get the same
  rig.http.Reply(200, R"({"balances":[{"asset":"USDT","free":"5","locked":"0"}]})");
  EXPECT_TRUE(GetBalance(bot()));
  EXPECT_DOUBLE_EQ(bot().val_1_balans, 5);
  EXPECT_DOUBLE_EQ(bot().val_2_balans, 5);
}

TEST_F(ExchangeMarket, GetMarketSummaryReadsTheBestLevels) {
  // The first entry of each side is taken as the best level, so the second bid of 29999 plays no
  // part.
  rig.http.Reply(200, R"({"lastUpdateId":1,"bids":[["30000.10","1"],["29999","2"]],)"
                      R"("asks":[["30000.20","1"]]})");
  EXPECT_TRUE(GetMarketSummary(bot()));
  EXPECT_DOUBLE_EQ(bot().bidPrice, 30000.10);
  EXPECT_DOUBLE_EQ(bot().askPrice, 30000.20);
  rig.http.Reply(200, R"({"bids":[["29000","1"]],"asks":[]})");
  EXPECT_FALSE(GetMarketSummary(bot()));
  EXPECT_DOUBLE_EQ(bot().bidPrice, 29000);  // set before the failure: kept
}

TEST_F(ExchangeMarket, PriceChangeStatisticsKeepTheLastSamples) {
  bot().PAUSE_PRICE_PERCENT_DELTA = 1;
  // A count of 3 keeps four samples: after five answers only the oldest, 1.5, has been dropped.
  // The samples stay as text, in order of arrival.
  bot().price_percent_cycles_count = 3;
  const char* samples[] = {"1.5", "-2", "3.25", "4", "5"};
  for (const char* p : samples) {
    rig.http.Reply(200, std::string(R"({"priceChangePercent":")") + p +
                            R"(","volume":"10","weightedAvgPrice":"2.5"})");
    EXPECT_TRUE(GetPriceChangeStatistics(bot()));
  }
  EXPECT_EQ(bot().price_percent_list, (std::vector<std::string>{"-2", "3.25", "4", "5"}));
  // The quote volume is calculated, not read: volume 10 times the weighted average price 2.5 gives
  // 25.
  EXPECT_DOUBLE_EQ(bot().quoteVolume, 25);
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Price Change Percent: 5 %"));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Market Volume: 10 BTC / 25 USDT"));
  bot().PAUSE_PRICE_PERCENT_DELTA = 2;
  rig.http.Reply(200, R"({"priceChangePercent":"9","volume":"1","weightedAvgPrice":"1"})");
  EXPECT_TRUE(GetPriceChangeStatistics(bot()));
  EXPECT_EQ(bot().price_percent_list.size(), 4u);
}

// The step size is fixed at 0.01 while the minimum quantity varies, which lets a test tell which
// of the two a result came from. The type of the last filter can be changed to make the expected
// one missing.
std::string ExchangeInfo(const std::string& symbol, const std::string& tick,
                         const std::string& minQty, const std::string& notional,
                         const char* notionalType = "NOTIONAL") {
  return R"({"symbols":[{"symbol":")" + symbol +
         R"(","filters":[)"
         R"({"filterType":"PRICE_FILTER","minPrice":"0.01","maxPrice":"1000000","tickSize":")" +
         tick + R"("},{"filterType":"LOT_SIZE","minQty":")" + minQty +
         R"(","maxQty":"9000","stepSize":"0.01000000"},{"filterType":")" + notionalType +
         R"(","minNotional":")" + notional + R"("}]}]})";
}

TEST_F(ExchangeMarket, GetLimitDecimalCounts) {
  struct Case {
    const char* text;
    int expected;
  };
  // The tick size drives tickSize_precision, minQty (not the step) drives
  // stepSize_precision.
  const Case cases[] = {{"0.01000000", 2},  {"0.00100000", 3}, {"1.00000000", 0},
                        {"10.00000000", 0}, {"0.10000000", 1}, {"0.00000001", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects 99, so a precision the call failed to write cannot pass by keeping the
    // previous case's value. Trailing zeros do not count: 0.00100000 gives 3 and 10.00000000 gives
    // 0.
    bot().tickSize_precision = bot().stepSize_precision = bot().minNotional_precision = 99;
    rig.http.Reply(200, ExchangeInfo("BTCUSDT", c.text, c.text, c.text));
    EXPECT_TRUE(GetLimit(bot()));
    EXPECT_EQ(bot().tickSize_precision, c.expected);
    EXPECT_EQ(bot().stepSize_precision, c.expected);
    EXPECT_EQ(bot().minNotional_precision, c.expected);
  }
  // These values come from the last case, except the step size, which every answer gives as 0.01.
  EXPECT_DOUBLE_EQ(bot().tickSize, 0.00000001);
  EXPECT_DOUBLE_EQ(bot().stepSize, 0.01);
  EXPECT_DOUBLE_EQ(bot().maxPrice, 1000000);
  // Only zeros: no size the bot can trade with; refused, the count keeps its value.
  rig.http.Reply(200, ExchangeInfo("BTCUSDT", "0.00000000", "0.1", "5"));
  EXPECT_FALSE(GetLimit(bot()));
  EXPECT_EQ(bot().tickSize_precision, 8);
  EXPECT_DOUBLE_EQ(bot().tickSize, 0.00000001);
}

TEST_F(ExchangeMarket, GetLimitOtherSymbolAndMissingFilter) {
  bot().minNotional = 3;
  // An answer about another symbol is no failure: the call returns true and leaves the held limits
  // alone.
  rig.http.Reply(200, ExchangeInfo("ETHUSDT", "0.01", "0.1", "10"));
  EXPECT_TRUE(GetLimit(bot()));
  EXPECT_DOUBLE_EQ(bot().minNotional, 3);
  rig.http.Reply(200, ExchangeInfo("BTCUSDT", "0.01", "0.1", "10", "MIN_NOTIONAL"));
  // The limits are read only from a filter called NOTIONAL; the same data under MIN_NOTIONAL
  // counts as missing.
  EXPECT_FALSE(GetLimit(bot()));
  EXPECT_DOUBLE_EQ(bot().tickSize, 0.01);  // read before the missing filter: kept
  EXPECT_DOUBLE_EQ(bot().minNotional, 3);
  EXPECT_TRUE(ConsoleHasLine(" ! ERROR > Filter \"NOTIONAL\" not found GetLimit"));
}

// Builds candles whose closing price, at index 4, is the only thing that varies, so the result
// depends on the closes alone. With no closes it yields an empty list.
std::string Candles(const std::vector<std::string>& closes) {
  std::string out = "[";
  for (size_t i = 0; i < closes.size(); ++i) {
    if (i) out += ",";
    out += R"([1700000000000,"1","2","0.5",")" + closes[i] + R"(","10",1700000299999])";
  }
  return out + "]";
}

TEST_F(ExchangeMarket, GetRsiFromClosingPrices) {
  struct Case {
    const char* name;
    std::vector<std::string> closes;
    double expected;
  };
  // Alternating 10, 11 (7 x 11 up, 7 x 10 down): up 77/22, down 70/22 (the
  // counts include every candle) gives RS 1.1, RSI 52.38.
  const Case cases[] = {
      {"equal closes", std::vector<std::string>(15, "10"), 0},
      {"rising",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"},
       100},
      {"falling",
       {"15", "14", "13", "12", "11", "10", "9", "8", "7", "6", "5", "4", "3", "2", "1"},
       0},
      {"alternating",
       {"10", "11", "10", "11", "10", "11", "10", "11", "10", "11", "10", "11", "10", "11", "10"},
       52.38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.http.Reply(200, Candles(c.closes));
    EXPECT_DOUBLE_EQ(GetRSI(bot()), c.expected);
  }
  EXPECT_TRUE(ConsoleHasLine(" > Current data RSI : 52.38"));
  EXPECT_EQ(bot().cycleWeight, 0);
  // This has to come before the ban answer further down, since a ban makes the bot sleep.
  EXPECT_TRUE(rig.clock.sleeps.empty());
  rig.http.Reply(200, "[]");
  // -1 lies outside the index's range of 0 to 100, so callers can tell a failure from a genuine 0
  // such as that of falling prices.
  EXPECT_DOUBLE_EQ(GetRSI(bot()), -1);
  rig.http.Reply(429, R"({"code":-1003})");
  EXPECT_DOUBLE_EQ(GetRSI(bot()), -1);
}

TEST_F(ExchangeMarket, TradeFeeStoresPercentages) {
  rig.http.Reply(
      200, R"([{"symbol":"BTCUSDT","makerCommission":"0.00100000","takerCommission":"0.00075"}])");
  EXPECT_TRUE(TradeFee(bot()));
  // The exchange states fractions and the bot holds percentages: 0.00100000 x 100 = 0.1 and
  // 0.00075 x 100 = 0.075.
  EXPECT_DOUBLE_EQ(bot().makerCommission, 0.1);
  EXPECT_DOUBLE_EQ(bot().takerCommission, 0.075);
  EXPECT_TRUE(ConsoleHasLine("  >>>>> COMMISSION_Taker = 0.075"));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> COMMISSION_Maker = 0.1"));
  rig.http.Reply(200, "[]");
  EXPECT_FALSE(TradeFee(bot()));
}

TEST_F(ExchangeMarket, TradeFeeOnTheTestNetworkAsksTheAccountEndpoint) {
  bot().testnet = true;
  // Here the rates sit in a nested object under shorter names, not in a list of symbols, but they
  // are turned into percentages the same way.
  rig.http.Reply(200, R"({"symbol":"BTCUSDT","standardCommission":{"maker":"0.00100000",)"
                      R"("taker":"0.00200000","buyer":"0","seller":"0"}})");
  EXPECT_TRUE(TradeFee(bot()));
  EXPECT_DOUBLE_EQ(bot().makerCommission, 0.1);
  EXPECT_DOUBLE_EQ(bot().takerCommission, 0.2);
  ASSERT_EQ(rig.http.requests.size(), 1u);
  const std::string& url = rig.http.requests[0].url;
  // Only the start of the URL is compared, up to the timestamp's name, so the time and whatever
  // follows it are left open.
  EXPECT_EQ(url.rfind("https://api.binance.com/api/v3/account/"
                      "commission?symbol=BTCUSDT&recvWindow=5000&timestamp=",
                      0),
            0u)
      << url;
}

}  // namespace
}  // namespace vantrel::testing
