// exchange-sim's engine: market, price path, accounts, matching, histories and
// ledger. No sockets, threads or wall-clock reads: every call is given the
// exchange time (`nowMs`), so the same engine runs behind the HTTP server or
// in-process on a virtual clock. Not thread-safe; the caller serialises calls.
//
// Conventions
// - Amounts are `Decimal`: exact, 8 fractional digits (the exchange's asset
//   precision), so balances stay exact after any number of fills.
// - Engine rejections come back as `EngineError` {http, code, msg, data}, with
//   the exchange's codes and texts; the REST layer serialises them as they are.
// - Time only moves forward: a call with a `nowMs` older than the latest seen
//   is treated as happening at the latest time.
// - JSON answers use `nlohmann::ordered_json` so members keep the exchange's
//   order; numbers that the exchange sends as strings are strings.
// - Accounts are keyed by API key. The engine stores each account's secret and
//   RSA public key (PEM) for the REST layer to check signatures with; it never
//   checks signatures itself and never puts secrets in snapshots. Where a
//   call takes `apiKey` it means the account's id: a REST layer that maps
//   several keys to one account passes that account's key.
// - Parameter syntax (-1100, -1102, -1104, ...) is the REST layer's job; the
//   engine checks precision (-1111) through `ParseDecimalParam`, filters
//   (-1013), symbols (-1121), intervals (-1120), history windows (-1127/-1128)
//   and everything the matching engine rejects (-2010, -2011, -2013, ...).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sim {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------- numbers

// Exact decimal with 8 fractional digits, stored as a scaled 64-bit integer.
class Decimal {
 public:
  static constexpr int kScale = 8;
  static constexpr int64_t kOne = 100000000;

  constexpr Decimal() = default;
  static constexpr Decimal FromUnits(int64_t units) {
    Decimal d;
    d.units_ = units;
    return d;
  }
  static constexpr Decimal FromInt(int64_t whole) { return FromUnits(whole * kOne); }
  // Nearest decimal to a double (for the random walk and configs only).
  static Decimal FromDouble(double value);
  // Accepts the exchange's decimal syntax ^[0-9]{1,20}(\.[0-9]{1,20})?$ and an
  // optional leading '-' (configs, admin). Fails on more than 8 significant
  // fractional digits (trailing zeros are fine) or overflow.
  static std::optional<Decimal> Parse(std::string_view text);

  int64_t units() const { return units_; }
  double ToDouble() const;
  // Fixed text with `decimals` digits (0..8), e.g. "30000.00000000".
  std::string ToString(int decimals = kScale) const;
  // Shortest plain text, e.g. "0.001", "5", "30000.5".
  std::string ToPlainString() const;

  bool IsZero() const { return units_ == 0; }
  bool IsNegative() const { return units_ < 0; }
  // True when this is a whole multiple of `step` (step 0 → true).
  bool IsMultipleOf(Decimal step) const;
  // Number of significant fractional digits (0..8).
  int FractionDigits() const;

  enum class Round { kDown, kHalfUp, kUp };  // kDown/kUp: toward -inf/+inf
  // this × other, rounded to 8 digits.
  Decimal Mul(Decimal other, Round mode = Round::kHalfUp) const;
  // this ÷ other, rounded to 8 digits; other must not be zero.
  Decimal Div(Decimal other, Round mode = Round::kHalfUp) const;
  // Rounds down (toward -inf) to a multiple of `step` (step 0 → unchanged).
  Decimal FloorTo(Decimal step) const;

  friend Decimal operator+(Decimal a, Decimal b) { return FromUnits(a.units_ + b.units_); }
  friend Decimal operator-(Decimal a, Decimal b) { return FromUnits(a.units_ - b.units_); }
  Decimal operator-() const { return FromUnits(-units_); }
  Decimal& operator+=(Decimal b) {
    units_ += b.units_;
    return *this;
  }
  Decimal& operator-=(Decimal b) {
    units_ -= b.units_;
    return *this;
  }
  // clang-tidy reads the defaulted comparison's literal 0 as a null pointer.
  friend auto operator<=>(Decimal a, Decimal b) = default;  // NOLINT(modernize-use-nullptr)

 private:
  int64_t units_ = 0;
};

// ---------------------------------------------------------------- errors

