// Public market data: ping, time, exchangeInfo, depth, tickers, klines, average price.
#include <algorithm>
#include <climits>

#include "rest/market_json.h"
#include "rest/routes.h"

namespace sim {
namespace {

// Read as milliseconds this is the year 5138, read as microseconds it is 1973, so present-day
// stamps in either unit fall clearly on one side.
constexpr int64_t kMicrosFrom = 100000000000000;  // larger request times are µs

// A route's weight is a function of its parameters, so even the constant weights are wrapped in
// functions.
int Fixed1(const Params&) {
  return 1;
}
int Fixed2(const Params&) {
  return 2;
}
int Fixed20(const Params&) {
  return 20;
}

// Reads the raw text leniently: atoll turns non-numeric text into 0, which is clamped to 1 and
// weighs 5. The clamp to 1..5000 matches the one in Depth, so the weight fits the number of levels
// asked of the engine: 501 weighs 50, and 9999 counts as 5000 and weighs 250.
int DepthWeight(const Params& params) {
  int64_t limit = 100;
  if (const std::string* text = params.Find("limit")) {
    limit = std::clamp<int64_t>(std::atoll(text->c_str()), 1, 5000);
  }
  if (limit <= 100) return 5;
  if (limit <= 500) return 25;
  if (limit <= 1000) return 50;
  return 250;
}

// Parses without exceptions and gives nullopt for text that is not JSON, for anything but an
// array, and for an element that is empty or not a string. An empty array is valid and gives an
// empty list. Whether the names exist is left to the callers.
std::optional<std::vector<std::string>> SymbolList(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> symbols;
  for (const Json& item : parsed) {
    if (!item.is_string() || item.get<std::string>().empty()) return std::nullopt;
    symbols.push_back(item.get<std::string>());
  }
  return symbols;
}

int TickerWeight(const Params& params) {
  if (params.Has("symbol")) return 2;
  const std::string* text = params.Find("symbols");
  if (text == nullptr) return 80;
  auto symbols = SymbolList(*text);
  // A list that does not parse is weighed as one symbol; rejecting it is left to RequestedSymbols
  // in the handler. By count, 20 names weigh 2, 21 weigh 40 and 101 weigh 80.
  size_t count = symbols ? symbols->size() : 1;
  if (count <= 20) return 2;
  if (count <= 100) return 40;
  return 80;
}

int PriceTickerWeight(const Params& params) {
  return params.Has("symbol") ? 2 : 4;
}

ApiError BadSymbols() {
  return BadRequest(-1100,
                    "Illegal characters found in parameter 'symbols'; legal range is "
                    "'^\\[(\"[A-Z0-9-_.]{1,20}\"(,\"[A-Z0-9-_.]{1,20}\"){0,}){0,1}\\]$'.");
}

// symbol and symbols are alternatives.
std::vector<std::string> RequestedSymbols(const Params& params) {
  auto symbol = params.Text("symbol");
  auto symbols = params.Text("symbols");
  if (symbol && symbols) throw BadRequest(-1128, msg::kComboInvalid);
  if (symbol) return {*symbol};
  // An empty result stands for no filter, so callers must not use it to mean that nothing matched.
  if (!symbols) return {};
  auto list = SymbolList(*symbols);
  if (!list) throw BadSymbols();
  return *list;
}

RouteAnswer Ping(RouteContext&) {
  return {200, Json::object()};
}

RouteAnswer Time(RouteContext& context) {
  Json body;
  body["serverTime"] = context.now;
  return {200, body};
}

// The window is the interval times intervalNum, so SECOND with 10 is the ten-second order limit
// and MINUTE with 5 the five-minute raw request limit.
Json RateLimitsJson(const RateLimitConfig& limits) {
  auto limit = [](const char* type, const char* interval, int number, int value) {
    Json entry;
    entry["rateLimitType"] = type;
    entry["interval"] = interval;
    entry["intervalNum"] = number;
    entry["limit"] = value;
    return entry;
  };
  return Json::array({limit("REQUEST_WEIGHT", "MINUTE", 1, limits.weightPerMinute),
                      limit("ORDERS", "SECOND", 10, limits.ordersPer10Seconds),
                      limit("ORDERS", "DAY", 1, limits.ordersPerDay),
                      limit("RAW_REQUESTS", "MINUTE", 5, limits.rawRequestsPer5Minutes)});
}

RouteAnswer ExchangeInfo(RouteContext& context) {
  const Params& params = context.params;
  std::vector<std::string> symbols = RequestedSymbols(params);
  // Both parameters are read but their values dropped; neither changes which symbols are listed.
  params.Bool("showPermissionSets");
  params.Text("permissions");  // every symbol here is a plain spot symbol
  if (auto status = params.Text("symbolStatus")) {
    static const std::set<std::string> kStatuses = {"TRADING", "END_OF_DAY", "HALT", "BREAK",
                                                    "CANCEL_ONLY"};
    // A status filter cannot be combined with named symbols, because the matches are collected in
    // the same list below.
    if (!symbols.empty()) throw BadRequest(-1128, msg::kComboInvalid);
    if (kStatuses.count(*status) == 0) {
      throw BadRequest(-1100,
                       "Illegal characters found in parameter 'symbolStatus'; legal "
                       "range is 'TRADING, END_OF_DAY, HALT, BREAK, CANCEL_ONLY'.");
    }
    for (const SymbolConfig& symbol : context.engine.Symbols()) {
      if (symbol.status == *status) symbols.push_back(symbol.symbol);
    }
    // ExchangeInfoJson takes an empty list as all symbols, so a status that matches none needs its
    // own path: build the full answer, then empty its symbols while the time and the rate limits
    // stay.
    if (symbols.empty()) {
      Json body =
          Unwrap(ExchangeInfoJson(context.engine, {}, RateLimitsJson(context.limits), context.now));
      body["symbols"] = Json::array();
      return {200, body};
    }
  }
  return {200, Unwrap(ExchangeInfoJson(context.engine, symbols, RateLimitsJson(context.limits),
                                       context.now))};
}

RouteAnswer Depth(RouteContext& context) {
  const SymbolConfig& symbol = RequiredSymbol(context);
  // Without a limit 100 levels are asked for; values out of range are clamped rather than refused,
  // so 0 becomes 1 and 9000 becomes 5000. Clamping first also makes the cast to int lossless.
  auto limit = context.params.Integer("limit").value_or(100);
  return WrittenAnswer(
      Unwrap(DepthText(context.engine, symbol.symbol,
                       static_cast<int>(std::clamp<int64_t>(limit, 1, 5000)), context.now)));
}

RouteAnswer DayTicker(RouteContext& context) {
  const Params& params = context.params;
  bool full = true;
  if (auto type = params.Text("type")) {
    if (*type != "FULL" && *type != "MINI") {
      throw BadRequest(
          -1100, "Illegal characters found in parameter 'type'; legal range is 'FULL, MINI'.");
    }
    full = *type == "FULL";
  }
  // Called even when a single symbol is given, since it is what refuses symbol and symbols sent
  // together.
  std::vector<std::string> symbols = RequestedSymbols(params);
  // The parameter used decides the shape: symbol gives an object, while symbols gives an array
  // even for one name. With neither, the array covers the whole market.
  if (params.Has("symbol")) {
    const SymbolConfig& symbol = RequiredSymbol(context);
    return WrittenAnswer(
        Unwrap(Ticker24hText(context.engine, symbol.symbol, full, context.now, context.micros)));
  }
  return WrittenAnswer(
      Unwrap(Ticker24hArrayText(context.engine, symbols, full, context.now, context.micros)));
}

// One object for `symbol`, else an array in the market's order.
RouteAnswer EachSymbol(RouteContext& context, Json (*one)(RouteContext&, const std::string&)) {
  std::vector<std::string> wanted = RequestedSymbols(context.params);
  if (context.params.Has("symbol")) return {200, one(context, RequiredSymbol(context).symbol)};
  // All names are checked before any answer is built, so one unknown name fails the request. The
  // loop below follows the engine's list, which drops duplicates and ignores the order asked for.
  for (const std::string& name : wanted)
    if (context.engine.FindSymbol(name) == nullptr) throw BadRequest(-1121, msg::kInvalidSymbol);
  Json out = Json::array();
  for (const SymbolConfig& symbol : context.engine.Symbols())
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), symbol.symbol) != wanted.end())
      out.push_back(one(context, symbol.symbol));
  return {200, out};
}

