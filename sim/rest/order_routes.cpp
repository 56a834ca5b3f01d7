// Trading: new order, test order, cancel, cancel all, cancel-replace.
#include <algorithm>

#include "rest/routes.h"
#include "rest/wire_json.h"

namespace sim {
namespace {

int Fixed1(const Params&) {
  return 1;
}

// Used as is by the new and test order routes and as the base of the cancel-replace set. It is
// built during static initialisation, so OrderRoutes must not be called from another file's static
// initialiser, which may run earlier.
const std::set<std::string> kNewOrderParams = {"symbol",
                                               "side",
                                               "type",
                                               "timeInForce",
                                               "quantity",
                                               "quoteOrderQty",
                                               "price",
                                               "newClientOrderId",
                                               "newOrderRespType",
                                               "selfTradePreventionMode"};

ApiError NotRequired(const std::string& name) {
  return BadRequest(-1106, "Parameter '" + name + "' sent when not required.");
}

// Carries the verdict's own code and message, but the HTTP status is 429 whatever status the
// verdict holds.
ApiError TooManyOrders(const LimitVerdict& verdict) {
  ApiError error(429, verdict.code, verdict.message);
  error.retryAfterSeconds = verdict.retryAfterSeconds;
  return error;
}

// Client order ids: the exchange's pattern; an empty one has its own answer.
std::optional<std::string> ClientId(const Params& params, const std::string& name) {
  // An absent id gives nullopt and is no error; Find is used so that an id sent empty can be told
  // apart from one not sent.
  const std::string* value = params.Find(name);
  if (value == nullptr) return std::nullopt;
  if (value->empty()) throw BadRequest(-1118, "New client order ID was empty.");
  // The ranges are spelled out, so the check does not depend on the locale as isalnum would. 36
  // characters pass, 37 do not.
  bool legal = value->size() <= 36 && std::all_of(value->begin(), value->end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
               });
  if (!legal) {
    throw BadRequest(-1100, "Illegal characters found in parameter '" + name +
                                "'; legal range is '^[a-zA-Z0-9-_]{1,36}$'.");
  }
  return *value;
}

Decimal DecimalParam(const std::string& name, const std::string& text, int maxDecimals) {
  return Unwrap(ParseDecimalParam(name, text, maxDecimals));
}

std::optional<std::string> CancelRestrictions(const Params& params) {
  auto value = params.Text("cancelRestrictions");
  if (value && *value != "ONLY_NEW" && *value != "ONLY_PARTIALLY_FILLED") {
    throw BadRequest(-1145, "Invalid cancelRestrictions");
  }
  return value;
}

// Reads and checks the parameters without touching any order, and serves new, test and
// cancel-replace alike. The first failing check throws, so the sequence decides which error a
// request with several mistakes gets: symbol, side, type, the rules of that type, the decimals,
// then the optional parameters.
NewOrderRequest ReadNewOrder(const RouteContext& context) {
  const Params& params = context.params;
  const SymbolConfig& symbol = RequiredSymbol(context);
  NewOrderRequest request;
  request.apiKey = context.apiKey;
  request.symbol = symbol.symbol;

  auto side = ParseSide(params.Required("side"));
  if (!side) throw BadRequest(-1117, "Invalid side.");
  request.side = *side;
  auto type = ParseOrderType(params.Required("type"));
  if (!type) throw BadRequest(-1116, "Invalid orderType.");
  request.type = *type;

  auto timeInForce = params.Text("timeInForce");
  auto quantity = params.Text("quantity");
  auto price = params.Text("price");
  auto quoteQty = params.Text("quoteOrderQty");
  switch (request.type) {
    case OrderType::kLimit: {
      auto parsed = ParseTimeInForce(params.Required("timeInForce"));
      // kNone is refused because it is the value the other two order types are given when they
      // carry no time in force.
      if (!parsed || *parsed == TimeInForce::kNone) throw BadRequest(-1115, "Invalid timeInForce.");
      request.timeInForce = *parsed;
      // Called just for the error when the parameter is missing; the text itself is parsed after
      // the switch.
      params.Required("quantity");
      params.Required("price");
      if (quoteQty) throw NotRequired("quoteOrderQty");
      break;
    }
    case OrderType::kLimitMaker:
      if (timeInForce) throw NotRequired("timeInForce");
      request.timeInForce = TimeInForce::kNone;
      params.Required("quantity");
      params.Required("price");
      if (quoteQty) throw NotRequired("quoteOrderQty");
      break;
    case OrderType::kMarket:
      if (timeInForce) throw NotRequired("timeInForce");
      if (price) throw NotRequired("price");
      request.timeInForce = TimeInForce::kNone;
      // A market order takes exactly one of the two amounts: neither is -1102, and both is -1106,
      // naming quoteOrderQty.
      if (!quantity && !quoteQty) {
        throw BadRequest(-1102,
                         "Param 'quantity' or 'quoteOrderQty' must be sent, but both "
                         "were empty/null!");
      }
      if (quantity && quoteQty) throw NotRequired("quoteOrderQty");
      break;
  }
  // Quantities are limited to the base asset's decimals, prices and quote amounts to those of the
  // quote asset. What was not sent keeps the request's default.
  if (quantity) request.quantity = DecimalParam("quantity", *quantity, symbol.baseAssetPrecision);
  if (price) request.price = DecimalParam("price", *price, symbol.quoteAssetPrecision);
  if (quoteQty) {
    request.quoteOrderQty = DecimalParam("quoteOrderQty", *quoteQty, symbol.quoteAssetPrecision);
  }
  request.newClientOrderId = ClientId(params, "newClientOrderId");
  if (auto respType = params.Text("newOrderRespType")) {
    // The parsed value is stored first and then tested, so an unknown word shows up as an empty
    // optional.
    request.respType = ParseRespType(*respType);
    if (!request.respType) {
      throw BadRequest(-1100,
                       "Illegal characters found in parameter 'newOrderRespType'; legal "
                       "range is 'ACK, RESULT, FULL'.");
    }
  }
  if (auto mode = params.Text("selfTradePreventionMode")) {
    static const std::set<std::string> kModes = {"NONE", "EXPIRE_TAKER", "EXPIRE_MAKER",
                                                 "EXPIRE_BOTH"};
    if (kModes.count(*mode) == 0) {
      throw BadRequest(-1100,
                       "Illegal characters found in parameter 'selfTradePreventionMode'; "
                       "legal range is 'NONE, EXPIRE_TAKER, EXPIRE_MAKER, EXPIRE_BOTH'.");
    }
    request.selfTradePreventionMode = *mode;
  }
  // With a delay of 250 and now at 1000 the order becomes visible from 1250; without a delay the
  // field stays unset.
  if (context.hideNewOrderMs > 0) request.visibleFromMs = context.now + context.hideNewOrderMs;
  return request;
}

// Tells from the response JSON whether anything was executed: "0.50000000" counts even if the
// order is only partly filled, "0.00000000" does not. A null response, or one without executedQty
// such as an error body, gives false.
bool FilledAtOnce(const Json& orderResponse) {
  if (!orderResponse.is_object() || !orderResponse.contains("executedQty")) return false;
  auto executed = Decimal::Parse(orderResponse["executedQty"].get<std::string>());
  return executed && !executed->IsZero();
}

RouteAnswer NewOrder(RouteContext& context) {
  NewOrderRequest request = ReadNewOrder(context);
  // Checked after reading the request, so a malformed order gets its own error rather than 429,
  // and before PlaceOrder, so an order over the limit never reaches the engine.
  if (context.orderRoom.status != 0) throw TooManyOrders(context.orderRoom);
  OrderReport report = Unwrap(context.engine.PlaceOrder(request, context.now));
  RouteAnswer answer{200, NewOrderJson(report)};
  answer.orderAccepted = true;
  // True for a partial fill as well, since any executed quantity counts.
  answer.orderFilled = !report.order.executedQty.IsZero();
  return answer;
}

RouteAnswer TestOrder(RouteContext& context) {
  NewOrderRequest request = ReadNewOrder(context);
  // The engine hands back an error or nothing, and success is an empty object. Unlike NewOrder
  // this does not look at orderRoom or set the order flags.
  if (auto error = context.engine.TestOrder(request, context.now)) {
    throw ApiError(error->http, error->code, error->msg);
  }
  return {200, Json::object()};
}

// The parameter names are passed in because cancel-replace uses prefixed ones for the same fields;
// they also appear in the error text. At least one of the two ids is needed, and if both are sent
// both go to the engine. Only the new client id is held to the id pattern, not the one being
// looked up.
CancelRequest ReadCancel(const RouteContext& context, const std::string& orderIdName,
                         const std::string& clientIdName, const std::string& newClientIdName) {
  const Params& params = context.params;
  CancelRequest request;
  request.apiKey = context.apiKey;
  request.symbol = RequiredSymbol(context).symbol;
  request.orderId = params.Integer(orderIdName);
  request.origClientOrderId = params.Text(clientIdName);
  if (!request.orderId && !request.origClientOrderId) {
    throw BadRequest(-1102, "Param '" + clientIdName + "' or '" + orderIdName +
                                "' must be sent, but both were empty/null!");
  }
  request.newClientOrderId = ClientId(params, newClientIdName);
  request.cancelRestrictions = CancelRestrictions(params);
  return request;
}

RouteAnswer CancelOrder(RouteContext& context) {
  CancelRequest request = ReadCancel(context, "orderId", "origClientOrderId", "newClientOrderId");
  return {200, CancelJson(Unwrap(context.engine.CancelOrder(request, context.now)))};
}

RouteAnswer CancelOpenOrders(RouteContext& context) {
  const SymbolConfig& symbol = RequiredSymbol(context);
  Json list = Json::array();
  for (const CancelReport& report :
       Unwrap(context.engine.CancelOpenOrders(context.apiKey, symbol.symbol, context.now))) {
    // One element per report, in the order the engine returned them.
    list.push_back(CancelJson(report));
  }
  return {200, list};
}

RouteAnswer CancelReplace(RouteContext& context) {
  const Params& params = context.params;
  CancelReplaceRequest request;
  const std::string& mode = params.Required("cancelReplaceMode");
  if (mode != "STOP_ON_FAILURE" && mode != "ALLOW_FAILURE") {
    throw BadRequest(-1100,
                     "Illegal characters found in parameter 'cancelReplaceMode'; legal "
                     "range is 'STOP_ON_FAILURE, ALLOW_FAILURE'.");
  }
  request.stopOnFailure = mode == "STOP_ON_FAILURE";
  // Both halves are read before the engine is called, so a malformed new order leaves the existing
  // order in place.
  request.cancel =
      ReadCancel(context, "cancelOrderId", "cancelOrigClientOrderId", "cancelNewClientOrderId");
  request.newOrder = ReadNewOrder(context);
  auto exceeded = params.Text("orderRateLimitExceededMode").value_or("DO_NOTHING");
  if (exceeded != "DO_NOTHING" && exceeded != "CANCEL_ONLY") {
    throw BadRequest(-1100,
                     "Illegal characters found in parameter 'orderRateLimitExceededMode'; "
                     "legal range is 'DO_NOTHING, CANCEL_ONLY'.");
  }

  // Over the order limit the new order is never placed, and this branch ends in an error either
  // way. DO_NOTHING leaves the old order alone; CANCEL_ONLY still tries the cancel and reports the
  // limit error as the new order's half.
  if (context.orderRoom.status != 0) {
    if (exceeded == "DO_NOTHING") throw TooManyOrders(context.orderRoom);
    Json limitError = ErrorBody(context.orderRoom.code, context.orderRoom.message);
    auto cancelled = context.engine.CancelOrder(request.cancel, context.now);
    if (cancelled.ok()) {
      // The cancel has already taken effect at this point, although the answer is a 409; the data
      // tells the client so.
      throw ApiError(409, -2021, msg::kCancelReplacePartly,
                     ReplaceData("SUCCESS", "FAILURE", CancelJson(*cancelled), limitError));
    }
    throw ApiError(400, -2022, msg::kCancelReplaceFailed,
                   ReplaceData("FAILURE", "FAILURE", ErrorJson(cancelled.error()), limitError));
  }

  auto result = context.engine.CancelReplace(request, context.now);
  // A filter failure of the new order stops everything before the cancel.
  if (!result.ok()) throw ApiError(result.error().http, result.error().code, result.error().msg);
  ReplaceAnswer replaced = CancelReplaceJson(*result);
  RouteAnswer answer;
  answer.status = replaced.status;
  answer.body = std::move(replaced.body);
  // With status 200 the two halves are at the top of the body, otherwise under "data". Both
  // branches are lvalues, so this binds to the body without copying it.
  const Json& data = answer.status == 200 ? answer.body : answer.body["data"];
  // data is const, and nlohmann's const operator[] requires the key to exist, so CancelReplaceJson
  // has to put newOrderResponse into both shapes, null if need be.
  answer.orderFilled = FilledAtOnce(data["newOrderResponse"]);
  // Counted even when the new order was not attempted.
  answer.orderAccepted = true;
  return answer;
}

}  // namespace

