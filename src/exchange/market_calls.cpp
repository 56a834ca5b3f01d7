/*
 * Reads balances, best prices, daily statistics, trading filters, a strength index and commission
 * rates from the exchange into the Bot. The functions share one shape: a constant CallSpec
 * describes the request, RequestParts gives the address and, for calls that carry a time stamp, a
 * builder for the query, and the onSuccess hook copies the answer. RunRequest drives the exchange
 * and calls the hook. A hook rejects a bad answer by throwing, and fields it assigned before that
 * point keep their new values.
 */
#include "exchange/market_calls.h"

#include <optional>
#include <string>

#include "exchange/json_members.h"
#include "exchange/request.h"
#include "exchange/request_budget.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

using nlohmann::json;

// The head must be empty or end in "&", because the stamp parameters are appended directly to it.
std::string Stamped(const std::string& head, int64_t timestamp) {
  return head + "recvWindow=5000&timestamp=" + std::to_string(timestamp);
}

// Position of the last significant digit after the point, read the way the
// exchange writes filter values ("0.01000000" -> 2, "1.00000000" -> 0).
// Nothing when the text has no digit other than zero.
std::optional<int> DecimalCount(const std::string& text) {
  std::optional<int> count;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '0' || text[i] == '.') continue;
    // The index is turned into a count on the assumption of one digit before the point: in
    // "0.01000000" the 1 stands at index 3, so c is 4 and then 2.
    int c = i == 0 ? 0 : static_cast<int>(i + 1);
    if (c > 1) c -= 2;
    count = c;
  }
  return count;
}

// A text with no digit other than zero leaves the target as it was.
void SetDecimalCount(int& target, const std::string& text) {
  if (const auto c = DecimalCount(text)) target = *c;
}

// The best level's price of one book side, checked like every price the
// bot computes orders from.
double BestPrice(const json& book, const char* sideName) {
  // A level is itself a list with the price first. at() throws on an empty side, so a book without
  // bids or asks fails the call rather than giving a price of zero.
  const json& level = MemberList(book, sideName).at(0);
  const double price = ToNumber(level.at(0));
  // NaN fails both comparisons and so ends up in the error branch.
  if (!(price > 0 && price <= kLargestExchangeNumber)) {
    throw std::runtime_error(std::string("Price in \"") + sideName +
                             "\" out of range: " + FixedText(price, 8));
  }
  return price;
}

}  // namespace

bool GetBalance(Bot& bot) {
  static const CallSpec kSpec{"Getting Balance ...",
                              10,
                              10,
                              "GET",
                              true,
                              true,
                              "Get Balance : HTTP Error Code : ",
                              " GetBalance",
                              BanRule::kDouble,
                              TimeCheck::kAfterErrorLines};
  RequestParts parts{"/api/v3/account", [](int64_t ts) { return Stamped("", ts); }};
  CallHooks hooks;
  hooks.onSuccess = [&bot](const json& body) {
    LogInfo(bot, "Getting Balance: got http response");
    for (const json& balance : MemberList(body, "balances")) {
      const std::string asset = MemberText(balance, "asset");
      // An asset that the answer does not list keeps its earlier balance, as nothing is reset
      // before the loop.
      if (asset == bot.val_1) bot.val_1_balans = AmountMember(balance, "free");
      if (asset == bot.val_2) bot.val_2_balans = AmountMember(balance, "free");
    }
  };
  return RunRequest(bot, kSpec, parts, hooks);
}

bool GetMarketSummary(Bot& bot) {
  static const CallSpec kSpec{"Get Market Summary ...",
                              1,
                              10,
                              "GET",
                              false,
                              false,
                              "Get Market Summary : HTTP Error Code : ",
                              " Get Market Summary",
                              BanRule::kDoublePlus2000,
                              TimeCheck::kNone};
  RequestParts parts{"/api/v3/depth?limit=5&symbol=" + QueryValue(bot.Symbol()), nullptr};
  CallHooks hooks;
  hooks.onSuccess = [&bot](const json& body) {
    // The bid is stored before the ask is read, so after a false return the two prices may come
    // from different answers.
    bot.bidPrice = BestPrice(body, "bids");
    bot.askPrice = BestPrice(body, "asks");
  };
  return RunRequest(bot, kSpec, parts, hooks);
}