Json PriceOf(RouteContext& context, const std::string& symbol) {
  BookTop top = Unwrap(context.engine.Top(symbol, context.now));
  Json j;
  j["symbol"] = symbol;
  j["price"] = top.last.ToString();
  return j;
}

// The top level of the book, as depth shows it (resting orders included).
Json BookTopOf(RouteContext& context, const std::string& symbol) {
  // With a limit of 1 each side has at most one [price, qty] row, so [0][0] is the price and
  // [0][1] the quantity. On an empty side nlohmann's non-const operator[] fills in nulls, and both
  // members come out null.
  Json book = Unwrap(DepthJson(context.engine, symbol, 1, context.now));
  Json j;
  j["symbol"] = symbol;
  j["bidPrice"] = book["bids"][0][0];
  j["bidQty"] = book["bids"][0][1];
  j["askPrice"] = book["asks"][0][0];
  j["askQty"] = book["asks"][0][1];
  return j;
}

RouteAnswer PriceTicker(RouteContext& context) {
  return EachSymbol(context, PriceOf);
}

RouteAnswer BookTicker(RouteContext& context) {
  return EachSymbol(context, BookTopOf);
}

RouteAnswer AvgPrice(RouteContext& context) {
  return {200, Unwrap(AvgPriceJson(context.engine, RequiredSymbol(context).symbol, context.now))};
}