struct EngineError {
  int http = 400;
  int code = 0;
  std::string msg;
  Json data = nullptr;  // only cancel-replace failures carry data
  Json Body() const;    // {"code":..,"msg":..[,"data":..]}
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT
  Result(EngineError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  const EngineError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, EngineError> v_;
};

// The engine's rejection texts, exactly as the exchange sends them.
namespace msg {
inline constexpr const char* kInsufficientBalance =
    "Account has insufficient balance for requested action.";
inline constexpr const char* kDuplicateOrder = "Duplicate order sent.";
inline constexpr const char* kWouldMatch = "Order would immediately match and take.";
inline constexpr const char* kMarketClosed = "Market is closed.";
inline constexpr const char* kUnknownOrder = "Unknown order sent.";
inline constexpr const char* kNoSuchOrder = "Order does not exist.";
inline constexpr const char* kInvalidSymbol = "Invalid symbol.";
inline constexpr const char* kInvalidInterval = "Invalid interval.";
inline constexpr const char* kComboInvalid = "Combination of optional parameters invalid.";
inline constexpr const char* kMoreThan24h = "More than 24 hours between startTime and endTime.";
inline constexpr const char* kClientIdMismatch =
    "Client order ID is not correct for this order ID.";
inline constexpr const char* kCancelReplaceFailed = "Order cancel-replace failed.";
inline constexpr const char* kCancelReplacePartly = "Order cancel-replace partially failed.";
inline constexpr const char* kCancelRestrictions =
    "Order was not canceled due to cancel restrictions.";
}  // namespace msg

// Parses an order's decimal parameter (`name` is e.g. "quantity", "price"):
// -1100 "Illegal characters found in parameter '<name>'; legal range is
// '^([0-9]{1,20})(\.[0-9]{1,20})?$'." on bad syntax, -1111 "Parameter '<name>'
// has too much precision." when it has more significant fractional digits than
// `maxDecimals` (use the symbol's baseAssetPrecision for quantities, its
// quoteAssetPrecision for prices and quoteOrderQty).
Result<Decimal> ParseDecimalParam(std::string_view name, std::string_view text, int maxDecimals);

// ---------------------------------------------------------------- market config

struct SymbolConfig {
  std::string symbol;  // "BTCUSDT"
  std::string base;    // "BTC"
  std::string quote;   // "USDT"
  std::string status = "TRADING";
  int baseAssetPrecision = 8;
  int quoteAssetPrecision = 8;
  int baseCommissionPrecision = 8;
  int quoteCommissionPrecision = 8;
  Decimal tickSize, minPrice, maxPrice;  // PRICE_FILTER (0 disables a rule)
  Decimal stepSize, minQty, maxQty;      // LOT_SIZE
  Decimal minNotional, maxNotional;      // NOTIONAL (maxNotional 0: no maximum)
  bool applyMinToMarket = true;
  bool applyMaxToMarket = false;
  int maxNumOrders = 200;  // MAX_NUM_ORDERS (0 disables)
  // PERCENT_PRICE_BY_SIDE against the volume-weighted average of the last
  // avgPriceMins minutes (the last price when nothing traded); 0 disables.
  Decimal bidMultiplierUp = Decimal::FromInt(5), bidMultiplierDown = Decimal::FromUnits(20000000);
  Decimal askMultiplierUp = Decimal::FromInt(5), askMultiplierDown = Decimal::FromUnits(20000000);
  int avgPriceMins = 5;
  bool cancelReplaceAllowed = true;
  Decimal initialPrice;   // path start (bid)
  int spreadTicks = 1;    // ask = bid + spreadTicks × tickSize
  Decimal depthLevelQty;  // quantity shown per synthetic depth level (config default 1)
};

enum class PathKind { kManual, kRandom, kCsv };

struct PathConfig {
  PathKind kind = PathKind::kManual;
  uint64_t seed = 1;
  int64_t tickMs = 1000;       // one path step per tickMs / speed of exchange time
  double speed = 1.0;          // speed factor (> 0)
  double volatility = 0.0005;  // random walk: relative standard deviation per step
  double stepVolume = 0.01;    // random walk: mean base volume printed per step
  std::string csvFile;  // CSV: "openTime,open,high,low,close[,volume...]" per line, header optional
  std::string symbol;   // symbol the CSV drives (default: first symbol); random drives all
  int64_t maxStepsPerAdvance = 200000;  // a longer gap is skipped rather than walked
  // Klines reach this far back before the start, as a listed market's do:
  // flat at the starting price (manual), a walk backward from it (random, its
  // own generator, so the walk forward is the same with or without it), the
  // rows before csvStartAt (csv). 0: no history.
  int64_t historyDays = 1000;
  int64_t csvStartAt = 0;  // open time of the first row replayed (0: the first row)
};

struct AccountConfig {
  std::string apiKey;
  std::string secret;                              // HMAC key (may be empty for RSA-only accounts)
  std::string rsaPublicKeyPem;                     // may be empty
  std::map<std::string, Decimal> balances;         // free balances at start
  Decimal makerRate = Decimal::FromUnits(100000);  // 0.001
  Decimal takerRate = Decimal::FromUnits(100000);  // 0.001
  bool payFeesInBnb = false;
  bool canTrade = true;
  int64_t uid = 0;
};

struct EngineOptions {
  // Fee-in-BNB: the standard commission is multiplied by (1 - bnbDiscount).
  Decimal bnbDiscount = Decimal::FromUnits(25000000);  // 0.25
  // Whether a cancelled order is still found by the client id it was placed
  // with (the cancel's own client id replaces it on the exchange).
  bool findByOriginalClientId = false;
  uint64_t clientIdSeed = 7;  // seed for server-generated client order ids
};

struct EngineConfig {
  std::vector<SymbolConfig> symbols;
  std::vector<AccountConfig> accounts;
  PathConfig path;
  EngineOptions options;
};

// BTCUSDT (tick 0.01, step/minQty 0.00001, min notional 5) at 30000 and
// BNBUSDT (coarse: tick 0.1, step/minQty 0.01, min notional 5) at 300; one
// account `apiKey`/`secret` holding 10000 USDT, 0 BTC, 0 BNB at 0.1 % fees.
EngineConfig DefaultConfig(const std::string& apiKey, const std::string& secret);

// Reads a config object. Members (all optional except symbols' names/assets):
// {"symbols":[{"symbol","base","quote","tickSize","minPrice","maxPrice",
//   "stepSize","minQty","maxQty","minNotional","maxNotional","maxNumOrders",
//   "baseAssetPrecision","quoteAssetPrecision","price","spreadTicks",
//   "depthLevelQty","status","cancelReplaceAllowed"}],
//  "accounts":[{"apiKey","secret","rsaPublicKeyFile"|"rsaPublicKey",
//   "balances":{"USDT":"10000"},"makerRate","takerRate","payFeesInBnb"}],
//  "path":{"kind":"manual|random|csv","seed","tickMs","speed","volatility",
//   "stepVolume","csvFile","symbol","historyDays","startAt"},
//  "bnbDiscount", "findByOriginalClientId"}
// Decimals may be strings or numbers. Missing "accounts" keeps `base`'s.
// On error returns nullopt and a clear message in *error.
std::optional<EngineConfig> ParseConfig(const Json& config, const EngineConfig& base,
                                        std::string* error);
std::optional<EngineConfig> LoadConfigFile(const std::string& path, const EngineConfig& base,
                                           std::string* error);
// "manual", "random:SEED", "csv:FILE" → PathConfig (other fields from `base`).
std::optional<PathConfig> ParsePathSpec(std::string_view spec, const PathConfig& base,
                                        std::string* error);

// ---------------------------------------------------------------- orders

enum class Side { kBuy, kSell };
enum class OrderType { kLimit, kMarket, kLimitMaker };
enum class TimeInForce { kNone, kGtc, kIoc, kFok };
enum class OrderStatus { kNew, kPartiallyFilled, kFilled, kCanceled, kExpired, kRejected };
enum class RespType { kAck, kResult, kFull };

std::string_view ToString(Side v);         // "BUY"
std::string_view ToString(OrderType v);    // "LIMIT"
std::string_view ToString(TimeInForce v);  // "GTC" ("GTC" also for kNone, as MARKET orders show)
std::string_view ToString(OrderStatus v);  // "PARTIALLY_FILLED"
std::optional<Side> ParseSide(std::string_view text);
std::optional<OrderType> ParseOrderType(std::string_view text);
std::optional<TimeInForce> ParseTimeInForce(std::string_view text);
std::optional<RespType> ParseRespType(std::string_view text);

struct NewOrderRequest {
  std::string apiKey;
  std::string symbol;
  Side side = Side::kBuy;
  OrderType type = OrderType::kLimit;
  TimeInForce timeInForce = TimeInForce::kGtc;  // kNone for MARKET / LIMIT_MAKER
  std::optional<Decimal> quantity;
  std::optional<Decimal> price;
  std::optional<Decimal> quoteOrderQty;         // MARKET only
  std::optional<std::string> newClientOrderId;  // generated (22 chars) when absent
  std::optional<RespType> respType;             // default: FULL for LIMIT/MARKET, ACK otherwise
  std::string selfTradePreventionMode = "EXPIRE_MAKER";
  // Fault: the order is accepted but hidden from order/trade queries before this time.
  int64_t visibleFromMs = 0;
};

struct Fill {
  Decimal price, qty, quoteQty, commission;
  std::string commissionAsset;
  int64_t tradeId = 0;
  bool isMaker = false;
  int64_t time = 0;
};

struct Order {
  std::string apiKey;
  std::string symbol;
  int64_t orderId = 0;
  std::string clientOrderId;      // current (a cancel replaces it)
  std::string origClientOrderId;  // as placed
  Side side = Side::kBuy;
  OrderType type = OrderType::kLimit;
  TimeInForce timeInForce = TimeInForce::kGtc;
  Decimal price, origQty, executedQty, cummulativeQuoteQty, origQuoteOrderQty;
  OrderStatus status = OrderStatus::kNew;
  int64_t time = 0, updateTime = 0, workingTime = 0;
  std::string selfTradePreventionMode = "EXPIRE_MAKER";
  std::string expiryReason;  // set when EXPIRED
  Decimal locked;            // still reserved by this order (quote for BUY, base for SELL)
  int64_t visibleFromMs = 0;
  bool IsOpen() const {
    return status == OrderStatus::kNew || status == OrderStatus::kPartiallyFilled;
  }
};

// One trade as the account sees it (myTrades).
struct Trade {
  std::string apiKey;
  std::string symbol;
  int64_t id = 0;
  int64_t orderId = 0;
  std::string clientOrderId;
  Side side = Side::kBuy;
  Decimal price, qty, quoteQty, commission;
  std::string commissionAsset;
  int64_t time = 0;
  bool isBuyer = false;
  bool isMaker = false;
  // Realised profit of this fill in the quote asset (see `Profit`).
  Decimal realisedPnl;
};

// The answer to a new order: the order after matching plus this request's fills.
struct OrderReport {
  Order order;
  std::vector<Fill> fills;
  RespType respType = RespType::kFull;
};

// The answer to a cancel: the order after cancelling; `order.clientOrderId` is
// the cancel's own id and `origClientOrderId` the one it replaced.
struct CancelReport {
  Order order;
  std::string cancelledClientOrderId;
};

struct CancelRequest {
  std::string apiKey;
  std::string symbol;
  std::optional<int64_t> orderId;
  std::optional<std::string> origClientOrderId;
  std::optional<std::string> newClientOrderId;    // the cancel's own id
  std::optional<std::string> cancelRestrictions;  // "ONLY_NEW" / "ONLY_PARTIALLY_FILLED"
};

struct CancelReplaceRequest {
  CancelRequest cancel;  // cancel.newClientOrderId = cancelNewClientOrderId
  NewOrderRequest newOrder;
  bool stopOnFailure = true;  // cancelReplaceMode STOP_ON_FAILURE (false: ALLOW_FAILURE)
};

// Success: http 200 and `body` {cancelResult, newOrderResult, cancelResponse,
// newOrderResponse}. Partial failure: http 409, code -2021. Total failure:
// http 400, code -2022. Failures come back as EngineError whose `data` has
// the four members (newOrderResponse null when NOT_ATTEMPTED). A filter or
// precision failure of the new order is a plain -1013 error and cancels nothing.
// (The implicit move of its JSON member does not throw; clang-tidy cannot see
// through the library's assertions.)
struct CancelReplaceReport {  // NOLINT(bugprone-exception-escape)
  Json body;
};

struct HistoryQuery {
  std::string apiKey;
  std::string symbol;
  std::optional<int64_t> orderId;  // myTrades: that order's trades; allOrders: ids >= orderId
  std::optional<int64_t> fromId;   // myTrades only: trade ids >= fromId
  std::optional<int64_t> startTime;
  std::optional<int64_t> endTime;
  std::optional<int> limit;  // default 500, at most 1000 (larger is cut to 1000)
};

// ---------------------------------------------------------------- ledger

// Realised profit per account and symbol, in the quote asset: FIFO lots. A
// sell closes the oldest open long lots (a buy the oldest short lots) and
// books (sell price − buy price) × matched qty; every commission is booked as
// a cost the moment it is charged (base commission valued at the fill price,
// BNB commission at the BNB price in the quote asset at that time).
struct Profit {
  Decimal realisedGross;  // from matched lots
  Decimal commissions;    // quote value of all commissions
  Decimal realised;       // realisedGross − commissions
  Decimal openQty;        // base held by open lots (negative when short)
};

struct LedgerEntry {
  int64_t seq = 0;
  Trade trade;
};

// ---------------------------------------------------------------- market data

struct PricePoint {
  int64_t time = 0;
  Decimal price;
  Decimal qty;           // base volume traded at this point (0: price move only)
  int64_t tradeId = -1;  // -1 when qty is 0
  bool fromAccount = false;
  bool takerBuy = false;
};

struct BookTop {
  Decimal bid, ask, last;
};

// Kline intervals: 1s 1m 3m 5m 15m 30m 1h 2h 4h 6h 8h 12h 1d 3d 1w 1M.
bool IsValidInterval(std::string_view interval);

// ---------------------------------------------------------------- engine

class Engine {
 public:
  // Throws std::invalid_argument with a clear message when the config cannot
  // be used (no symbols, an unreadable or malformed CSV path).
  Engine(EngineConfig config, int64_t startMs);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Moves the price path (and scripted moves) up to nowMs, filling resting
  // orders the path crosses. Every other call does this first.
  //
  // Matching model: the path price is the bid (and the last trade price);
  // ask = bid + spreadTicks ticks. A BUY at or above the ask (a SELL at or
  // below the bid) takes at once, in full, at the ask (bid): the synthetic
  // book is deep. A resting BUY fills in full, as maker at its own price,
  // when a new path price is at or below it; a resting SELL when one is at
  // or above it. Accounts' orders trade with the market, never with each
  // other, so self-trade prevention never triggers (the mode is only echoed).
  // Commission = received amount × maker/taker rate, rounded half up to 8
  // digits; in BNB it is the quote value × rate × (1 − bnbDiscount) ÷ the
  // BNB price in the quote asset (a BNB<quote> symbol must exist), charged
  // only when free BNB covers it, else in the received asset at full rate.
  // Client order ids are unique among an account's open orders per symbol.
  void AdvanceTo(int64_t nowMs);
  int64_t Now() const;

