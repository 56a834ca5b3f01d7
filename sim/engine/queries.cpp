/*
 * Answers an account's questions about its orders, trades and balances. Each query first advances
 * the clock to nowMs, which may itself change orders, and then checks the key and, where one is
 * given, the symbol before reading the shared state. The history queries rely on orders and trades
 * being appended in time order: they scan backward for the newest entries or forward from a
 * starting point, and return ascending results. Orders and Trades at the end are plain views that
 * do none of this.
 */
#include <algorithm>
#include <set>

#include "engine/internal.h"

namespace sim {

namespace {

constexpr int kDefaultHistoryLimit = 500;
constexpr int kMaxHistoryLimit = 1000;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// Zero and negative limits count as absent and give 500, while 5000 is cut to 1000. The result is
// therefore at least 1, which the loops below can rely on.
int ClampLimit(std::optional<int> limit) {
  if (!limit || *limit <= 0) return kDefaultHistoryLimit;
  return std::min(*limit, kMaxHistoryLimit);
}

}  // namespace

Result<Order> Engine::QueryOrder(const std::string& apiKey, const std::string& symbol,
                                 std::optional<int64_t> orderId,
                                 const std::optional<std::string>& origClientOrderId,
                                 int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  if (!s.Acct(apiKey)) return InvalidKey();
  if (!s.Sym(symbol)) return Err(-1121, msg::kInvalidSymbol);
  // FindOrder yields a position in s.orders or the error to pass on; the caller receives a copy of
  // the order.
  auto found = FindOrder(s, apiKey, symbol, orderId, origClientOrderId, Lookup::kQuery);
  if (!found) return found.error();
  return s.orders[*found];
}

Result<std::vector<Order>> Engine::OpenOrders(const std::string& apiKey, const std::string& symbol,
                                              int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  if (!s.Acct(apiKey)) return InvalidKey();
  if (!symbol.empty() && !s.Sym(symbol)) return Err(-1121, msg::kInvalidSymbol);
  // From the symbols' open lists: a long run's closed orders are never looked at.
  std::vector<size_t> indexes;
  for (const SymbolState& sym : s.symbols) {
    // An empty symbol means every symbol.
    if (!symbol.empty() && sym.cfg.symbol != symbol) continue;
    for (size_t index : sym.open) {
      const Order& o = s.orders[index];
      if (o.apiKey == apiKey && o.IsOpen() && Visible(o, s.now)) indexes.push_back(index);
    }
  }
  // Order ids count per symbol and cannot rank orders of different symbols, but a position in
  // s.orders can.
  std::sort(indexes.begin(), indexes.end());  // placement order, across symbols too
  std::vector<Order> out;
  out.reserve(indexes.size());
  for (size_t index : indexes) out.push_back(s.orders[index]);
  return out;
}

namespace {

std::optional<EngineError> CheckWindow(const HistoryQuery& q) {
  // Exactly 24 hours still passes. The span is checked only when both ends are given, so a lone
  // startTime or endTime is not limited.
  if (q.startTime && q.endTime && *q.endTime - *q.startTime > kDayMs)
    return Err(-1127, msg::kMoreThan24h);
  return std::nullopt;
}

// From the oldest when the query names a starting point, else the newest;
// either way in ascending order.
template <class T>
std::vector<T> TakeLimit(std::vector<T> items, bool fromStart, int limit) {
  if (static_cast<int>(items.size()) <= limit) return items;
  if (fromStart)
    items.resize(static_cast<size_t>(limit));
  else
    items.erase(items.begin(), items.end() - limit);
  return items;
}

}  // namespace

Result<std::vector<Order>> Engine::AllOrders(const HistoryQuery& q, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  if (!s.Acct(q.apiKey)) return InvalidKey();
  if (!s.Sym(q.symbol)) return Err(-1121, msg::kInvalidSymbol);
  if (auto e = CheckWindow(q)) return *e;
  // Orders are kept in placement order, so by time and, per symbol, by id:
  // a window starts by binary search and the newest ones are read backward.
  const int limit = ClampLimit(q.limit);
  // Both scans below share this filter, so a bound holds whichever direction is read. Both ends of
  // the time window are inclusive.
  auto wanted = [&](const Order& o) {
    if (o.apiKey != q.apiKey || o.symbol != q.symbol || !Visible(o, s.now)) return false;
    if (q.orderId && o.orderId < *q.orderId) return false;
    if (q.startTime && o.time < *q.startTime) return false;
    return !(q.endTime && o.time > *q.endTime);
  };
  std::vector<Order> out;
  // With neither an orderId nor a startTime the newest matches win, even if an endTime is set. For
  // matching ids 5 to 8 and limit 2, the scan collects 8 and 7 and the reversal returns 7, 8; with
  // orderId 5 the forward scan below returns 5, 6.
  if (!q.orderId && !q.startTime) {
    for (size_t i = s.orders.size(); i-- > 0 && static_cast<int>(out.size()) < limit;)
      if (wanted(s.orders[i])) out.push_back(s.orders[i]);
    std::reverse(out.begin(), out.end());
    return out;
  }
  auto first = s.orders.begin();
  // Finds the first order not older than startTime: for times 10, 20, 20, 30 and a start of 20 it
  // lands on the second. This needs s.orders sorted by time.
  if (q.startTime)
    first = std::lower_bound(s.orders.begin(), s.orders.end(), *q.startTime,
                             [](const Order& o, int64_t t) { return o.time < t; });
  for (auto it = first; it != s.orders.end() && static_cast<int>(out.size()) < limit; ++it)
    if (wanted(*it)) out.push_back(*it);
  return out;
}

Result<std::vector<Trade>> Engine::MyTrades(const HistoryQuery& q, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  if (!s.Acct(q.apiKey)) return InvalidKey();
  if (!s.Sym(q.symbol)) return Err(-1121, msg::kInvalidSymbol);
  // The combinations the exchange accepts: an orderId or a fromId rules out a
  // time window.
  const bool byId = q.orderId.has_value() || q.fromId.has_value();
  if (byId && (q.startTime.has_value() || q.endTime.has_value()))
    return Err(-1128, msg::kComboInvalid);
  if (auto e = CheckWindow(q)) return *e;
  // Trades of orders still hidden stay hidden with them.
  std::set<int64_t> hiddenOrders;
  // latestVisibleFromMs is the highest visibleFromMs among placed orders, so once the clock has
  // reached it the pass over all orders is skipped.
  if (s.latestVisibleFromMs > s.now) {
    for (const Order& ord : s.orders)
      if (ord.apiKey == q.apiKey && ord.symbol == q.symbol && !Visible(ord, s.now))
        hiddenOrders.insert(ord.orderId);
  }
  // Trades are kept in time order, their ids ascending per symbol: a window
  // starts by binary search and the newest ones are read backward.
  const int limit = ClampLimit(q.limit);
  // The account and symbol tests also make the hidden-order lookup sound, since order ids repeat
  // across symbols and hiddenOrders holds only this account's ids for this symbol.
  auto wanted = [&](const Trade& t) {
    if (t.apiKey != q.apiKey || t.symbol != q.symbol) return false;
    if (q.orderId && t.orderId != *q.orderId) return false;
    if (q.fromId && t.id < *q.fromId) return false;
    if (q.startTime && t.time < *q.startTime) return false;
    if (q.endTime && t.time > *q.endTime) return false;
    return !hiddenOrders.contains(t.orderId);
  };
  std::vector<Trade> out;
  // An endTime alone also comes here and gives the newest trades up to that time.
  if (!byId && !q.startTime) {
    for (size_t i = s.trades.size(); i-- > 0 && static_cast<int>(out.size()) < limit;)
      if (wanted(s.trades[i])) out.push_back(s.trades[i]);
    std::reverse(out.begin(), out.end());
    return out;
  }
  auto first = s.trades.begin();
  if (q.startTime)
    first = std::lower_bound(s.trades.begin(), s.trades.end(), *q.startTime,
                             [](const Trade& t, int64_t time) { return t.time < time; });
  // Unlike AllOrders, this scan does not stop at the limit: it gathers every match, sorts by trade
  // id and only then keeps the first ones, so the limit applies to the lowest ids.
  for (auto it = first; it != s.trades.end(); ++it)
    if (wanted(*it)) out.push_back(*it);
  std::sort(out.begin(), out.end(), [](const Trade& a, const Trade& b) { return a.id < b.id; });
  return TakeLimit(std::move(out), true, limit);
}

// An account with canTrade off can still be read here and shows that flag, whereas placing an
// order with it is refused as an invalid key.
Result<AccountInfo> Engine::Account(std::string_view apiKey, int64_t nowMs) {
  AdvanceTo(nowMs);
  const AccountState* acct = s_->Acct(apiKey);
  if (!acct) return InvalidKey();
  AccountInfo info;
  info.makerRate = acct->cfg.makerRate;
  info.takerRate = acct->cfg.takerRate;
  info.payFeesInBnb = acct->cfg.payFeesInBnb;
  info.canTrade = acct->cfg.canTrade;
  info.uid = acct->cfg.uid;
  info.updateTime = acct->updateTime;
  info.balances = acct->balances;
  info.profit = acct->profit;
  return info;
}

// Returns the engine's own list, with all accounts' orders and the hidden ones, and leaves the
// clock alone. Placing an order can move the elements, so do not keep references to them across
// calls.
const std::vector<Order>& Engine::Orders() const {
  return s_->orders;
}

const std::vector<Trade>& Engine::Trades() const {
  return s_->trades;
}

}  // namespace sim
