/*
 * Turns engine results into the JSON of the public market data endpoints. Depth and tickers are
 * laid out once as templates over the writer, so the tree and text variants share one field order;
 * the other shapes are built directly as trees. Prices and quantities go out as strings, while
 * times, ids and counts are integers. Engine errors are handed back in the Result before any
 * output is built.
 */
#include "rest/market_json.h"

#include <algorithm>

#include "rest/json_writer.h"

namespace sim {
namespace {

std::string D(Decimal d) {
  return d.ToString(8);
}

EngineError InvalidSymbol() {
  return EngineError{400, -1121, msg::kInvalidSymbol};
}

// Members are written in the order they are assigned, so moving a line changes the bytes sent.
// Values come partly from the symbol's configuration and partly from constants that hold for all
// symbols, such as the order types.
Json SymbolJson(const SymbolConfig& c) {
  Json o;
  o["symbol"] = c.symbol;
  o["status"] = c.status;
  o["baseAsset"] = c.base;
  o["baseAssetPrecision"] = c.baseAssetPrecision;
  o["quoteAsset"] = c.quote;
  o["quotePrecision"] = c.quoteAssetPrecision;
  o["quoteAssetPrecision"] = c.quoteAssetPrecision;
  o["baseCommissionPrecision"] = c.baseCommissionPrecision;
  o["quoteCommissionPrecision"] = c.quoteCommissionPrecision;
  o["orderTypes"] = Json::array({"LIMIT", "LIMIT_MAKER", "MARKET"});
  o["icebergAllowed"] = false;
  o["ocoAllowed"] = false;
  o["otoAllowed"] = false;
  o["opoAllowed"] = false;
  o["quoteOrderQtyMarketAllowed"] = true;
  o["allowTrailingStop"] = false;
  o["cancelReplaceAllowed"] = c.cancelReplaceAllowed;
  o["amendAllowed"] = false;
  o["pegInstructionsAllowed"] = false;
  o["isSpotTradingAllowed"] = true;
  o["isMarginTradingAllowed"] = false;
  Json filters = Json::array();
  // Each inner pair starts with a string, so nlohmann reads the braces as an object rather than an
  // array of arrays.
  filters.push_back({{"filterType", "PRICE_FILTER"},
                     {"minPrice", D(c.minPrice)},
                     {"maxPrice", D(c.maxPrice)},
                     {"tickSize", D(c.tickSize)}});
  filters.push_back({{"filterType", "LOT_SIZE"},
                     {"minQty", D(c.minQty)},
                     {"maxQty", D(c.maxQty)},
                     {"stepSize", D(c.stepSize)}});
  // Left out entirely when avgPriceMins is zero, whereas NOTIONAL below is written in either case
  // and then carries the zero.
  if (c.avgPriceMins > 0)
    filters.push_back({{"filterType", "PERCENT_PRICE_BY_SIDE"},
                       {"bidMultiplierUp", c.bidMultiplierUp.ToPlainString()},
                       {"bidMultiplierDown", c.bidMultiplierDown.ToPlainString()},
                       {"askMultiplierUp", c.askMultiplierUp.ToPlainString()},
                       {"askMultiplierDown", c.askMultiplierDown.ToPlainString()},
                       {"avgPriceMins", c.avgPriceMins}});
  // A zero maxNotional is sent as 9000000000, since a literal zero would read as a cap that no
  // order can meet.
  filters.push_back(
      {{"filterType", "NOTIONAL"},
       {"minNotional", D(c.minNotional)},
       {"applyMinToMarket", c.applyMinToMarket},
       {"maxNotional", D(c.maxNotional.IsZero() ? Decimal::FromInt(9000000000) : c.maxNotional)},
       {"applyMaxToMarket", c.applyMaxToMarket},
       {"avgPriceMins", c.avgPriceMins}});
  if (c.maxNumOrders > 0)
    filters.push_back({{"filterType", "MAX_NUM_ORDERS"}, {"maxNumOrders", c.maxNumOrders}});
  o["filters"] = std::move(filters);
  o["permissions"] = Json::array();
  o["permissionSets"] = Json::array({Json::array({"SPOT"})});
  o["defaultSelfTradePreventionMode"] = "EXPIRE_MAKER";
  o["allowedSelfTradePreventionModes"] =
      Json::array({"EXPIRE_TAKER", "EXPIRE_MAKER", "EXPIRE_BOTH"});
  return o;
}

// The full and the mini shape share this layout. lastPrice stands before openPrice in the full one
// but after lowPrice in the mini one, hence its two places.
template <class Out>
void WriteTicker(Out& out, const Ticker24h& t, bool full) {
  out.BeginObject();
  out.Str("symbol", t.symbol);
  if (full) {
    Decimal change = t.last - t.open;
    // A zero open price gives zero percent instead of a division by zero; the weighted average
    // below guards against zero volume in the same way.
    Decimal percent = t.open.IsZero() ? Decimal() : change.Mul(Decimal::FromInt(100)).Div(t.open);
    // Three decimals, as the exchange shows them.
    int64_t thousandths = percent.units() / 100000, rest = percent.units() % 100000;
    // Rounds halves away from zero. One unit is 0.00000001, so 100000 units make a thousandth:
    // 1.23456789 has 123456789 units, giving 1234 thousandths and a rest of 56789; twice that
    // passes 100000, so the result is 1.235. Division truncates towards zero, so a negative
    // percent has a negative rest and needs the second branch.
    if (2 * rest >= 100000)
      ++thousandths;
    else if (2 * rest <= -100000)
      --thousandths;
    out.Str("priceChange", D(change));
    out.Str("priceChangePercent", Decimal::FromUnits(thousandths * 100000).ToString(3));
    out.Str("weightedAvgPrice", D(t.volume.IsZero() ? Decimal() : t.quoteVolume.Div(t.volume)));
    // The previous close is taken to be the window's open price. Likewise bidQty and askQty below
    // both show the one levelQty.
    out.Str("prevClosePrice", D(t.open));
    out.Str("lastPrice", D(t.last));
    out.Str("lastQty", D(t.lastQty));
    out.Str("bidPrice", D(t.bid));
    out.Str("bidQty", D(t.levelQty));
    out.Str("askPrice", D(t.ask));
    out.Str("askQty", D(t.levelQty));
  }
  out.Str("openPrice", D(t.open));
  out.Str("highPrice", D(t.high));
  out.Str("lowPrice", D(t.low));
  if (!full) out.Str("lastPrice", D(t.last));
  out.Str("volume", D(t.volume));
  out.Str("quoteVolume", D(t.quoteVolume));
  // These two keys are time fields, so JsonText multiplies them by 1000 when asked for
  // microseconds; the ids and the count that follow stay as they are.
  out.Int("openTime", t.openTime);
  out.Int("closeTime", t.closeTime);
  out.Int("firstId", t.firstId);
  out.Int("lastId", t.lastId);
  out.Int("count", t.count);
  out.EndObject();
}

Json TickerJson(const Ticker24h& t, bool full) {
  JsonTree tree;
  WriteTicker(tree, t, full);
  return tree.Take();
}

template <class Out>
void WriteDepth(Out& out, const Book& book) {
  out.BeginObject();
  out.Int("lastUpdateId", book.lastUpdateId);
  out.Key("bids");
  WriteBookLevels(out, book.bids);
  out.Key("asks");
  WriteBookLevels(out, book.asks);
  out.EndObject();
}

bool Wanted(const std::vector<std::string>& symbols, const std::string& symbol) {
  return symbols.empty() || std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
}

}  // namespace

Result<Json> ExchangeInfoJson(Engine& engine, const std::vector<std::string>& symbols,
                              const Json& rateLimits, int64_t nowMs) {
  engine.AdvanceTo(nowMs);
  // One unknown name fails the whole request. The output loop then walks the engine's own list, so
  // a name asked for twice appears once and the order of the request does not matter.
  for (const auto& name : symbols)
    if (!engine.FindSymbol(name)) return InvalidSymbol();
  Json j;
  j["timezone"] = "UTC";
  j["serverTime"] = engine.Now();
  // Anything but an array, null for instance, is sent as an empty array.
  j["rateLimits"] = rateLimits.is_array() ? rateLimits : Json::array();
  j["exchangeFilters"] = Json::array();
  Json list = Json::array();
  for (const SymbolConfig& c : engine.Symbols())
    if (Wanted(symbols, c.symbol)) list.push_back(SymbolJson(c));
  j["symbols"] = std::move(list);
  return j;
}

Result<Json> DepthJson(Engine& engine, std::string_view symbol, int limit, int64_t nowMs) {
  auto book = engine.Depth(symbol, limit, nowMs);
  if (!book) return book.error();
  JsonTree tree;
  WriteDepth(tree, *book);
  return tree.Take();
}

Result<std::string> DepthText(Engine& engine, std::string_view symbol, int limit, int64_t nowMs) {
  auto book = engine.Depth(symbol, limit, nowMs);
  if (!book) return book.error();
  std::string out;
  // 64 bytes hold the frame and the update id. A level such as ["50000.00000000","0.10000000"]
  // with its comma takes 32 bytes, so 40 leaves some room; longer rows merely make the string
  // grow.
  out.reserve(64 + (book->bids.size() + book->asks.size()) * 40);
  JsonText text(out);
  WriteDepth(text, *book);
  return out;
}

Result<Json> Ticker24hJson(Engine& engine, std::string_view symbol, bool full, int64_t nowMs) {
  auto ticker = engine.Ticker(symbol, nowMs);
  if (!ticker) return ticker.error();
  return TickerJson(*ticker, full);
}

Result<std::string> Ticker24hText(Engine& engine, std::string_view symbol, bool full, int64_t nowMs,
                                  bool micros) {
  auto ticker = engine.Ticker(symbol, nowMs);
  if (!ticker) return ticker.error();
  std::string out;
  JsonText text(out, micros);
  WriteTicker(text, *ticker, full);
  return out;
}

Result<std::string> Ticker24hArrayText(Engine& engine, const std::vector<std::string>& symbols,
                                       bool full, int64_t nowMs, bool micros) {
  engine.AdvanceTo(nowMs);
  for (const auto& name : symbols)
    if (!engine.FindSymbol(name)) return InvalidSymbol();
  std::string out;
  JsonText text(out, micros);
  text.BeginArray();
  // The ticker is dereferenced without a check, which relies on Ticker succeeding for symbols from
  // the engine's own list.
  for (const SymbolConfig& c : engine.Symbols())
    if (Wanted(symbols, c.symbol)) WriteTicker(text, *engine.Ticker(c.symbol, nowMs), full);
  text.EndArray();
  return out;
}

Result<Json> KlinesJson(Engine& engine, std::string_view symbol, std::string_view interval,
                        std::optional<int64_t> startTime, std::optional<int64_t> endTime,
                        std::optional<int> limit, int64_t nowMs) {
  auto candles = engine.Klines(symbol, interval, startTime, endTime, limit, nowMs);
  if (!candles) return candles.error();
  Json out = Json::array();
  for (const Candle& c : *candles) {
    // Positions matter because the row has no keys: elements 0 and 6 are the integers
    // TimesToMicroseconds scales, element 8 is the integer count, and the last is a constant "0".
    // Inserting a column before closeTime would break that scaling.
    out.push_back(Json::array({c.openTime, D(c.open), D(c.high), D(c.low), D(c.close), D(c.volume),
                               c.closeTime, D(c.quoteVolume), c.count, D(c.takerBuyVolume),
                               D(c.takerBuyQuote), "0"}));
  }
  return out;
}

Result<Json> AvgPriceJson(Engine& engine, std::string_view symbol, int64_t nowMs) {
  auto avg = engine.AvgPrice(symbol, nowMs);
  if (!avg) return avg.error();
  Json j;
  j["mins"] = avg->mins;
  j["price"] = D(avg->price);
  j["closeTime"] = avg->closeTime;
  return j;
}

}  // namespace sim