  // --- market
  const std::vector<SymbolConfig>& Symbols() const;
  const SymbolConfig* FindSymbol(std::string_view symbol) const;
  Result<BookTop> Top(std::string_view symbol, int64_t nowMs);
  const std::vector<PricePoint>* History(std::string_view symbol) const;

  // exchangeInfo: `symbols` empty → all; an unknown one → -1121. `rateLimits`
  // is the REST layer's array of {rateLimitType, interval, intervalNum, limit}.
  Result<Json> ExchangeInfoJson(const std::vector<std::string>& symbols, const Json& rateLimits,
                                int64_t nowMs);
  // {"lastUpdateId", "bids":[[p,q]..], "asks":[[p,q]..]}; limit cut to 5000,
  // default 100 by the caller. Synthetic levels one tick apart plus resting orders.
  Result<Json> DepthJson(std::string_view symbol, int limit, int64_t nowMs);
  // One symbol → object; `symbols` empty → array of all. `full` false → MINI.
  Result<Json> Ticker24hJson(std::string_view symbol, bool full, int64_t nowMs);
  Result<Json> Ticker24hArrayJson(const std::vector<std::string>& symbols, bool full,
                                  int64_t nowMs);
  // Array of 12-element klines; limit default 500, at most 1000. Candles
  // before the start come from the path's history (PathConfig::historyDays).
  Result<Json> KlinesJson(std::string_view symbol, std::string_view interval,
                          std::optional<int64_t> startTime, std::optional<int64_t> endTime,
                          std::optional<int> limit, int64_t nowMs);

