/*
 * Turns the engine's orders, trades, accounts, fees and ledger into the JSON that the REST layer
 * and its snapshot send. Orders, trades and accounts each have one template that writes to either
 * a JsonTree or a JsonText, so the tree and the text forms cannot drift apart. New-order, cancel
 * and cancel-replace answers are built directly as trees, from shared helpers. Functions that ask
 * the engine for an account hand its error back as a Result, except the snapshot, which reads
 * accounts the engine itself lists.
 */
#include "rest/wire_json.h"

#include <map>

#include "rest/api_error.h"
#include "rest/json_writer.h"

namespace sim {
namespace {

// Amounts go out as strings because a client that reads JSON numbers as doubles could lose digits.
std::string D(Decimal d) {
  return d.ToString(8);
}

constexpr std::string_view kZero = "0.00000000";  // D(Decimal())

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
  // Without a reason the member is left out, not sent empty. WriteOrder keeps the same rule.
  if (!o.expiryReason.empty()) j["expiryReason"] = o.expiryReason;
}

// The order of the calls is the order of the members in the text. Times are passed in the engine's
// unit, like any other integer; the microsecond choice is made in the JsonText constructor, so
// nothing is scaled here.
template <class Out>
void WriteOrder(Out& out, const Order& o) {
  out.BeginObject();
  out.Str("symbol", o.symbol);
  out.Int("orderId", o.orderId);
  out.Int("orderListId", -1);
  out.Str("clientOrderId", o.clientOrderId);
  out.Str("price", D(o.price));
  out.Str("origQty", D(o.origQty));
  out.Str("executedQty", D(o.executedQty));
  // The double m is the exchange's own spelling, and clients look the member up by it.
  out.Str("cummulativeQuoteQty", D(o.cummulativeQuoteQty));
  out.Str("status", ToString(o.status));
  out.Str("timeInForce", ToString(o.timeInForce));
  out.Str("type", ToString(o.type));
  out.Str("side", ToString(o.side));
  out.Str("stopPrice", kZero);
  out.Str("icebergQty", kZero);
  out.Int("time", o.time);
  out.Int("updateTime", o.updateTime);
  out.Bool("isWorking", true);
  out.Int("workingTime", o.workingTime);
  out.Str("origQuoteOrderQty", D(o.origQuoteOrderQty));
  out.Str("selfTradePreventionMode", o.selfTradePreventionMode);
  if (!o.expiryReason.empty()) out.Str("expiryReason", o.expiryReason);
  out.EndObject();
}

// LedgerEntryJson builds on this output too, so a member added here also shows up in each ledger
// entry.
template <class Out>
void WriteTrade(Out& out, const Trade& t) {
  out.BeginObject();
  out.Str("symbol", t.symbol);
  out.Int("id", t.id);
  out.Int("orderId", t.orderId);
  out.Int("orderListId", -1);
  out.Str("price", D(t.price));
  out.Str("qty", D(t.qty));
  out.Str("quoteQty", D(t.quoteQty));
  out.Str("commission", D(t.commission));
  out.Str("commissionAsset", t.commissionAsset);
  out.Int("time", t.time);
  out.Bool("isBuyer", t.isBuyer);
  out.Bool("isMaker", t.isMaker);
  out.Bool("isBestMatch", true);
  out.EndObject();
}

template <class Out>
void WriteAccount(Out& out, const Engine& engine, const AccountInfo& acct, bool omitZeroBalances) {
  // Whole basis points, with any fraction dropped: a rate of 0.001 gives 10, and 0.00075 gives 7.
  // The exact rates follow under commissionRates.
  auto bps = [](Decimal rate) { return rate.Mul(Decimal::FromInt(10000)).units() / Decimal::kOne; };
  out.BeginObject();
  out.Int("makerCommission", bps(acct.makerRate));
  out.Int("takerCommission", bps(acct.takerRate));
  out.Int("buyerCommission", 0);
  out.Int("sellerCommission", 0);
  out.Key("commissionRates");
  out.BeginObject();
  out.Str("maker", D(acct.makerRate));
  out.Str("taker", D(acct.takerRate));
  out.Str("buyer", kZero);
  out.Str("seller", kZero);
  out.EndObject();
  out.Bool("canTrade", acct.canTrade);
  out.Bool("canWithdraw", true);
  out.Bool("canDeposit", true);
  out.Bool("brokered", false);
  out.Bool("requireSelfTradePrevention", false);
  out.Bool("preventSor", false);
  out.Int("updateTime", acct.updateTime);
  out.Str("accountType", "SPOT");
  // Every asset the market knows, plus any the account was given.
  std::map<std::string, std::pair<Decimal, Decimal>, std::less<>> all;
  for (const SymbolConfig& sym : engine.Symbols()) {
    // Looks like a statement without effect, but operator[] inserts a zero free/locked pair for an
    // asset not yet in the map. That is how assets the account never held get listed.
    all[sym.base];
    all[sym.quote];
  }
  for (const auto& [asset, b] : acct.balances) all[asset] = b;
  out.Key("balances");
  out.BeginArray();
  // The map is sorted, so balances come out by asset name. In each pair, first is the free amount
  // and second the locked one.
  for (const auto& [asset, b] : all) {
    // Both parts must be zero to skip an asset; one whose whole balance is locked in orders is
    // still shown.
    if (omitZeroBalances && b.first.IsZero() && b.second.IsZero()) continue;
    out.BeginObject();
    out.Str("asset", asset);
    out.Str("free", D(b.first));
    out.Str("locked", D(b.second));
    out.EndObject();
  }
  out.EndArray();
  out.Key("permissions");
  out.BeginArray();
  out.Str("SPOT");
  out.EndArray();
  out.Int("uid", acct.uid);
  out.EndObject();
}

}  // namespace