bool GetPriceChangeStatistics(Bot& bot) {
  static const CallSpec kSpec{"Get Price Change Statistics ...",
                              1,
                              10,
                              "GET",
                              false,
                              false,
                              "Get Price Change Statistics : HTTP Error Code : ",
                              " Get Price Change Statistics",
                              BanRule::kDoublePlus2000,
                              TimeCheck::kNone};
  RequestParts parts{"/api/v3/ticker/24hr?symbol=" + QueryValue(bot.Symbol()), nullptr};
  CallHooks hooks;
  hooks.onSuccess = [&bot](const json& body) {
    // Read without a range check because the change is negative when the price has fallen.
    bot.priceChangePercent = MemberNumber(body, "priceChangePercent");
    if (bot.PAUSE_PRICE_PERCENT_DELTA == 1) {
      auto& list = bot.price_percent_list;
      // The size is tested before the new entry is added, so a count of 3 lets the list reach 4
      // entries and then hold there. Both sides are cast to a signed type so that a negative count
      // compares as negative; the empty test then keeps erase away from an empty list. One entry
      // at most goes per call, so a lowered count does not shorten the list.
      if (!list.empty() && static_cast<long long>(list.size()) >
                               static_cast<long long>(bot.price_percent_cycles_count)) {
        list.erase(list.begin());
      }
      list.push_back(PlainText(bot.priceChangePercent));
    }
    LogInfo(bot, "Price Change Percent: " + PlainText(bot.priceChangePercent) + " %");
    bot.volume = AmountMember(body, "volume");
    // The quote volume is derived, not read: a volume of 200 at a weighted average price of 1.5
    // gives 300.
    bot.quoteVolume = bot.volume * AmountMember(body, "weightedAvgPrice");
    LogInfo(bot, "Market Volume: " + PlainText(bot.volume) + " " + bot.val_2 + " / " +
                     PlainText(bot.quoteVolume) + " " + bot.val_1);
  };
  return RunRequest(bot, kSpec, parts, hooks);
}

bool GetLimit(Bot& bot) {
  static const CallSpec kSpec{"Get Trade Limits ...",
                              10,
                              10,
                              "GET",
                              false,
                              true,
                              "Get Limit : HTTP Error Code : ",
                              " GetLimit",
                              BanRule::kDoublePlus2000,
                              TimeCheck::kNone};
  RequestParts parts{"/api/v3/exchangeInfo?symbol=" + QueryValue(bot.Symbol()), nullptr};
  CallHooks hooks;
  hooks.onSuccess = [&bot](const json& body) {
    // The budget takes its limits from the same answer, before the symbol is looked at, so they
    // are refreshed even when the symbol test below ends the read. The current limits are passed
    // in along with the answer.
    if (RequestBudget* budget = bot.services.budget) {
      budget->SetLimits(ReadRateLimits(body, budget->Limits()));
    }
    const json& symbol = Member(body, "symbols").at(0);
    // An answer about another symbol is no error here; the filters simply stay as they were.
    if (MemberText(symbol, "symbol") != bot.Symbol()) return;
    // These point into the answer and are valid only while the hook runs. Filters of other types
    // are skipped, and should a type appear twice, the last one is used.
    const json* price = nullptr;
    const json* lot = nullptr;
    const json* notional = nullptr;
    for (const json& filter : Member(symbol, "filters")) {
      const std::string type = MemberText(filter, "filterType");
      if (type == "PRICE_FILTER") price = &filter;
      if (type == "LOT_SIZE") lot = &filter;
      if (type == "NOTIONAL") notional = &filter;
    }
    // Each value is checked before it is kept: the bot never trades on a
    // zero or absurd size.
    if (price == nullptr) throw std::runtime_error("Filter \"PRICE_FILTER\" not found");
    // The price filter is stored before the other two are looked for, so a missing LOT_SIZE fails
    // the call with the new tick size already in place.
    bot.tickSize = PositiveMember(*price, "tickSize");
    bot.minPrice = AmountMember(*price, "minPrice");
    bot.maxPrice = AmountMember(*price, "maxPrice");
    // The precision comes from the filter's text, not from the double, because the digits as
    // written give the count directly: "0.00010000" gives 4.
    SetDecimalCount(bot.tickSize_precision, MemberText(*price, "tickSize"));
    if (lot == nullptr) throw std::runtime_error("Filter \"LOT_SIZE\" not found");
    // Both sizes are read and checked before either is stored, so a bad stepSize cannot leave a
    // new minQty beside an old step.
    const double minQty = PositiveMember(*lot, "minQty");
    const double stepSize = PositiveMember(*lot, "stepSize");
    bot.minQty = minQty;
    bot.stepSize = stepSize;
    SetDecimalCount(bot.stepSize_precision, MemberText(*lot, "minQty"));
    if (notional == nullptr) throw std::runtime_error("Filter \"NOTIONAL\" not found");
    const double minNotional = PositiveMember(*notional, "minNotional");
    SetDecimalCount(bot.minNotional_precision, MemberText(*notional, "minNotional"));
    bot.minNotional = minNotional;
  };
  return RunRequest(bot, kSpec, parts, hooks);
}