std::vector<Route> OrderRoutes() {
  const Security trade = Security::kTrade;
  std::set<std::string> cancelParams = {"symbol", "orderId", "origClientOrderId",
                                        "newClientOrderId", "cancelRestrictions"};
  // Copied because the shared set is const and the other routes must not accept the cancel-replace
  // names.
  std::set<std::string> replaceParams = kNewOrderParams;
  replaceParams.insert({"cancelReplaceMode", "cancelNewClientOrderId", "cancelOrigClientOrderId",
                        "cancelOrderId", "cancelRestrictions", "orderRateLimitExceededMode"});
  // placesOrder marks the two routes whose handlers check orderRoom and set orderAccepted; the
  // test order has neither that nor freeOnSuccess. A new route that places orders needs the flag
  // together with the check in its handler.
  return {
      {.method = "POST",
       .path = "/api/v3/order",
       .security = trade,
       .placesOrder = true,
       .freeOnSuccess = true,
       .params = kNewOrderParams,
       .weight = Fixed1,
       .handle = NewOrder},
      {.method = "POST",
       .path = "/api/v3/order/test",
       .security = trade,
       .params = kNewOrderParams,
       .weight = Fixed1,
       .handle = TestOrder},
      {.method = "DELETE",
       .path = "/api/v3/order",
       .security = trade,
       .freeOnSuccess = true,
       .params = cancelParams,
       .weight = Fixed1,
       .handle = CancelOrder},
      {.method = "DELETE",
       .path = "/api/v3/openOrders",
       .security = trade,
       .freeOnSuccess = true,
       .params = {"symbol"},
       .weight = Fixed1,
       .handle = CancelOpenOrders},
      {.method = "POST",
       .path = "/api/v3/order/cancelReplace",
       .security = trade,
       .placesOrder = true,
       .freeOnSuccess = true,
       .params = replaceParams,
       .weight = Fixed1,
       .handle = CancelReplace},
  };
}

}  // namespace sim
