// Orders as the engine takes and reports them: the exchange's enums, the
// requests, `Order`, `Trade` and the reports of placing and cancelling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decimal.h"
#include "engine/error.h"

namespace sim {

// Parses an order's decimal parameter (`name` is e.g. "quantity", "price"):
// -1100 "Illegal characters found in parameter '<name>'; legal range is
// '^([0-9]{1,20})(\.[0-9]{1,20})?$'." on bad syntax, -1111 "Parameter '<name>'
// has too much precision." when it has more significant fractional digits than
// `maxDecimals` (use the symbol's baseAssetPrecision for quantities, its
// quoteAssetPrecision for prices and quoteOrderQty).
Result<Decimal> ParseDecimalParam(std::string_view name, std::string_view text, int maxDecimals);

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

// What a cancel-replace did: the cancel's outcome, then the new order's, which
// is absent (not attempted) when the cancel failed under STOP_ON_FAILURE.
struct CancelReplaceReport {
  Result<CancelReport> cancel;
  std::optional<Result<OrderReport>> newOrder;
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

}  // namespace sim