  // {"mins", "price", "closeTime"}: the average the PERCENT_PRICE_BY_SIDE
  // filter checks against (avgPriceMins, 5 when the filter is off) and the
  // time of the last trade (of the last price move when none).
  Result<Json> AvgPriceJson(std::string_view symbol, int64_t nowMs);

  // --- accounts
  const AccountConfig* FindAccount(std::string_view apiKey) const;  // key, secret, RSA key, rates
  std::vector<std::string> ApiKeys() const;
  // Free and locked balance of one asset (zero when never held).
  std::pair<Decimal, Decimal> Balance(std::string_view apiKey, std::string_view asset) const;
  // GET /api/v3/account body; unknown key → -2015 (401).
  Result<Json> AccountJson(std::string_view apiKey, bool omitZeroBalances, int64_t nowMs);
  // GET /sapi/v1/asset/tradeFee body (always an array); unknown symbol → -1121.
  Result<Json> TradeFeeJson(std::string_view apiKey, std::optional<std::string> symbol,
                            int64_t nowMs);

  // --- trading
  Result<OrderReport> PlaceOrder(const NewOrderRequest& request, int64_t nowMs);
  // Runs the checks of PlaceOrder without placing (POST /api/v3/order/test).
  std::optional<EngineError> TestOrder(const NewOrderRequest& request, int64_t nowMs);
  Result<CancelReport> CancelOrder(const CancelRequest& request, int64_t nowMs);
  // DELETE /api/v3/openOrders: every open order of the symbol; none → -2011.
  Result<std::vector<CancelReport>> CancelOpenOrders(const std::string& apiKey,
                                                     const std::string& symbol, int64_t nowMs);
  Result<CancelReplaceReport> CancelReplace(const CancelReplaceRequest& request, int64_t nowMs);

