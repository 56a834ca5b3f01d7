#include <algorithm>
#include <set>

#include "engine/internal.h"

namespace sim {

namespace {

constexpr int kDefaultHistoryLimit = 500;
constexpr int kMaxHistoryLimit = 1000;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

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
  std::vector<Order> out;
  for (const Order& o : s.orders)
    if (o.apiKey == apiKey && o.IsOpen() && Visible(o, s.now) &&
        (symbol.empty() || o.symbol == symbol))
      out.push_back(o);
  return out;
}

namespace {

std::optional<EngineError> CheckWindow(const HistoryQuery& q) {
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
  std::vector<Order> out;
  for (const Order& o : s.orders) {
    if (o.apiKey != q.apiKey || o.symbol != q.symbol || !Visible(o, s.now)) continue;
    if (q.orderId && o.orderId < *q.orderId) continue;
    if (q.startTime && o.time < *q.startTime) continue;
    if (q.endTime && o.time > *q.endTime) continue;
    out.push_back(o);
  }
  std::sort(out.begin(), out.end(),
            [](const Order& a, const Order& b) { return a.orderId < b.orderId; });
  return TakeLimit(std::move(out), q.orderId || q.startTime, ClampLimit(q.limit));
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
  for (const Order& ord : s.orders)
    if (ord.apiKey == q.apiKey && ord.symbol == q.symbol && !Visible(ord, s.now))
      hiddenOrders.insert(ord.orderId);
  std::vector<Trade> out;
  for (const Trade& t : s.trades) {
    if (t.apiKey != q.apiKey || t.symbol != q.symbol) continue;
    if (q.orderId && t.orderId != *q.orderId) continue;
    if (q.fromId && t.id < *q.fromId) continue;
    if (q.startTime && t.time < *q.startTime) continue;
    if (q.endTime && t.time > *q.endTime) continue;
    if (!hiddenOrders.contains(t.orderId)) out.push_back(t);
  }
  std::sort(out.begin(), out.end(), [](const Trade& a, const Trade& b) { return a.id < b.id; });
  return TakeLimit(std::move(out), byId || q.startTime.has_value(), ClampLimit(q.limit));
}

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

const std::vector<Order>& Engine::Orders() const {
  return s_->orders;
}

const std::vector<Trade>& Engine::Trades() const {
  return s_->trades;
}

}  // namespace sim
