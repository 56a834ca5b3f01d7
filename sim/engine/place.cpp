/*
 * Decides whether a new order is acceptable and, for a real placement, books it. CheckStatic
 * resolves the account and symbol, applies the filters and fills a Plan; CheckEngine reads that
 * Plan, so it must run second. TestOrder stops there, while PlaceOrder goes on to reserve funds,
 * store the order and then fill it, expire it or leave it open. Both advance the clock before
 * checking, because the checks read prices and time from the state.
 */
#include <random>

#include "engine/internal.h"

namespace sim {

namespace {

std::string Mandatory(const std::string& name) {
  return "Mandatory parameter '" + name + "' was not sent, was empty/null, or malformed.";
}

}  // namespace

// Returns the first failure, so the order of the checks decides which error a request with several
// faults gets. The Plan is complete only when nullopt comes back.
std::optional<EngineError> CheckStatic(Engine::State& s, const NewOrderRequest& r, Plan* plan) {
  plan->acct = s.Acct(r.apiKey);
  if (!plan->acct || !plan->acct->cfg.canTrade) return InvalidKey();
  plan->sym = s.Sym(r.symbol);
  if (!plan->sym) return Err(-1121, msg::kInvalidSymbol);
  SymbolState& sym = *plan->sym;
  const SymbolConfig& c = sym.cfg;
  if (c.status != "TRADING") return Err(-2010, msg::kMarketClosed);

  bool limitLike = r.type != OrderType::kMarket;
  if (limitLike) {
    if (r.type == OrderType::kLimit && r.timeInForce == TimeInForce::kNone)
      return Err(-1102, Mandatory("timeInForce"));
    if (!r.quantity) return Err(-1102, Mandatory("quantity"));
    if (!r.price) return Err(-1102, Mandatory("price"));
  } else if (!r.quantity && !r.quoteOrderQty) {
    return Err(-1102,
               "Param 'quantity' or 'quoteOrderQty' must be sent, but both were empty/null!");
  }
  if (r.quantity && r.quantity->FractionDigits() > c.baseAssetPrecision)
    return Err(-1111, "Parameter 'quantity' has too much precision.");
  if (r.price && r.price->FractionDigits() > c.quoteAssetPrecision)
    return Err(-1111, "Parameter 'price' has too much precision.");
  if (r.quoteOrderQty && r.quoteOrderQty->FractionDigits() > c.quoteAssetPrecision)
    return Err(-1111, "Parameter 'quoteOrderQty' has too much precision.");

  Decimal ask = sym.Ask();
  Decimal bid = sym.bid;
  bool buy = r.side == Side::kBuy;
  Decimal refPrice;
  if (limitLike) {
    Decimal price = *r.price;
    plan->qty = *r.quantity;
    // A zero minPrice or maxPrice switches that bound off, but a price of zero is refused
    // regardless.
    if (price.IsZero() || (!c.minPrice.IsZero() && price < c.minPrice) ||
        (!c.maxPrice.IsZero() && price > c.maxPrice) || !price.IsMultipleOf(c.tickSize))
      return Err(-1013, "Filter failure: PRICE_FILTER");
    refPrice = price;
    // Equality crosses: with the ask at 100, a buy at 100 or 101 crosses, and its execution price
    // is the ask, not its own limit.
    plan->crosses = buy ? ask <= price : bid >= price;
    plan->execPrice = buy ? ask : bid;
  } else {
    plan->crosses = true;
    plan->execPrice = buy ? ask : bid;
    refPrice = plan->execPrice;
    // quantity wins when both are sent. A quote amount is divided by the execution price and cut
    // to the step: 100 at a price of 30 with step 0.01 gives 3.33. An amount too small for one
    // step becomes zero and fails LOT_SIZE below.
    plan->qty = r.quantity
                    ? *r.quantity
                    : r.quoteOrderQty->Div(refPrice, Decimal::Round::kDown).FloorTo(c.stepSize);
  }
  if (plan->qty.IsZero() || plan->qty < c.minQty || (!c.maxQty.IsZero() && plan->qty > c.maxQty) ||
      !plan->qty.IsMultipleOf(c.stepSize))
    return Err(-1013, "Filter failure: LOT_SIZE");
  // The bounds depend on the side and are inclusive: with an average of 100 and bidMultiplierUp
  // 1.2, a buy at 120 passes and one above it fails. A zero multiplier turns its bound off.
  if (limitLike && c.avgPriceMins > 0) {
    Decimal avg = AveragePrice(sym, c.avgPriceMins, s.now);
    Decimal up = buy ? c.bidMultiplierUp : c.askMultiplierUp;
    Decimal down = buy ? c.bidMultiplierDown : c.askMultiplierDown;
    if ((!up.IsZero() && refPrice > avg.Mul(up)) || (!down.IsZero() && refPrice < avg.Mul(down)))
      return Err(-1013, "Filter failure: PERCENT_PRICE_BY_SIDE");
  }
  Decimal notional = refPrice.Mul(plan->qty);
  bool checkMin = limitLike || c.applyMinToMarket;
  bool checkMax = limitLike || c.applyMaxToMarket;
  if ((checkMin && notional < c.minNotional) ||
      (checkMax && !c.maxNotional.IsZero() && notional > c.maxNotional))
    return Err(-1013, "Filter failure: NOTIONAL");
  // The open list is shared by all accounts, so only this key's orders count. With maxNumOrders 2
  // and two open, a third is refused.
  if (limitLike && c.maxNumOrders > 0) {
    int open = 0;
    for (size_t index : sym.open)
      if (s.orders[index].apiKey == r.apiKey) ++open;
    if (open >= c.maxNumOrders) return Err(-1013, "Filter failure: MAX_NUM_ORDERS");
  }
  // A limit buy reserves at its own price even if it would execute lower: 2 at 101 with the ask at
  // 100 reserves 202. Rounding up keeps the reserve from falling short of the exact cost.
  if (limitLike)
    plan->reserve = buy ? r.price->Mul(plan->qty, Decimal::Round::kUp) : plan->qty;
  else
    plan->reserve = buy ? plan->execPrice.Mul(plan->qty, Decimal::Round::kUp) : plan->qty;
  return std::nullopt;
}

// Engine checks after the static ones: duplicate id, LIMIT_MAKER, balance.
namespace {

std::optional<EngineError> CheckEngine(Engine::State& s, const NewOrderRequest& r,
                                       const Plan& plan) {
  // Only open orders of the same account and symbol are compared, so a closed order's id can be
  // used again.
  if (r.newClientOrderId) {
    for (size_t index : plan.sym->open) {
      const Order& o = s.orders[index];
      if (o.apiKey == r.apiKey && o.clientOrderId == *r.newClientOrderId)
        return Err(-2010, msg::kDuplicateOrder);
    }
  }
  if (r.type == OrderType::kLimitMaker && plan.crosses) return Err(-2010, msg::kWouldMatch);
  const std::string& asset = r.side == Side::kBuy ? plan.sym->cfg.quote : plan.sym->cfg.base;
  auto it = plan.acct->balances.find(asset);
  // first is the free amount; an asset without an entry counts as zero, and find() avoids adding
  // one during a check.
  Decimal free = it == plan.acct->balances.end() ? Decimal() : it->second.first;
  if (free < plan.reserve) return Err(-2010, msg::kInsufficientBalance);
  return std::nullopt;
}

}  // namespace

std::string NewClientId(Engine::State& s) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> pick(0, 61);
  std::string id;
  for (int i = 0; i < 22; ++i) id += kChars[pick(s.idRng)];
  return id;
}