  // --- queries (orders hidden by `visibleFromMs` are left out)
  // GET /api/v3/order: neither id → -1102 (REST usually checks first);
  // both but not matching → -2039; not found → -2013.
  Result<Order> QueryOrder(const std::string& apiKey, const std::string& symbol,
                           std::optional<int64_t> orderId,
                           const std::optional<std::string>& origClientOrderId, int64_t nowMs);
  // Symbol empty → all symbols. Ascending by orderId.
  Result<std::vector<Order>> OpenOrders(const std::string& apiKey, const std::string& symbol,
                                        int64_t nowMs);
  Result<std::vector<Order>> AllOrders(const HistoryQuery& query, int64_t nowMs);
  Result<std::vector<Trade>> MyTrades(const HistoryQuery& query, int64_t nowMs);

  // --- JSON shapes of the exchange
  static Json OrderJson(const Order& order);            // GET /api/v3/order shape
  static Json NewOrderJson(const OrderReport& report);  // ACK / RESULT / FULL
  static Json CancelJson(const CancelReport& report);   // DELETE /api/v3/order shape
  static Json TradeJson(const Trade& trade);            // myTrades element

  // --- ledger and profit
  const std::vector<LedgerEntry>& Ledger() const;
  Profit ProfitOf(std::string_view apiKey, std::string_view symbol) const;

