/*
 * Finds orders for queries and cancels, and carries out single, whole-symbol and cancel-replace
 * requests. These all cancel through CancelOrder, which finds the order with FindOrder, closes it
 * and gives it another client id. Each request catches up to nowMs before it looks anything up;
 * CancelOpenOrders and CancelReplace pass the same time on to the methods they call, which catch
 * up again.
 */
#include "engine/internal.h"

namespace sim {

Result<size_t> FindOrder(Engine::State& s, const std::string& apiKey, const std::string& symbol,
                         std::optional<int64_t> orderId, const std::optional<std::string>& clientId,
                         Lookup mode) {
  EngineError missing =
      mode == Lookup::kQuery ? Err(-2013, msg::kNoSuchOrder) : Err(-2011, msg::kUnknownOrder);
  if (!orderId && !clientId)
    return Err(-1102,
               "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  // A cancel may act on orders that Visible hides from a query.
  bool includeHidden = mode == Lookup::kCancel;
  auto matchesClient = [&](const Order& o) {
    return o.clientOrderId == *clientId ||
           (s.config.options.findByOriginalClientId && o.origClientOrderId == *clientId);
  };
  if (orderId) {
    const SymbolState* sym = s.Sym(symbol);
    // Order ids count from 1 within a symbol, and id n sits at byOrderId[n - 1]: with three
    // orders, 1 to 3 pass while 0 and 4 are reported missing.
    if (!sym || *orderId < 1 || *orderId > static_cast<int64_t>(sym->byOrderId.size()))
      return missing;
    size_t i = sym->byOrderId[static_cast<size_t>(*orderId - 1)];
    const Order& o = s.orders[i];
    if (o.apiKey != apiKey || (!includeHidden && !Visible(o, s.now))) return missing;
    if (clientId && !matchesClient(o)) return Err(-2039, msg::kClientIdMismatch);
    return i;
  }
  // The newest order carrying the id: ids are reusable once an order is closed.
  for (size_t i = s.orders.size(); i-- > 0;) {
    const Order& o = s.orders[i];
    if (o.apiKey != apiKey || o.symbol != symbol || o.clientOrderId != *clientId) continue;
    if (!includeHidden && !Visible(o, s.now)) continue;
    return i;
  }
  // Runs only after no order was found that carries the id as its current one, so a current id
  // wins over an original one.
  if (s.config.options.findByOriginalClientId) {
    for (size_t i = s.orders.size(); i-- > 0;) {
      const Order& o = s.orders[i];
      if (o.apiKey == apiKey && o.symbol == symbol && o.origClientOrderId == *clientId &&
          (includeHidden || Visible(o, s.now)))
        return i;
    }
  }
  return missing;
}

Result<CancelReport> Engine::CancelOrder(const CancelRequest& r, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  if (!s.Acct(r.apiKey) || !s.Acct(r.apiKey)->cfg.canTrade) return InvalidKey();
  SymbolState* sym = s.Sym(r.symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  if (r.cancelRestrictions && *r.cancelRestrictions != "ONLY_NEW" &&
      *r.cancelRestrictions != "ONLY_PARTIALLY_FILLED")
    return Err(-1145, "Invalid cancelRestrictions");
  auto found = FindOrder(s, r.apiKey, r.symbol, r.orderId, r.origClientOrderId, Lookup::kCancel);
  if (!found) return found.error();
  size_t index = *found;
  Order& o = s.orders[index];
  if (!o.IsOpen()) return Err(-2011, msg::kUnknownOrder);
  if (r.cancelRestrictions) {
    bool isNew = o.status == OrderStatus::kNew;
    // Only two values get this far, so anything but ONLY_NEW means ONLY_PARTIALLY_FILLED. For that
    // value on a kNew order the test is false != true, and the cancel is refused.
    if ((*r.cancelRestrictions == "ONLY_NEW") != isNew) return Err(-2011, msg::kCancelRestrictions);
  }
  CancelReport report;
  // Saved now, because the order's id is overwritten after the close.
  report.cancelledClientOrderId = o.clientOrderId;
  CloseOrder(s, *sym, index, OrderStatus::kCanceled, s.now);
  // The cancel's own id replaces the order's, freeing the old one for reuse.
  s.orders[index].clientOrderId = r.newClientOrderId ? *r.newClientOrderId : NewClientId(s);
  report.order = s.orders[index];
  return report;
}

Result<std::vector<CancelReport>> Engine::CancelOpenOrders(const std::string& apiKey,
                                                           const std::string& symbol,
                                                           int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  if (!s.Acct(apiKey) || !s.Acct(apiKey)->cfg.canTrade) return InvalidKey();
  SymbolState* sym = s.Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  // The ids are gathered first because CancelOrder closes orders, which could disturb a walk over
  // sym->open.
  std::vector<int64_t> ids;
  for (size_t index : sym->open)
    if (s.orders[index].apiKey == apiKey) ids.push_back(s.orders[index].orderId);
  if (ids.empty()) return Err(-2011, msg::kUnknownOrder);
  std::vector<CancelReport> reports;
  for (int64_t id : ids) {
    CancelRequest one;
    one.apiKey = apiKey;
    one.symbol = symbol;
    one.orderId = id;
    auto done = CancelOrder(one, nowMs);
    // An order that could not be cancelled is left out of the reports; the rest still go ahead.
    if (done) reports.push_back(*done);
  }
  return reports;
}

Result<CancelReplaceReport> Engine::CancelReplace(const CancelReplaceRequest& r, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  SymbolState* sym = s.Sym(r.newOrder.symbol);
  if (!sym || r.cancel.symbol != r.newOrder.symbol) return Err(-1121, msg::kInvalidSymbol);
  // Filters are judged before anything happens; such a failure cancels nothing.
  Plan plan;
  if (auto e = CheckStatic(s, r.newOrder, &plan)) return *e;

  auto placeNew = [&]() -> Result<OrderReport> {
    // Checked only once the cancel has been tried, so on such a symbol the old order can be
    // cancelled and the new one still refused.
    if (!sym->cfg.cancelReplaceAllowed)
      return Err(-2010, "Order cancel-replace is not supported for this symbol.");
    return PlaceOrder(r.newOrder, nowMs);
  };

  auto cancelled = CancelOrder(r.cancel, nowMs);
  if (!cancelled && r.stopOnFailure) return CancelReplaceReport{std::move(cancelled), std::nullopt};
  // Reached after a successful cancel, or after a failed one that should not stop the request. A
  // new order that fails does not bring the cancelled one back.
  return CancelReplaceReport{std::move(cancelled), placeNew()};
}

}  // namespace sim