RouteAnswer Klines(RouteContext& context) {
  const Params& params = context.params;
  const SymbolConfig& symbol = RequiredSymbol(context);
  const std::string& interval = params.Required("interval");
  if (auto zone = params.Text("timeZone")) {
    // Candles are bucketed in UTC only.
    static const std::set<std::string> kUtc = {"0", "+0", "-0", "00:00", "+00:00", "-00:00"};
    if (kUtc.count(*zone) == 0) {
      throw BadRequest(-1100,
                       "Illegal characters found in parameter 'timeZone'; legal range is '0'.");
    }
  }
  // Both times pass through TimeParam, so a client may send them in milliseconds or microseconds.
  return {200,
          Unwrap(KlinesJson(context.engine, symbol.symbol, interval, TimeParam(params, "startTime"),
                            TimeParam(params, "endTime"), LimitParam(params), context.now))};
}

}  // namespace

// Returns a reference to the engine's own entry, not a copy, so it is meant for use within the
// request. The order routes rely on it too, which gives a missing or unknown symbol the same
// answer everywhere it is called.
const SymbolConfig& RequiredSymbol(const RouteContext& context) {
  const SymbolConfig* symbol = context.engine.FindSymbol(context.params.Required("symbol"));
  if (symbol == nullptr) throw BadRequest(-1121, msg::kInvalidSymbol);
  return *symbol;
}

std::optional<int64_t> TimeParam(const Params& params, const std::string& name) {
  auto value = params.Integer(name);
  // Brings microseconds down to the milliseconds the engine is called with: 1700000000000000
  // becomes 1700000000000, any fraction of a millisecond being cut off. An absent parameter stays
  // absent.
  if (value && *value >= kMicrosFrom) *value /= 1000;
  return value;
}

std::optional<int> LimitParam(const Params& params) {
  auto value = params.Integer("limit");
  if (!value) return std::nullopt;
  // Capped before the cast, since 4294967297 would otherwise typically wrap to 1.
  return static_cast<int>(std::min<int64_t>(*value, INT_MAX));
}

// Designated initialisers must follow the order in which Route declares its members. Each params
// set names what the route's handler reads, so a parameter added to a handler belongs here too.
std::vector<Route> MarketRoutes() {
  const Security none = Security::kNone;
  return {
      {.method = "GET", .path = "/api/v3/ping", .security = none, .weight = Fixed1, .handle = Ping},
      {.method = "GET", .path = "/api/v3/time", .security = none, .weight = Fixed1, .handle = Time},
      {.method = "GET",
       .path = "/api/v3/exchangeInfo",
       .security = none,
       .params = {"symbol", "symbols", "permissions", "showPermissionSets", "symbolStatus"},
       .weight = Fixed20,
       .handle = ExchangeInfo},
      {.method = "GET",
       .path = "/api/v3/depth",
       .security = none,
       .params = {"symbol", "limit"},
       .weight = DepthWeight,
       .handle = Depth},
      {.method = "GET",
       .path = "/api/v3/ticker/24hr",
       .security = none,
       .params = {"symbol", "symbols", "type"},
       .weight = TickerWeight,
       .handle = DayTicker},
      {.method = "GET",
       .path = "/api/v3/ticker/price",
       .security = none,
       .params = {"symbol", "symbols"},
       .weight = PriceTickerWeight,
       .handle = PriceTicker},
      {.method = "GET",
       .path = "/api/v3/ticker/bookTicker",
       .security = none,
       .params = {"symbol", "symbols"},
       .weight = PriceTickerWeight,
       .handle = BookTicker},
      {.method = "GET",
       .path = "/api/v3/avgPrice",
       .security = none,
       .params = {"symbol"},
       .weight = Fixed2,
       .handle = AvgPrice},
      {.method = "GET",
       .path = "/api/v3/klines",
       .security = none,
       .params = {"symbol", "interval", "startTime", "endTime", "timeZone", "limit"},
       .weight = Fixed2,
       .handle = Klines},
  };
}

}  // namespace sim