  // --- admin (test control); errors use the same EngineError shape
  // Sets the bid; the path continues from there. Resting orders it crosses fill.
  Result<BookTop> SetPrice(const std::string& symbol, Decimal price, int64_t nowMs);
  // Queues price moves at nowMs + offsetMs (offsets ascending, >= 0).
  std::optional<EngineError> ScriptPrices(
      const std::string& symbol, const std::vector<std::pair<int64_t, Decimal>>& offsetsAndPrices,
      int64_t nowMs);
  // Stops the configured path (walk or CSV) after catching up to nowMs: from
  // then on only SetPrice and scripts move the price, until a reset.
  void FreezePaths(int64_t nowMs);
  // Fills `qty` (all of the rest when absent) of the open order with this
  // client id as maker at its price. apiKey/symbol narrow the search when set.
  Result<Order> FillOrder(const std::string& clientOrderId, std::optional<Decimal> qty,
                          const std::string& apiKey, const std::string& symbol, int64_t nowMs);
  // Cancels an open order from outside the bot (status CANCELED, client id kept).
  Result<Order> CancelOrderExternally(const std::string& clientOrderId, const std::string& apiKey,
                                      const std::string& symbol, int64_t nowMs);
  // Sets an asset's free balance (locked stays with the orders holding it).
  std::optional<EngineError> SetBalance(const std::string& apiKey, const std::string& asset,
                                        Decimal free);
  std::optional<EngineError> SetFeeMode(const std::string& apiKey, std::optional<bool> payFeesInBnb,
                                        std::optional<Decimal> makerRate,
                                        std::optional<Decimal> takerRate);
  // Adds an account (or replaces one with the same key); a reset restores it
  // with these starting balances.
  void AddAccount(const AccountConfig& account);
  // Back to the configured start: balances, orders, trades, ledger, paths.
  void Reset(int64_t nowMs);
  // {"time", "prices":{sym:{bid,ask,last}}, "accounts":[{apiKey, balances,
  //  feesInBnb, makerRate, takerRate, profit:{sym:{...}}, openOrders, orders,
  //  trades}], "ledger":[...]} — never secrets.
  Json SnapshotJson(int64_t nowMs);

  struct State;  // private to the engine's sources

 private:
  std::unique_ptr<State> s_;
};

}  // namespace sim
