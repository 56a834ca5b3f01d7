#include "rest/wire_json.h"

#include <map>

#include "rest/api_error.h"

namespace sim {
namespace {

std::string D(Decimal d) {
  return d.ToString(8);
}

// The members a new order's and a cancel's answers share, in their order.
void AddOrderState(Json& j, const Order& o) {
  j["price"] = D(o.price);
  j["origQty"] = D(o.origQty);
  j["executedQty"] = D(o.executedQty);
  j["origQuoteOrderQty"] = D(o.origQuoteOrderQty);
  j["cummulativeQuoteQty"] = D(o.cummulativeQuoteQty);
  j["status"] = ToString(o.status);
  j["timeInForce"] = ToString(o.timeInForce);
  j["type"] = ToString(o.type);
  j["side"] = ToString(o.side);
}

// The last members of an order's and a new order's answers.
void AddSelfTradeAndExpiry(Json& j, const Order& o) {
  j["selfTradePreventionMode"] = o.selfTradePreventionMode;
  if (!o.expiryReason.empty()) j["expiryReason"] = o.expiryReason;
}

}  // namespace

Json OrderJson(const Order& o) {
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
  j["stopPrice"] = D(Decimal());
  j["icebergQty"] = D(Decimal());
  j["time"] = o.time;
  j["updateTime"] = o.updateTime;
  j["isWorking"] = true;
  j["workingTime"] = o.workingTime;
  j["origQuoteOrderQty"] = D(o.origQuoteOrderQty);
  AddSelfTradeAndExpiry(j, o);
  return j;
}

Json NewOrderJson(const OrderReport& r) {
  const Order& o = r.order;
  Json j;
  j["symbol"] = o.symbol;
  j["orderId"] = o.orderId;
  j["orderListId"] = -1;
  j["clientOrderId"] = o.clientOrderId;
  j["transactTime"] = o.time;
  if (r.respType == RespType::kAck) return j;
  AddOrderState(j, o);
  j["workingTime"] = o.workingTime;
  if (r.respType == RespType::kFull) {
    Json fills = Json::array();
    for (const Fill& f : r.fills) {
      Json one;
      one["price"] = D(f.price);
      one["qty"] = D(f.qty);
      one["commission"] = D(f.commission);
      one["commissionAsset"] = f.commissionAsset;
      one["tradeId"] = f.tradeId;
      fills.push_back(std::move(one));
    }
    j["fills"] = std::move(fills);
  }
  AddSelfTradeAndExpiry(j, o);
  return j;
}

Json CancelJson(const CancelReport& r) {
  const Order& o = r.order;
  Json j;
  j["symbol"] = o.symbol;
  j["origClientOrderId"] = r.cancelledClientOrderId;
  j["orderId"] = o.orderId;
  j["orderListId"] = -1;
  j["clientOrderId"] = o.clientOrderId;
  j["transactTime"] = o.updateTime;
  AddOrderState(j, o);
  j["selfTradePreventionMode"] = o.selfTradePreventionMode;
  return j;
}

Json TradeJson(const Trade& t) {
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

Result<Json> AccountJson(Engine& engine, std::string_view apiKey, bool omitZeroBalances,
                         int64_t nowMs) {
  auto acct = engine.Account(apiKey, nowMs);
  if (!acct) return acct.error();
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
  // Every asset the market knows, plus any the account was given.
  std::map<std::string, std::pair<Decimal, Decimal>> all;
  for (const SymbolConfig& sym : engine.Symbols()) {
    all[sym.base];
    all[sym.quote];
  }
  for (const auto& [asset, b] : acct->balances) all[asset] = b;
  Json balances = Json::array();
  for (const auto& [asset, b] : all) {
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

Result<Json> TradeFeeJson(Engine& engine, std::string_view apiKey,
                          const std::optional<std::string>& symbol, int64_t nowMs) {
  auto acct = engine.Account(apiKey, nowMs);
  if (!acct) return acct.error();
  if (symbol && !engine.FindSymbol(*symbol)) return EngineError{400, -1121, msg::kInvalidSymbol};
  Json out = Json::array();
  for (const SymbolConfig& sym : engine.Symbols()) {
    if (symbol && sym.symbol != *symbol) continue;
    Json one;
    one["symbol"] = sym.symbol;
    one["makerCommission"] = acct->makerRate.ToPlainString();
    one["takerCommission"] = acct->takerRate.ToPlainString();
    out.push_back(std::move(one));
  }
  return out;
}

Json LedgerEntryJson(const LedgerEntry& e) {
  Json l = TradeJson(e.trade);
  l["seq"] = e.seq;
  l["apiKey"] = e.trade.apiKey;
  l["clientOrderId"] = e.trade.clientOrderId;
  l["side"] = ToString(e.trade.side);
  l["realisedPnl"] = D(e.trade.realisedPnl);
  return l;
}

Json ErrorJson(const EngineError& error) {
  return ErrorBody(error.code, error.msg);
}

Json ReplaceData(const char* cancelResult, const char* newOrderResult, Json cancelResponse,
                 Json newOrderResponse) {
  Json data;
  data["cancelResult"] = cancelResult;
  data["newOrderResult"] = newOrderResult;
  data["cancelResponse"] = std::move(cancelResponse);
  data["newOrderResponse"] = std::move(newOrderResponse);
  return data;
}

ReplaceAnswer CancelReplaceJson(const CancelReplaceReport& report) {
  const bool cancelled = report.cancel.ok();
  const bool placed = report.newOrder && report.newOrder->ok();
  const char* newOrderResult = !report.newOrder ? "NOT_ATTEMPTED" : placed ? "SUCCESS" : "FAILURE";
  Json newOrderResponse = nullptr;
  if (report.newOrder)
    newOrderResponse =
        placed ? NewOrderJson(**report.newOrder) : ErrorJson(report.newOrder->error());
  Json data = ReplaceData(cancelled ? "SUCCESS" : "FAILURE", newOrderResult,
                          cancelled ? CancelJson(*report.cancel) : ErrorJson(report.cancel.error()),
                          std::move(newOrderResponse));
  if (cancelled && placed) return {200, std::move(data)};
  // One half done is a partial failure; neither, a failure.
  const bool partly = cancelled || placed;
  Json body = ErrorBody(partly ? -2021 : -2022,
                        partly ? msg::kCancelReplacePartly : msg::kCancelReplaceFailed);
  body["data"] = std::move(data);
  return {partly ? 409 : 400, std::move(body)};
}

Json SnapshotJson(Engine& engine, int64_t nowMs) {
  engine.AdvanceTo(nowMs);
  Json j;
  j["time"] = engine.Now();
  Json prices = Json::object();
  for (const SymbolConfig& sym : engine.Symbols()) {
    const BookTop top = *engine.Top(sym.symbol, nowMs);
    Json p;
    p["bid"] = D(top.bid);
    p["ask"] = D(top.ask);
    p["last"] = D(top.last);
    prices[sym.symbol] = p;
  }
  j["prices"] = prices;
  Json accounts = Json::array();
  for (const std::string& key : engine.ApiKeys()) {
    const AccountInfo acct = *engine.Account(key, nowMs);
    Json a;
    a["apiKey"] = key;
    Json balances = Json::object();
    for (const auto& [asset, b] : acct.balances)
      balances[asset] = {{"free", D(b.first)}, {"locked", D(b.second)}};
    a["balances"] = balances;
    a["feesInBnb"] = acct.payFeesInBnb;
    a["makerRate"] = D(acct.makerRate);
    a["takerRate"] = D(acct.takerRate);
    Json profit = Json::object();
    for (const auto& [symbol, p] : acct.profit)
      profit[symbol] = {{"realised", D(p.realised)},
                        {"realisedGross", D(p.realisedGross)},
                        {"commissions", D(p.commissions)},
                        {"openQty", D(p.openQty)}};
    a["profit"] = profit;
    Json open = Json::array(), all = Json::array(), trades = Json::array();
    for (const Order& o : engine.Orders()) {
      if (o.apiKey != key) continue;
      all.push_back(OrderJson(o));
      if (o.IsOpen()) open.push_back(OrderJson(o));
    }
    for (const Trade& t : engine.Trades())
      if (t.apiKey == key) trades.push_back(TradeJson(t));
    a["openOrders"] = open;
    a["orders"] = all;
    a["trades"] = trades;
    accounts.push_back(std::move(a));
  }
  j["accounts"] = accounts;
  Json ledger = Json::array();
  for (const LedgerEntry& e : engine.Ledger()) ledger.push_back(LedgerEntryJson(e));
  j["ledger"] = ledger;
  return j;
}

}  // namespace sim