Json OrderJson(const Order& o) {
  JsonTree tree;
  WriteOrder(tree, o);
  return tree.Take();
}

// The writer fills out directly, so there is no tree to build and serialise afterwards.
std::string OrderText(const Order& order, bool micros) {
  std::string out;
  JsonText text(out, micros);
  WriteOrder(text, order);
  return out;
}

std::string OrderListText(const std::vector<Order>& orders, bool micros) {
  // An empty vector still opens and closes the array, so the answer is an empty list and not an
  // empty body.
  std::string out;
  // About 500 bytes an order: one allocation for most lists.
  out.reserve(64 + orders.size() * 512);
  JsonText text(out, micros);
  text.BeginArray();
  for (const Order& order : orders) WriteOrder(text, order);
  text.EndArray();
  return out;
}

// The answer grows with respType: kAck stops after transactTime, other types add the order's
// state, and kFull also lists the fills.
Json NewOrderJson(const OrderReport& r) {
  const Order& o = r.order;
  Json j;
  j["symbol"] = o.symbol;
  j["orderId"] = o.orderId;
  j["orderListId"] = -1;
  j["clientOrderId"] = o.clientOrderId;
  // A new order reports its creation time here, whereas CancelJson reports updateTime, the time of
  // the order's last change.
  j["transactTime"] = o.time;
  if (r.respType == RespType::kAck) return j;
  AddOrderState(j, o);
  j["workingTime"] = o.workingTime;
  if (r.respType == RespType::kFull) {
    // The array is created before the loop, so a kFull answer for an order without fills has an
    // empty list instead of a missing member.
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
  // Comes after the fills so that these stay the last members.
  AddSelfTradeAndExpiry(j, o);
  return j;
}

Json CancelJson(const CancelReport& r) {
  const Order& o = r.order;
  Json j;
  j["symbol"] = o.symbol;
  // The two client ids have different sources: this one comes from the cancel report,
  // clientOrderId from the order record.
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
  JsonTree tree;
  WriteTrade(tree, t);
  return tree.Take();
}

std::string TradeListText(const std::vector<Trade>& trades, bool micros) {
  std::string out;
  // Only a size hint: 1000 trades reserve 320064 bytes, and longer text still grows the string.
  out.reserve(64 + trades.size() * 320);
  JsonText text(out, micros);
  text.BeginArray();
  for (const Trade& trade : trades) WriteTrade(text, trade);
  text.EndArray();
  return out;
}

Result<Json> AccountJson(Engine& engine, std::string_view apiKey, bool omitZeroBalances,
                         int64_t nowMs) {
  auto acct = engine.Account(apiKey, nowMs);
  // The result may be dereferenced only after this check.
  if (!acct) return acct.error();
  JsonTree tree;
  WriteAccount(tree, engine, *acct, omitZeroBalances);
  return tree.Take();
}

Result<std::string> AccountText(Engine& engine, std::string_view apiKey, bool omitZeroBalances,
                                int64_t nowMs, bool micros) {
  auto acct = engine.Account(apiKey, nowMs);
  // Checked before the writer starts, so an error never leaves a half-written body.
  if (!acct) return acct.error();
  std::string out;
  JsonText text(out, micros);
  WriteAccount(text, engine, *acct, omitZeroBalances);
  return out;
}

Result<Json> TradeFeeJson(Engine& engine, std::string_view apiKey,
                          const std::optional<std::string>& symbol, int64_t nowMs) {
  // The account comes first, so when both the key and the symbol are bad, the key's error is the
  // one returned.
  auto acct = engine.Account(apiKey, nowMs);
  if (!acct) return acct.error();
  // An unknown symbol is an error, not an empty list. Without a symbol, the answer has an entry
  // for each symbol in the engine.
  if (symbol && !engine.FindSymbol(*symbol)) return EngineError{400, -1121, msg::kInvalidSymbol};
  Json out = Json::array();
  for (const SymbolConfig& sym : engine.Symbols()) {
    if (symbol && sym.symbol != *symbol) continue;
    Json one;
    one["symbol"] = sym.symbol;
    // Rates use ToPlainString here, unlike the account answer, which formats them with D.
    one["makerCommission"] = acct->makerRate.ToPlainString();
    one["takerCommission"] = acct->takerRate.ToPlainString();
    out.push_back(std::move(one));
  }
  return out;
}

// Starts from the plain trade answer and adds what that leaves out: the sequence number, the
// owning key, the client order id, the side and the realised profit.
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

// Both responses are taken by value and moved in, so callers can hand over temporaries. A null
// newOrderResponse stands for an order that was not attempted.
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
  // newOrder has two layers: an empty optional means the order was not attempted, a Result holding
  // an error means it was tried and refused.
  const bool placed = report.newOrder && report.newOrder->ok();
  const char* newOrderResult = !report.newOrder ? "NOT_ATTEMPTED" : placed ? "SUCCESS" : "FAILURE";
  // Stays null when there was no attempt, next to the NOT_ATTEMPTED result.
  Json newOrderResponse = nullptr;
  if (report.newOrder)
    newOrderResponse =
        placed ? NewOrderJson(**report.newOrder) : ErrorJson(report.newOrder->error());
  Json data = ReplaceData(cancelled ? "SUCCESS" : "FAILURE", newOrderResult,
                          cancelled ? CancelJson(*report.cancel) : ErrorJson(report.cancel.error()),
                          std::move(newOrderResponse));
  // Full success sends the data object itself as the body; the other outcomes wrap it in an error
  // body under "data".
  if (cancelled && placed) return {200, std::move(data)};
  // One half done is a partial failure; neither, a failure.
  const bool partly = cancelled || placed;
  Json body = ErrorBody(partly ? -2021 : -2022,
                        partly ? msg::kCancelReplacePartly : msg::kCancelReplaceFailed);
  body["data"] = std::move(data);
  return {partly ? 409 : 400, std::move(body)};
}

Json SnapshotJson(Engine& engine, int64_t nowMs) {
  // Must come first: Now(), Orders(), Trades() and Ledger() take no time argument, so they show
  // the state at nowMs only after this call.
  engine.AdvanceTo(nowMs);
  Json j;
  j["time"] = engine.Now();
  Json prices = Json::object();
  for (const SymbolConfig& sym : engine.Symbols()) {
    // Dereferenced without a check, which relies on the symbol coming from the engine's own list.
    // The account lookup below relies on ApiKeys() in the same way.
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
    // Only the balances the account holds a record for are listed; WriteAccount, by contrast, adds
    // zero entries for the market's assets.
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
    // The engine keeps the orders of all accounts in one list, so each account picks out its own
    // by key.
    for (const Order& o : engine.Orders()) {
      if (o.apiKey != key) continue;
      all.push_back(OrderJson(o));
      // An open order appears twice, under "orders" and under "openOrders".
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
  // The ledger sits beside the accounts and mixes their entries; the apiKey in each entry tells
  // whose it is.
  Json ledger = Json::array();
  for (const LedgerEntry& e : engine.Ledger()) ledger.push_back(LedgerEntryJson(e));
  j["ledger"] = ledger;
  return j;
}

}  // namespace sim
