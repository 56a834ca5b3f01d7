/*
 * Turns orders, fills, trades, accounts and the whole simulated state into JSON. The functions
 * that take a single record only translate it. Those that take nowMs call AdvanceTo first, so they
 * read the state as it stands after that step, and the ones that also take an API key then look up
 * the account and return an error when there is none. SnapshotJson reuses OrderJson and TradeJson,
 * so a key added to either also turns up in the snapshot.
 */
#include <map>

#include "engine/internal.h"

namespace sim {

namespace {

// Keeps the precision of 8 for prices, quantities and balances in one place. TradeFeeJson does not
// use it and writes its rates with ToPlainString.
std::string D(Decimal d) {
  return d.ToString(8);
}

}  // namespace

// The list id, stop price, iceberg quantity and isWorking are constants, not read from the order,
// so a finished order also reports isWorking as true.
Json Engine::OrderJson(const Order& o) {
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
  j["selfTradePreventionMode"] = o.selfTradePreventionMode;
  // The key is left out, not sent empty, when the order has no expiry reason.
  if (!o.expiryReason.empty()) j["expiryReason"] = o.expiryReason;
  return j;
}

// The reply comes in three sizes: kAck stops after the ids and the time, kFull adds the fills, and
// other values give the order's state without them.
Json Engine::NewOrderJson(const OrderReport& r) {
  const Order& o = r.order;
  Json j;
  j["symbol"] = o.symbol;
  j["orderId"] = o.orderId;
  j["orderListId"] = -1;
  j["clientOrderId"] = o.clientOrderId;
  j["transactTime"] = o.time;
  // The position of this return matters: a key set above it goes into each reply, one set below it
  // is missing from an acknowledgement.
  if (r.respType == RespType::kAck) return j;
  j["price"] = D(o.price);
  j["origQty"] = D(o.origQty);
  j["executedQty"] = D(o.executedQty);
  j["origQuoteOrderQty"] = D(o.origQuoteOrderQty);
  j["cummulativeQuoteQty"] = D(o.cummulativeQuoteQty);
  j["status"] = ToString(o.status);
  j["timeInForce"] = ToString(o.timeInForce);
  j["type"] = ToString(o.type);
  j["side"] = ToString(o.side);
  j["workingTime"] = o.workingTime;
  if (r.respType == RespType::kFull) {
    // Created as an array up front, so an order that has not traded yet gives an empty list.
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
  j["selfTradePreventionMode"] = o.selfTradePreventionMode;
  if (!o.expiryReason.empty()) j["expiryReason"] = o.expiryReason;
  return j;
}

Json Engine::CancelJson(const CancelReport& r) {
  const Order& o = r.order;
  Json j;
  j["symbol"] = o.symbol;
  // This id comes from the report while clientOrderId below comes from the order, so the two can
  // differ.
  j["origClientOrderId"] = r.cancelledClientOrderId;
  j["orderId"] = o.orderId;
  j["orderListId"] = -1;
  j["clientOrderId"] = o.clientOrderId;
  j["transactTime"] = o.updateTime;
  j["price"] = D(o.price);
  j["origQty"] = D(o.origQty);
  j["executedQty"] = D(o.executedQty);
  j["origQuoteOrderQty"] = D(o.origQuoteOrderQty);
  j["cummulativeQuoteQty"] = D(o.cummulativeQuoteQty);
  j["status"] = ToString(o.status);
  j["timeInForce"] = ToString(o.timeInForce);
  j["type"] = ToString(o.type);
  j["side"] = ToString(o.side);
  j["selfTradePreventionMode"] = o.selfTradePreventionMode;
  return j;
}

// The ledger in SnapshotJson adds its own keys, such as seq and side, to the object returned here;
// a new key must not clash with those.
Json Engine::TradeJson(const Trade& t) {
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

// Time moves before the key is checked, so a call with an unknown key still advances the engine.
Result<Json> Engine::AccountJson(std::string_view apiKey, bool omitZeroBalances, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  AccountState* acct = s.Acct(apiKey);
  if (!acct) return InvalidKey();
  // Whole basis points: a rate of 0.001 times 10000 is 10, held as 10 * kOne units, and the
  // division gives 10. A fraction is dropped, so 0.00075 gives 7; commissionRates below carries
  // the rate itself.
  auto bps = [](Decimal rate) { return rate.Mul(Decimal::FromInt(10000)).units() / Decimal::kOne; };
  Json j;
  j["makerCommission"] = bps(acct->cfg.makerRate);
  j["takerCommission"] = bps(acct->cfg.takerRate);
  j["buyerCommission"] = 0;
  j["sellerCommission"] = 0;
  Json rates;
  rates["maker"] = D(acct->cfg.makerRate);
  rates["taker"] = D(acct->cfg.takerRate);
  rates["buyer"] = D(Decimal());
  rates["seller"] = D(Decimal());
  j["commissionRates"] = rates;
  j["canTrade"] = acct->cfg.canTrade;
  j["canWithdraw"] = true;
  j["canDeposit"] = true;
  j["brokered"] = false;
  j["requireSelfTradePrevention"] = false;
  j["preventSor"] = false;
  j["updateTime"] = acct->updateTime;
  j["accountType"] = "SPOT";
  // Every asset the market knows, plus any the account was given.
  std::map<std::string, std::pair<Decimal, Decimal>> all;
  // Indexing alone creates the entry with zero amounts, and a quote asset shared by several
  // symbols still gets one entry.
  for (const auto& sym : s.symbols) {
    all[sym.cfg.base];
    all[sym.cfg.quote];
  }
  // Runs after the zero entries are made, so real balances replace them.
  for (const auto& [asset, b] : acct->balances) all[asset] = b;
  Json balances = Json::array();
  for (const auto& [asset, b] : all) {
    // Both parts must be zero: an asset wholly locked in open orders stays in the list.
    if (omitZeroBalances && b.first.IsZero() && b.second.IsZero()) continue;
    Json one;
    one["asset"] = asset;
    one["free"] = D(b.first);
    one["locked"] = D(b.second);
    balances.push_back(std::move(one));
  }
  j["balances"] = std::move(balances);
  j["permissions"] = Json::array({"SPOT"});
  j["uid"] = acct->cfg.uid;
  return j;
}

Result<Json> Engine::TradeFeeJson(std::string_view apiKey, std::optional<std::string> symbol,
                                  int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  AccountState* acct = s.Acct(apiKey);
  if (!acct) return InvalidKey();
  // An unknown symbol is an error; without this check it would give an empty list.
  if (symbol && !s.Sym(*symbol)) return Err(-1121, msg::kInvalidSymbol);
  Json out = Json::array();
  for (const auto& sym : s.symbols) {
    if (symbol && sym.cfg.symbol != *symbol) continue;
    Json one;
    one["symbol"] = sym.cfg.symbol;
    // A rate as plain text, unlike AccountJson, which puts basis points under the same key.
    one["makerCommission"] = acct->cfg.makerRate.ToPlainString();
    one["takerCommission"] = acct->cfg.takerRate.ToPlainString();
    out.push_back(std::move(one));
  }
  return out;
}

// Takes no API key and covers each account. Orders and trades are scanned once per account, so the
// cost grows with accounts times records.
Json Engine::SnapshotJson(int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  Json j;
  j["time"] = s.now;
  Json prices = Json::object();
  for (const auto& sym : s.symbols) {
    Json p;
    p["bid"] = D(sym.bid);
    p["ask"] = D(sym.Ask());
    // Relies on each symbol having at least one point in its history, since back() needs a
    // non-empty vector.
    p["last"] = D(sym.history.back().price);
    prices[sym.cfg.symbol] = p;
  }
  j["prices"] = prices;
  Json accounts = Json::array();
  for (const auto& [key, acct] : s.accounts) {
    Json a;
    a["apiKey"] = key;
    Json balances = Json::object();
    for (const auto& [asset, b] : acct.balances)
      balances[asset] = {{"free", D(b.first)}, {"locked", D(b.second)}};
    a["balances"] = balances;
    a["feesInBnb"] = acct.cfg.payFeesInBnb;
    a["makerRate"] = D(acct.cfg.makerRate);
    a["takerRate"] = D(acct.cfg.takerRate);
    Json profit = Json::object();
    for (const auto& [symbol, p] : acct.profit)
      profit[symbol] = {{"realised", D(p.realised)},
                        {"realisedGross", D(p.realisedGross)},
                        {"commissions", D(p.commissions)},
                        {"openQty", D(p.openQty)}};
    a["profit"] = profit;
    Json open = Json::array(), all = Json::array(), trades = Json::array();
    for (const Order& o : s.orders) {
      if (o.apiKey != key) continue;
      // An open order is written twice, here and in the list of open orders.
      all.push_back(OrderJson(o));
      if (o.IsOpen()) open.push_back(OrderJson(o));
    }
    for (const Trade& t : s.trades)
      if (t.apiKey == key) trades.push_back(TradeJson(t));
    a["openOrders"] = open;
    a["orders"] = all;
    a["trades"] = trades;
    accounts.push_back(std::move(a));
  }
  j["accounts"] = accounts;
  Json ledger = Json::array();
  // The ledger mixes the trades of different accounts, so each line carries its apiKey.
  for (const LedgerEntry& e : s.ledger) {
    Json l = TradeJson(e.trade);
    l["seq"] = e.seq;
    l["apiKey"] = e.trade.apiKey;
    l["clientOrderId"] = e.trade.clientOrderId;
    l["side"] = ToString(e.trade.side);
    l["realisedPnl"] = D(e.trade.realisedPnl);
    ledger.push_back(std::move(l));
  }
  j["ledger"] = ledger;
  return j;
}

}  // namespace sim