// Returns the index itself instead of a flag. The result starts at -1, outside the index's range
// of 0 to 100, and the hook replaces it as its very last step, so a failed request or a candle
// that cannot be read leaves -1.
double GetRSI(Bot& bot) {
  static const CallSpec kSpec{"Get Chart ...",
                              0,
                              0,
                              "GET",
                              false,
                              true,
                              "Get RSI : HTTP Error Code : ",
                              " Get RSI",
                              BanRule::kDoublePlus2000,
                              TimeCheck::kNone};
  RequestParts parts{"/api/v3/klines?symbol=" + QueryValue(bot.Symbol()) + "&interval=5m&limit=15",
                     nullptr};
  double value = -1.0;
  CallHooks hooks;
  hooks.onSuccess = [&bot, &value](const json& body) {
    // Index 4 of a candle is its closing price. An empty list makes at(0) throw, which leaves the
    // result at -1.
    double previous = ToNumber(body.at(0).at(4));
    double upSum = 0, downSum = 0;
    int upCount = 0, downCount = 0;
    for (const json& candle : body) {
      const double close = ToNumber(candle.at(4));
      if (previous > close) {
        downSum += close;
        previous = close;
        ++downCount;
      }
      if (previous < close) {
        upSum += close;
        previous = close;
        ++upCount;
      }
      if (previous == close) {
        ++upCount;
        ++downCount;
      }
    }
    double rsi = 0;
    // The order of these two tests settles the case where neither sum grew: 100 is set first and
    // then replaced by 0.
    if (downSum == 0) rsi = 100;
    if (upSum == 0) rsi = 0;
    if (upSum > 0 && downSum > 0) {
      const double rs = (upSum / upCount) / (downSum / downCount);
      // With rs at 3 this gives 100 - 100 / 4 = 75; with rs at 1 it gives 50.
      rsi = RoundDecimals(100 - 100 / (1 + rs), 2);
    }
    WriteLine(bot, kWhite, " > Current data RSI : " + PlainText(rsi));
    value = rsi;
  };
  RunRequest(bot, kSpec, parts, hooks);
  return value;
}

bool TradeFee(Bot& bot) {
  static const CallSpec kSpec{"Get Fee ...",
                              1,
                              10,
                              "GET",
                              true,
                              true,
                              "Get Fee : HTTP Error Code : ",
                              " TradeFee",
                              BanRule::kDoublePlus2000,
                              TimeCheck::kLast};
  const std::string symbol = QueryValue(bot.Symbol());
  // The test network has no wallet endpoints; its account endpoint gives the
  // same rates, so a test bot does not repeat a call that can never succeed.
  const bool testnet = bot.testnet;
  RequestParts parts{testnet ? "/api/v3/account/commission" : "/sapi/v1/asset/tradeFee",
                     [symbol](int64_t ts) { return Stamped("symbol=" + symbol + "&", ts); }};
  CallHooks hooks;
  hooks.onSuccess = [&bot, testnet](const json& body) {
    if (testnet) {
      const json& rates = Member(body, "standardCommission");
      // The exchange states rates as fractions and the Bot holds percent: 0.001 becomes 0.1.
      bot.takerCommission = MemberNumber(rates, "taker") * 100;
      bot.makerCommission = MemberNumber(rates, "maker") * 100;
    } else {
      // This endpoint answers with a list, here asked for one symbol, so the first element is the
      // one wanted.
      const json& fee = body.at(0);
      bot.takerCommission = MemberNumber(fee, "takerCommission") * 100;
      bot.makerCommission = MemberNumber(fee, "makerCommission") * 100;
    }
    LogInfo(bot, "COMMISSION_Taker = " + PlainText(bot.takerCommission));
    LogInfo(bot, "COMMISSION_Maker = " + PlainText(bot.makerCommission));
  };
  return RunRequest(bot, kSpec, parts, hooks);
}

}  // namespace vantrel