std::optional<EngineError> Engine::TestOrder(const NewOrderRequest& request, int64_t nowMs) {
  AdvanceTo(nowMs);
  Plan plan;
  if (auto e = CheckStatic(*s_, request, &plan)) return e;
  return CheckEngine(*s_, request, plan);
}

Result<OrderReport> Engine::PlaceOrder(const NewOrderRequest& r, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  Plan plan;
  if (auto e = CheckStatic(s, r, &plan)) return *e;
  if (auto e = CheckEngine(s, r, plan)) return *e;
  SymbolState& sym = *plan.sym;
  int64_t t = s.now;

  Order o;
  o.apiKey = r.apiKey;
  o.symbol = r.symbol;
  // Ids count per symbol and are taken only after both checks pass, so a refused order uses none.
  o.orderId = sym.nextOrderId++;
  o.clientOrderId = r.newClientOrderId ? *r.newClientOrderId : NewClientId(s);
  o.origClientOrderId = o.clientOrderId;
  o.side = r.side;
  o.type = r.type;
  o.timeInForce = r.type == OrderType::kLimit ? r.timeInForce : TimeInForce::kGtc;
  o.price = r.type == OrderType::kMarket ? Decimal() : *r.price;
  o.origQty = plan.qty;
  if (r.type == OrderType::kMarket && r.quoteOrderQty) o.origQuoteOrderQty = *r.quoteOrderQty;
  o.time = o.updateTime = o.workingTime = t;
  o.selfTradePreventionMode = r.selfTradePreventionMode;
  o.visibleFromMs = r.visibleFromMs;
  s.latestVisibleFromMs = std::max(s.latestVisibleFromMs, r.visibleFromMs);

  AccountState& acct = *plan.acct;
  // Moves the reserve from free to locked, leaving their sum unchanged. For a market order the
  // reserve served only the balance check.
  if (r.type != OrderType::kMarket) {
    auto& held = acct.balances[r.side == Side::kBuy ? sym.cfg.quote : sym.cfg.base];
    held.first -= plan.reserve;
    held.second += plan.reserve;
    o.locked = plan.reserve;
  }
  acct.updateTime = t;
  // The order is addressed by index from here on, because a later push_back can move the vector's
  // elements.
  size_t index = s.orders.size();
  s.orders.push_back(o);
  sym.byOrderId.push_back(index);
  ++sym.updateId;

  OrderReport report;
  report.respType = r.respType
                        ? *r.respType
                        : (r.type == OrderType::kLimitMaker ? RespType::kAck : RespType::kFull);
  // A crossing order passes its whole quantity on at one price, so IOC and FOK differ here only in
  // their expiry reason.
  if (plan.crosses) {
    sym.open.push_back(index);  // ApplyFill takes it off again
    ApplyFill(s, sym, index, plan.qty, plan.execPrice, false, t, &report.fills);
  } else if (r.type == OrderType::kLimit && r.timeInForce != TimeInForce::kGtc) {
    s.orders[index].expiryReason = r.timeInForce == TimeInForce::kIoc
                                       ? "UNFILLED_IOC_QUANTITY_EXPIRED"
                                       : "UNFILLED_FOK_ORDER_EXPIRED";
    sym.open.push_back(index);
    CloseOrder(s, sym, index, OrderStatus::kExpired, t);
  } else {
    sym.open.push_back(index);
  }
  // Copied last, so the report shows the order as the fill or expiry left it.
  report.order = s.orders[index];
  return report;
}

}  // namespace sim
