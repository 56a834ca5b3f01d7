/*
 * Changes the running market by command, outside the normal order flow: prices can be set,
 * scripted or frozen, open orders filled or cancelled, and balances and fees rewritten. Calls that
 * take nowMs first bring the state up to that time, so the change lands on the current market; the
 * two account setters work at the time last reached. Arguments are checked before they are
 * applied, so a refused call changes nothing beyond that catch-up.
 */
#include "engine/internal.h"

namespace sim {

Result<BookTop> Engine::SetPrice(const std::string& symbol, Decimal price, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  SymbolState* sym = s.Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  if (price.IsZero() || price.IsNegative() || !price.IsMultipleOf(sym->cfg.tickSize))
    return Err(-1013, "Filter failure: PRICE_FILTER");
  MovePrice(s, *sym, price, Decimal(), s.now);
  return BookTop{sym->bid, sym->Ask(), sym->history.back().price};
}

void Engine::FreezePaths(int64_t nowMs) {
  AdvanceTo(nowMs);
  s_->frozen = true;
}

std::optional<EngineError> Engine::ScriptPrices(
    const std::string& symbol, const std::vector<std::pair<int64_t, Decimal>>& offsetsAndPrices,
    int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  SymbolState* sym = s.Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  int64_t previous = 0;
  // The whole list is judged before the old script is touched, so an error leaves that one in
  // place. previous starts at 0, which refuses a negative first offset; equal offsets pass: 0,
  // 500, 500 is fine, 500, 400 is not.
  for (const auto& [offset, price] : offsetsAndPrices) {
    if (offset < previous) return Err(-1100, "Script offsets must be ascending and not negative.");
    if (price.IsZero() || price.IsNegative() || !price.IsMultipleOf(sym->cfg.tickSize))
      return Err(-1013, "Filter failure: PRICE_FILTER");
    previous = offset;
  }
  // A new script replaces what is left of the old one.
  sym->script.clear();
  // Offsets count from the time just reached: at now = 1000, offsets 0 and 500 are stored as 1000
  // and 1500.
  for (const auto& [offset, price] : offsetsAndPrices)
    sym->script.emplace_back(s.now + offset, price);
  // Steps at offset 0 are already due, so a second catch-up to the same time plays them now and
  // not at the next call.
  AdvanceTo(s.now);
  return std::nullopt;
}

namespace {

// Catches up to nowMs, then finds the newest open order with this client id;
// an empty apiKey or symbol matches any.
Result<size_t> FindOpenByClientId(Engine& engine, Engine::State& s,
                                  const std::string& clientOrderId, const std::string& apiKey,
                                  const std::string& symbol, int64_t nowMs) {
  engine.AdvanceTo(nowMs);
  for (size_t i = s.orders.size(); i-- > 0;) {
    const Order& o = s.orders[i];
    if (!o.IsOpen() || o.clientOrderId != clientOrderId) continue;
    if (!apiKey.empty() && o.apiKey != apiKey) continue;
    if (!symbol.empty() && o.symbol != symbol) continue;
    return i;
  }
  return Err(-2013, msg::kNoSuchOrder);
}

}  // namespace

Result<Order> Engine::FillOrder(const std::string& clientOrderId, std::optional<Decimal> qty,
                                const std::string& apiKey, const std::string& symbol,
                                int64_t nowMs) {
  State& s = *s_;
  auto found = FindOpenByClientId(*this, s, clientOrderId, apiKey, symbol, nowMs);
  if (!found) return found.error();
  Order& o = s.orders[*found];
  SymbolState& sym = *s.Sym(o.symbol);
  // Of an order for 1 with 0.4 executed, 0.6 is left: no qty fills 0.6, a qty of 0.7 is refused.
  // The fill is booked at the order's own price, wherever the market stands.
  Decimal remaining = o.origQty - o.executedQty;
  Decimal amount = qty ? *qty : remaining;
  if (amount.IsZero() || amount.IsNegative() || amount > remaining ||
      !amount.IsMultipleOf(sym.cfg.stepSize))
    return Err(-1013, "Filter failure: LOT_SIZE");
  ApplyFill(s, sym, *found, amount, o.price, true, s.now, nullptr);
  // Looked up by index again, so the answer does not rely on o still being valid after ApplyFill.
  return s.orders[*found];
}

// Works without a key and without trading rights, and assigns no new client id here, unlike
// CancelOrder.
Result<Order> Engine::CancelOrderExternally(const std::string& clientOrderId,
                                            const std::string& apiKey, const std::string& symbol,
                                            int64_t nowMs) {
  State& s = *s_;
  auto found = FindOpenByClientId(*this, s, clientOrderId, apiKey, symbol, nowMs);
  if (!found) return found.error();
  CloseOrder(s, *s.Sym(s.orders[*found].symbol), *found, OrderStatus::kCanceled, s.now);
  return s.orders[*found];
}

std::optional<EngineError> Engine::SetBalance(const std::string& apiKey, const std::string& asset,
                                              Decimal free) {
  AccountState* acct = s_->Acct(apiKey);
  if (!acct) return InvalidKey();
  if (asset.empty() || free.IsNegative())
    return Err(-1100, "Balance must name an asset and not be negative.");
  // Only the first half of the pair, the free amount, is replaced; the other half stays. An asset
  // not seen before gets a new entry.
  acct->balances[asset].first = free;
  acct->updateTime = s_->now;
  return std::nullopt;
}

std::optional<EngineError> Engine::SetFeeMode(const std::string& apiKey,
                                              std::optional<bool> payFeesInBnb,
                                              std::optional<Decimal> makerRate,
                                              std::optional<Decimal> takerRate) {
  AccountState* acct = s_->Acct(apiKey);
  if (!acct) return InvalidKey();
  // Both rates are checked before any setting is written. They are fractions, so 0.001 means 0.1%.
  for (const auto& rate : {makerRate, takerRate})
    if (rate && (rate->IsNegative() || *rate > Decimal::FromInt(1)))
      return Err(-1100, "Fee rates must be between 0 and 1.");
  if (payFeesInBnb) acct->cfg.payFeesInBnb = *payFeesInBnb;
  if (makerRate) acct->cfg.makerRate = *makerRate;
  if (takerRate) acct->cfg.takerRate = *takerRate;
  return std::nullopt;
}

}  // namespace sim
