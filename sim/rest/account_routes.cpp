// Signed reads: account, fees, open orders, order and trade history, one order.
#include <algorithm>

#include "rest/routes.h"
#include "rest/wire_json.h"

namespace sim {
namespace {

// Weights are functions, even the fixed ones, so the route table can hold them in the same field
// as weights that depend on the parameters.
int Fixed1(const Params&) {
  return 1;
}
int Fixed4(const Params&) {
  return 4;
}
int Fixed20(const Params&) {
  return 20;
}
// Leaving the symbol out costs 80 instead of 6, matching OpenOrders, which then asks the engine
// with an empty symbol.
int OpenOrdersWeight(const Params& params) {
  return params.Has("symbol") ? 6 : 80;
}
// Only orderId lowers the weight: a query narrowed by fromId or by times still costs 20.
int MyTradesWeight(const Params& params) {
  return params.Has("orderId") ? 5 : 20;
}

// Shared by AllOrders and MyTrades, so both read the symbol, times and limit alike. It leaves
// fromId unset, because only MyTrades takes that parameter and adds it afterwards.
HistoryQuery ReadHistory(const RouteContext& context) {
  HistoryQuery query;
  query.apiKey = context.apiKey;
  query.symbol = RequiredSymbol(context).symbol;
  query.orderId = context.params.Integer("orderId");
  query.startTime = TimeParam(context.params, "startTime");
  query.endTime = TimeParam(context.params, "endTime");
  query.limit = LimitParam(context.params);
  return query;
}

RouteAnswer Account(RouteContext& context) {
  // Without the parameter the flag is false, so zero balances are not asked to be left out.
  bool omitZero = context.params.Bool("omitZeroBalances").value_or(false);
  return WrittenAnswer(
      Unwrap(AccountText(context.engine, context.apiKey, omitZero, context.now, context.micros)));
}

RouteAnswer TradeFee(RouteContext& context) {
  return {200, Unwrap(TradeFeeJson(context.engine, context.apiKey, context.params.Text("symbol"),
                                   context.now))};
}

// The rates come from the account alone; the symbol is looked up and echoed but does not change
// them.
RouteAnswer Commission(RouteContext& context) {
  const SymbolConfig& symbol = RequiredSymbol(context);
  const AccountConfig* account = context.engine.FindAccount(context.apiKey);
  // The account is dereferenced for its rates below, so an unknown key has to leave here with a
  // 401.
  if (account == nullptr) {
    throw ApiError(401, -2015, "Invalid API-key, IP, or permissions for action.");
  }
  // Rates go out as strings, through Decimal's own text form. Buyer and seller are zero in each
  // block, so a fill's cost depends only on the maker or taker rate.
  auto rates = [](Decimal maker, Decimal taker) {
    Json entry;
    entry["maker"] = maker.ToString();
    entry["taker"] = taker.ToString();
    entry["buyer"] = Decimal().ToString();
    entry["seller"] = Decimal().ToString();
    return entry;
  };
  Json body;
  body["symbol"] = symbol.symbol;
  body["standardCommission"] = rates(account->makerRate, account->takerRate);
  // Special and tax commission are not charged here, but the blocks are still sent, filled with
  // zeros, so a client that reads them finds the same shape as the standard one.
  body["specialCommission"] = rates(Decimal(), Decimal());
  body["taxCommission"] = rates(Decimal(), Decimal());
  Json discount;
  // This follows the account's own setting, while the symbol flag below is the same for every
  // symbol and the discount itself comes from the server's options, not from the account.
  discount["enabledForAccount"] = account->payFeesInBnb;
  discount["enabledForSymbol"] = true;
  discount["discountAsset"] = "BNB";
  discount["discount"] = context.options.bnbDiscount;
  body["discount"] = discount;
  return {200, body};
}

RouteAnswer OpenOrders(RouteContext& context) {
  std::string symbol;
  // The symbol is optional on this route, so RequiredSymbol is called only when one was sent;
  // otherwise the string stays empty.
  if (context.params.Has("symbol")) symbol = RequiredSymbol(context).symbol;
  return WrittenAnswer(OrderListText(
      Unwrap(context.engine.OpenOrders(context.apiKey, symbol, context.now)), context.micros));
}

RouteAnswer AllOrders(RouteContext& context) {
  return WrittenAnswer(OrderListText(
      Unwrap(context.engine.AllOrders(ReadHistory(context), context.now)), context.micros));
}

RouteAnswer MyTrades(RouteContext& context) {
  HistoryQuery query = ReadHistory(context);
  query.fromId = context.params.Integer("fromId");
  return WrittenAnswer(
      TradeListText(Unwrap(context.engine.MyTrades(query, context.now)), context.micros));
}

// Either id is enough to find the order. When both are sent, both are passed on and the engine
// decides how they combine.
RouteAnswer QueryOrder(RouteContext& context) {
  const SymbolConfig& symbol = RequiredSymbol(context);
  auto orderId = context.params.Integer("orderId");
  auto clientId = context.params.Text("origClientOrderId");
  // Both values are optionals, so this tests whether they were given, not their content: an
  // orderId of 0 counts as given.
  if (!orderId && !clientId) {
    throw BadRequest(
        -1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  }
  return WrittenAnswer(OrderText(Unwrap(context.engine.QueryOrder(context.apiKey, symbol.symbol,
                                                                  orderId, clientId, context.now)),
                                 context.micros));
}

}  // namespace

// Ties each path to its handler, weight and accepted parameters. A parameter that a handler or
// weight function starts to read belongs in that route's list too. The designated initialisers
// must keep the order in which Route declares its fields, or the table will not compile.
std::vector<Route> AccountRoutes() {
  const Security user = Security::kUserData;
  return {
      {.method = "GET",
       .path = "/api/v3/account",
       .security = user,
       .params = {"omitZeroBalances"},
       .weight = Fixed20,
       .handle = Account},
      {.method = "GET",
       .path = "/sapi/v1/asset/tradeFee",
       .security = user,
       .sapi = true,
       .params = {"symbol"},
       .weight = Fixed1,
       .handle = TradeFee},
      {.method = "GET",
       .path = "/api/v3/account/commission",
       .security = user,
       .params = {"symbol"},
       .weight = Fixed20,
       .handle = Commission},
      {.method = "GET",
       .path = "/api/v3/openOrders",
       .security = user,
       .params = {"symbol"},
       .weight = OpenOrdersWeight,
       .handle = OpenOrders},
      {.method = "GET",
       .path = "/api/v3/allOrders",
       .security = user,
       .params = {"symbol", "orderId", "startTime", "endTime", "limit"},
       .weight = Fixed20,
       .handle = AllOrders},
      {.method = "GET",
       .path = "/api/v3/myTrades",
       .security = user,
       .params = {"symbol", "orderId", "startTime", "endTime", "fromId", "limit"},
       .weight = MyTradesWeight,
       .handle = MyTrades},
      {.method = "GET",
       .path = "/api/v3/order",
       .security = user,
       .params = {"symbol", "orderId", "origClientOrderId"},
       .weight = Fixed4,
       .handle = QueryOrder},
  };
}

}  // namespace sim
