#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "engine/internal.h"

namespace sim {
namespace {

constexpr int kDefaultHistoryLimit = 500;
constexpr int kMaxHistoryLimit = 1000;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

std::string D(Decimal d) {
  return d.ToString(8);
}

EngineError InvalidKey() {
  return Err(-2015, "Invalid API-key, IP, or permissions for action.", 401);
}

std::string Mandatory(const std::string& name) {
  return "Mandatory parameter '" + name + "' was not sent, was empty/null, or malformed.";
}

int ClampLimit(std::optional<int> limit) {
  if (!limit || *limit <= 0) return kDefaultHistoryLimit;
  return std::min(*limit, kMaxHistoryLimit);
}

bool Visible(const Order& o, int64_t now) {
  return o.visibleFromMs <= now;
}

}  // namespace

SymbolState* Engine::State::Sym(std::string_view name) {
  for (auto& sym : symbols)
    if (sym.cfg.symbol == name) return &sym;
  return nullptr;
}

const SymbolState* Engine::State::Sym(std::string_view name) const {
  for (const auto& sym : symbols)
    if (sym.cfg.symbol == name) return &sym;
  return nullptr;
}

AccountState* Engine::State::Acct(std::string_view key) {
  auto it = accounts.find(key);
  return it == accounts.end() ? nullptr : &it->second;
}

// ------------------------------------------------------------------ setup

static void OpenAccount(Engine::State& s, const AccountConfig& account) {
  AccountState state;
  state.cfg = account;
  for (const auto& [asset, free] : account.balances) state.balances[asset] = {free, Decimal()};
  state.updateTime = s.now;
  s.accounts[account.apiKey] = std::move(state);
}

Engine::Engine(EngineConfig config, int64_t startMs) : s_(std::make_unique<State>()) {
  if (config.symbols.empty()) throw std::invalid_argument("the market needs at least one symbol");
  if (config.path.kind == PathKind::kCsv) {
    std::string error;
    if (!ReadCsvCandles(config.path.csvFile, &s_->csvCandles, &error))
      throw std::invalid_argument(error);
    if (config.path.csvStartAt > s_->csvCandles.back().openTime)
      throw std::invalid_argument("path startAt lies after the last candle of " +
                                  config.path.csvFile);
    if (!config.path.symbol.empty()) {
      bool known = false;
      for (const auto& sym : config.symbols) known = known || sym.symbol == config.path.symbol;
      if (!known)
        throw std::invalid_argument("path symbol " + config.path.symbol + " is not in the market");
    }
  }
  s_->config = std::move(config);
  Reset(startMs);
}

Engine::~Engine() = default;

void Engine::Reset(int64_t nowMs) {
  EngineConfig config = std::move(s_->config);
  std::vector<CsvCandle> candles = std::move(s_->csvCandles);
  s_ = std::make_unique<State>();
  State& s = *s_;
  s.config = std::move(config);
  s.csvCandles = std::move(candles);
  s.now = nowMs;
  s.walkRng.seed(s.config.path.seed);
  s.idRng.seed(s.config.options.clientIdSeed);
  for (const auto& cfg : s.config.symbols) {
    SymbolState sym;
    sym.cfg = cfg;
    sym.bid = cfg.initialPrice;
    sym.history.push_back(PricePoint{nowMs, cfg.initialPrice, Decimal(), -1, false, false});
    s.symbols.push_back(std::move(sym));
  }
  for (const auto& acct : s.config.accounts) OpenAccount(s, acct);
  s.nextWalkMs =
      nowMs + std::max<int64_t>(
                  1, std::llround(static_cast<double>(s.config.path.tickMs) / s.config.path.speed));
  InitHistory(s, nowMs);
  InitPaths(s, nowMs);
}

void Engine::AddAccount(const AccountConfig& account) {
  // Kept in the config too, so a reset brings the account back as it started.
  auto& configured = s_->config.accounts;
  auto same = std::find_if(configured.begin(), configured.end(),
                           [&](const AccountConfig& a) { return a.apiKey == account.apiKey; });
  if (same != configured.end())
    *same = account;
  else
    configured.push_back(account);
  OpenAccount(*s_, account);
}

int64_t Engine::Now() const {
  return s_->now;
}

const std::vector<SymbolConfig>& Engine::Symbols() const {
  return s_->config.symbols;
}

const SymbolConfig* Engine::FindSymbol(std::string_view symbol) const {
  const SymbolState* sym = s_->Sym(symbol);
  return sym ? &sym->cfg : nullptr;
}

const std::vector<PricePoint>* Engine::History(std::string_view symbol) const {
  const SymbolState* sym = s_->Sym(symbol);
  return sym ? &sym->history : nullptr;
}

Result<BookTop> Engine::Top(std::string_view symbol, int64_t nowMs) {
  AdvanceTo(nowMs);
  SymbolState* sym = s_->Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  return BookTop{sym->bid, sym->Ask(), sym->history.back().price};
}

const AccountConfig* Engine::FindAccount(std::string_view apiKey) const {
  auto it = s_->accounts.find(apiKey);
  return it == s_->accounts.end() ? nullptr : &it->second.cfg;
}

std::vector<std::string> Engine::ApiKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, acct] : s_->accounts) keys.push_back(key);
  return keys;
}

std::pair<Decimal, Decimal> Engine::Balance(std::string_view apiKey, std::string_view asset) const {
  auto it = s_->accounts.find(apiKey);
  if (it == s_->accounts.end()) return {};
  auto b = it->second.balances.find(asset);
  return b == it->second.balances.end() ? std::pair<Decimal, Decimal>{} : b->second;
}

// ------------------------------------------------------------------ fills

namespace {

// Price of one BNB in `quote`, when the market has it.
std::optional<Decimal> BnbPriceIn(const Engine::State& s, const std::string& quote) {
  for (const auto& sym : s.symbols)
    if (sym.cfg.base == "BNB" && sym.cfg.quote == quote) return sym.history.back().price;
  return std::nullopt;
}

void BookProfit(AccountState& acct, const SymbolState& sym, Trade& trade,
                Decimal commissionQuoteValue) {
  auto& lots = acct.lots[sym.cfg.symbol];
  Profit& profit = acct.profit[sym.cfg.symbol];
  Decimal remaining = trade.qty;
  Decimal gross;
  bool buying = trade.side == Side::kBuy;
  // Close opposite lots first, oldest first.
  while (!remaining.IsZero() && !lots.empty() &&
         (buying ? lots.front().qty.IsNegative() : !lots.front().qty.IsNegative())) {
    Lot& lot = lots.front();
    Decimal lotQty = lot.qty.IsNegative() ? -lot.qty : lot.qty;
    Decimal matched = std::min(lotQty, remaining);
    Decimal diff = buying ? lot.price - trade.price : trade.price - lot.price;
    gross += diff.Mul(matched);
    remaining -= matched;
    if (matched == lotQty)
      lots.pop_front();
    else
      lot.qty = lot.qty.IsNegative() ? lot.qty + matched : lot.qty - matched;
  }
  if (!remaining.IsZero()) lots.push_back(Lot{buying ? remaining : -remaining, trade.price});
  profit.realisedGross += gross;
  profit.commissions += commissionQuoteValue;
  profit.realised = profit.realisedGross - profit.commissions;
  profit.openQty += buying ? trade.qty : -trade.qty;
  trade.realisedPnl = gross - commissionQuoteValue;
}

}  // namespace

// Trades `qty` of order `index` at `price`; moves balances, records the trade,
// the ledger entry and the tape print.
static void ApplyFill(Engine::State& s, SymbolState& sym, size_t index, Decimal qty, Decimal price,
                      bool isMaker, int64_t t, std::vector<Fill>* fills) {
  Order& o = s.orders[index];
  AccountState& acct = *s.Acct(o.apiKey);
  const SymbolConfig& c = sym.cfg;
  auto& base = acct.balances[c.base];
  auto& quote = acct.balances[c.quote];
  Decimal quoteQty = price.Mul(qty);
  Decimal remainingBefore = o.origQty - o.executedQty;
  bool last = qty == remainingBefore;

  // Commission on the received asset, or in BNB with the discount.
  Decimal rate = isMaker ? acct.cfg.makerRate : acct.cfg.takerRate;
  bool buy = o.side == Side::kBuy;
  Decimal received = buy ? qty : quoteQty;
  Decimal commission = received.Mul(rate);
  std::string commissionAsset = buy ? c.base : c.quote;
  Decimal commissionQuoteValue = buy ? commission.Mul(price) : commission;
  if (acct.cfg.payFeesInBnb && !commission.IsZero()) {
    std::optional<Decimal> bnbPrice =
        c.base == "BNB" ? std::optional<Decimal>(price) : BnbPriceIn(s, c.quote);
    if (bnbPrice && !bnbPrice->IsZero()) {
      Decimal discounted =
          quoteQty.Mul(rate).Mul(Decimal::FromInt(1) - s.config.options.bnbDiscount);
      Decimal inBnb = discounted.Div(*bnbPrice);
      auto& bnb = acct.balances["BNB"];
      if (!inBnb.IsZero() && bnb.first >= inBnb) {
        commission = inBnb;
        commissionAsset = "BNB";
        commissionQuoteValue = inBnb.Mul(*bnbPrice);
      }
    }
  }

  if (buy) {
    if (o.type == OrderType::kMarket) {
      quote.first -= quoteQty;
    } else {
      Decimal release = last ? o.locked : o.price.Mul(qty);
      o.locked -= release;
      quote.second -= release;
      quote.first += release - quoteQty;  // price improvement comes back
    }
    base.first += qty;
  } else {
    if (o.type == OrderType::kMarket) {
      base.first -= qty;
    } else {
      o.locked -= qty;
      base.second -= qty;
    }
    quote.first += quoteQty;
  }
  acct.balances[commissionAsset].first -= commission;
  acct.updateTime = t;

  o.executedQty += qty;
  o.cummulativeQuoteQty += quoteQty;
  o.status = last ? OrderStatus::kFilled : OrderStatus::kPartiallyFilled;
  o.updateTime = t;

  Trade trade;
  trade.apiKey = o.apiKey;
  trade.symbol = c.symbol;
  trade.id = sym.nextTradeId++;
  trade.orderId = o.orderId;
  trade.clientOrderId = o.clientOrderId;
  trade.side = o.side;
  trade.price = price;
  trade.qty = qty;
  trade.quoteQty = quoteQty;
  trade.commission = commission;
  trade.commissionAsset = commissionAsset;
  trade.time = t;
  trade.isBuyer = buy;
  trade.isMaker = isMaker;
  BookProfit(acct, sym, trade, commissionQuoteValue);
  s.trades.push_back(trade);
  s.ledger.push_back(LedgerEntry{static_cast<int64_t>(s.ledger.size()) + 1, trade});
  // A maker buy was hit by a taker seller, a taker buy lifted the ask.
  sym.history.push_back(PricePoint{t, price, qty, trade.id, true, buy != isMaker});
  ++s.updateId;

  if (last && o.locked != Decimal()) {
    // Leftover reservation from rounding goes back to free.
    auto& held = buy ? quote : base;
    held.second -= o.locked;
    held.first += o.locked;
    o.locked = Decimal();
  }
  if (fills)
    fills->push_back(Fill{price, qty, quoteQty, commission, commissionAsset, trade.id, isMaker, t});
  if (!o.IsOpen()) std::erase(sym.open, index);
}

// Returns an order's remaining reservation to free and closes it.
static void CloseOrder(Engine::State& s, SymbolState& sym, size_t index, OrderStatus status,
                       int64_t t) {
  Order& o = s.orders[index];
  AccountState& acct = *s.Acct(o.apiKey);
  auto& held = acct.balances[o.side == Side::kBuy ? sym.cfg.quote : sym.cfg.base];
  held.second -= o.locked;
  held.first += o.locked;
  o.locked = Decimal();
  o.status = status;
  o.updateTime = t;
  acct.updateTime = t;
  std::erase(sym.open, index);
  ++s.updateId;
}

// Fills every resting order the latest path price has reached, as maker at
// the order's own price.
static void FillCrossed(Engine::State& s, SymbolState& sym, int64_t t) {
  std::vector<size_t> crossed;
  for (size_t index : sym.open) {
    const Order& o = s.orders[index];
    if ((o.side == Side::kBuy && o.price >= sym.bid) ||
        (o.side == Side::kSell && o.price <= sym.bid))
      crossed.push_back(index);
  }
  for (size_t index : crossed) {
    const Order& o = s.orders[index];
    ApplyFill(s, sym, index, o.origQty - o.executedQty, o.price, true, t, nullptr);
  }
}

static void MovePrice(Engine::State& s, SymbolState& sym, Decimal price, Decimal qty, int64_t t) {
  bool up = price > sym.bid;
  sym.bid = price;
  int64_t id = -1;
  if (!qty.IsZero()) id = sym.nextTradeId++;
  sym.history.push_back(PricePoint{t, price, qty, id, false, up});
  ++s.updateId;
  FillCrossed(s, sym, t);
}

void Engine::AdvanceTo(int64_t nowMs) {
  State& s = *s_;
  int64_t target = std::max(nowMs, s.now);
  const PathConfig& path = s.config.path;
  // Frozen, only the admin's own moves (SetPrice, scripts) still play.
  const bool walking = path.kind == PathKind::kRandom && !s.frozen;
  const bool replaying = !s.frozen;
  int64_t interval =
      std::max<int64_t>(1, std::llround(static_cast<double>(path.tickMs) / path.speed));
  if (walking && s.nextWalkMs <= target) {
    int64_t steps = (target - s.nextWalkMs) / interval + 1;
    if (steps > path.maxStepsPerAdvance)
      s.nextWalkMs += (steps - path.maxStepsPerAdvance) * interval;
  }
  for (;;) {
    // The earliest pending event up to the target.
    int64_t t = INT64_MAX;
    if (walking) t = std::min(t, s.nextWalkMs);
    for (const auto& sym : s.symbols) {
      if (replaying && sym.csvNext < sym.csv.size()) t = std::min(t, sym.csv[sym.csvNext].time);
      if (!sym.script.empty()) t = std::min(t, sym.script.front().first);
    }
    if (t > target) break;
    s.now = std::max(s.now, t);
    for (auto& sym : s.symbols) {
      while (!sym.script.empty() && sym.script.front().first <= t) {
        Decimal price = sym.script.front().second;
        sym.script.pop_front();
        MovePrice(s, sym, price, Decimal(), s.now);
      }
      while (replaying && sym.csvNext < sym.csv.size() && sym.csv[sym.csvNext].time <= t) {
        const CsvPoint& p = sym.csv[sym.csvNext++];
        MovePrice(s, sym, p.price, p.qty, s.now);
      }
    }
    if (walking && s.nextWalkMs <= t) {
      for (auto& sym : s.symbols) {
        std::normal_distribution<double> step(0.0, 1.0);
        std::uniform_real_distribution<double> volume(0.0, 2.0);
        double z = step(s.walkRng);
        double v = volume(s.walkRng);
        double next = sym.bid.ToDouble() * std::exp(path.volatility * z);
        next = std::clamp(next, sym.cfg.tickSize.ToDouble(), 1e10);  // keeps wild settings in range
        Decimal price = RoundToTick(Decimal::FromDouble(next), sym.cfg.tickSize);
        if (!sym.cfg.minPrice.IsZero()) price = std::max(price, sym.cfg.minPrice);
        if (!sym.cfg.maxPrice.IsZero()) price = std::min(price, sym.cfg.maxPrice);
        Decimal qty = Decimal::FromDouble(path.stepVolume * v).FloorTo(sym.cfg.stepSize);
        MovePrice(s, sym, price, qty, s.now);
      }
      s.nextWalkMs += interval;
    }
  }
  s.now = target;
}

// ------------------------------------------------------------------ placing

namespace {

struct Plan {
  SymbolState* sym = nullptr;
  AccountState* acct = nullptr;
  Decimal qty;
  Decimal reserve;  // LIMIT: locked; MARKET: free needed
  bool crosses = false;
  Decimal execPrice;
};

}  // namespace

// Checks that do not depend on balances or open orders' ids: the account,
// the symbol, parameters, precision and filters.
static std::optional<EngineError> CheckStatic(Engine::State& s, const NewOrderRequest& r,
                                              Plan* plan) {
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
    if (price.IsZero() || (!c.minPrice.IsZero() && price < c.minPrice) ||
        (!c.maxPrice.IsZero() && price > c.maxPrice) || !price.IsMultipleOf(c.tickSize))
      return Err(-1013, "Filter failure: PRICE_FILTER");
    refPrice = price;
    plan->crosses = buy ? ask <= price : bid >= price;
    plan->execPrice = buy ? ask : bid;
  } else {
    plan->crosses = true;
    plan->execPrice = buy ? ask : bid;
    refPrice = plan->execPrice;
    plan->qty = r.quantity
                    ? *r.quantity
                    : r.quoteOrderQty->Div(refPrice, Decimal::Round::kDown).FloorTo(c.stepSize);
  }
  if (plan->qty.IsZero() || plan->qty < c.minQty || (!c.maxQty.IsZero() && plan->qty > c.maxQty) ||
      !plan->qty.IsMultipleOf(c.stepSize))
    return Err(-1013, "Filter failure: LOT_SIZE");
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
  if (limitLike && c.maxNumOrders > 0) {
    int open = 0;
    for (size_t index : sym.open)
      if (s.orders[index].apiKey == r.apiKey) ++open;
    if (open >= c.maxNumOrders) return Err(-1013, "Filter failure: MAX_NUM_ORDERS");
  }
  if (limitLike)
    plan->reserve = buy ? r.price->Mul(plan->qty, Decimal::Round::kUp) : plan->qty;
  else
    plan->reserve = buy ? plan->execPrice.Mul(plan->qty, Decimal::Round::kUp) : plan->qty;
  return std::nullopt;
}

// Engine checks after the static ones: duplicate id, LIMIT_MAKER, balance.
static std::optional<EngineError> CheckEngine(Engine::State& s, const NewOrderRequest& r,
                                              const Plan& plan) {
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
  Decimal free = it == plan.acct->balances.end() ? Decimal() : it->second.first;
  if (free < plan.reserve) return Err(-2010, msg::kInsufficientBalance);
  return std::nullopt;
}

static std::string NewClientId(Engine::State& s) {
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

  AccountState& acct = *plan.acct;
  if (r.type != OrderType::kMarket) {
    auto& held = acct.balances[r.side == Side::kBuy ? sym.cfg.quote : sym.cfg.base];
    held.first -= plan.reserve;
    held.second += plan.reserve;
    o.locked = plan.reserve;
  }
  acct.updateTime = t;
  size_t index = s.orders.size();
  s.orders.push_back(o);
  sym.byOrderId.push_back(index);
  ++s.updateId;

  OrderReport report;
  report.respType = r.respType
                        ? *r.respType
                        : (r.type == OrderType::kLimitMaker ? RespType::kAck : RespType::kFull);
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
  report.order = s.orders[index];
  return report;
}

// ------------------------------------------------------------------ finding and cancelling

namespace {

enum class Lookup { kQuery, kCancel };

}  // namespace

// Finds an account's order by id and/or client id. Query misses are -2013,
// cancel misses -2011; an id pair that does not belong together is -2039.
static Result<size_t> FindOrder(Engine::State& s, const std::string& apiKey,
                                const std::string& symbol, std::optional<int64_t> orderId,
                                const std::optional<std::string>& clientId, Lookup mode) {
  EngineError missing =
      mode == Lookup::kQuery ? Err(-2013, msg::kNoSuchOrder) : Err(-2011, msg::kUnknownOrder);
  if (!orderId && !clientId)
    return Err(-1102,
               "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  bool includeHidden = mode == Lookup::kCancel;
  auto matchesClient = [&](const Order& o) {
    return o.clientOrderId == *clientId ||
           (s.config.options.findByOriginalClientId && o.origClientOrderId == *clientId);
  };
  if (orderId) {
    const SymbolState* sym = s.Sym(symbol);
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
    if ((*r.cancelRestrictions == "ONLY_NEW") != isNew) return Err(-2011, msg::kCancelRestrictions);
  }
  CancelReport report;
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

  auto data = [](const char* cancelResult, const char* newResult, Json cancelResponse,
                 Json newResponse) {
    Json d;
    d["cancelResult"] = cancelResult;
    d["newOrderResult"] = newResult;
    d["cancelResponse"] = std::move(cancelResponse);
    d["newOrderResponse"] = std::move(newResponse);
    return d;
  };
  auto failure = [](int http, int code, const char* text, Json d) {
    EngineError e = Err(code, text, http);
    e.data = std::move(d);
    return e;
  };
  auto placeNew = [&]() -> Result<OrderReport> {
    if (!sym->cfg.cancelReplaceAllowed)
      return Err(-2010, "Order cancel-replace is not supported for this symbol.");
    return PlaceOrder(r.newOrder, nowMs);
  };

  auto cancelled = CancelOrder(r.cancel, nowMs);
  if (!cancelled) {
    Json cancelError = cancelled.error().Body();
    if (r.stopOnFailure)
      return failure(400, -2022, msg::kCancelReplaceFailed,
                     data("FAILURE", "NOT_ATTEMPTED", cancelError, nullptr));
    auto placed = placeNew();
    if (!placed)
      return failure(400, -2022, msg::kCancelReplaceFailed,
                     data("FAILURE", "FAILURE", cancelError, placed.error().Body()));
    return failure(409, -2021, msg::kCancelReplacePartly,
                   data("FAILURE", "SUCCESS", cancelError, NewOrderJson(*placed)));
  }
  auto placed = placeNew();
  if (!placed)
    return failure(409, -2021, msg::kCancelReplacePartly,
                   data("SUCCESS", "FAILURE", CancelJson(*cancelled), placed.error().Body()));
  CancelReplaceReport report;
  report.body = data("SUCCESS", "SUCCESS", CancelJson(*cancelled), NewOrderJson(*placed));
  return report;
}

// ------------------------------------------------------------------ queries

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

// ------------------------------------------------------------------ JSON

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
  if (!o.expiryReason.empty()) j["expiryReason"] = o.expiryReason;
  return j;
}

Json Engine::NewOrderJson(const OrderReport& r) {
  const Order& o = r.order;
  Json j;
  j["symbol"] = o.symbol;
  j["orderId"] = o.orderId;
  j["orderListId"] = -1;
  j["clientOrderId"] = o.clientOrderId;
  j["transactTime"] = o.time;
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

Result<Json> Engine::AccountJson(std::string_view apiKey, bool omitZeroBalances, int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  AccountState* acct = s.Acct(apiKey);
  if (!acct) return InvalidKey();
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
  for (const auto& sym : s.symbols) {
    all[sym.cfg.base];
    all[sym.cfg.quote];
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
  j["uid"] = acct->cfg.uid;
  return j;
}

Result<Json> Engine::TradeFeeJson(std::string_view apiKey, std::optional<std::string> symbol,
                                  int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  AccountState* acct = s.Acct(apiKey);
  if (!acct) return InvalidKey();
  if (symbol && !s.Sym(*symbol)) return Err(-1121, msg::kInvalidSymbol);
  Json out = Json::array();
  for (const auto& sym : s.symbols) {
    if (symbol && sym.cfg.symbol != *symbol) continue;
    Json one;
    one["symbol"] = sym.cfg.symbol;
    one["makerCommission"] = acct->cfg.makerRate.ToPlainString();
    one["takerCommission"] = acct->cfg.takerRate.ToPlainString();
    out.push_back(std::move(one));
  }
  return out;
}

// ------------------------------------------------------------------ ledger

const std::vector<LedgerEntry>& Engine::Ledger() const {
  return s_->ledger;
}

Profit Engine::ProfitOf(std::string_view apiKey, std::string_view symbol) const {
  auto it = s_->accounts.find(apiKey);
  if (it == s_->accounts.end()) return {};
  auto p = it->second.profit.find(symbol);
  return p == it->second.profit.end() ? Profit{} : p->second;
}

// ------------------------------------------------------------------ admin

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
  for (const auto& [offset, price] : offsetsAndPrices) {
    if (offset < previous) return Err(-1100, "Script offsets must be ascending and not negative.");
    if (price.IsZero() || price.IsNegative() || !price.IsMultipleOf(sym->cfg.tickSize))
      return Err(-1013, "Filter failure: PRICE_FILTER");
    previous = offset;
  }
  // A new script replaces what is left of the old one.
  sym->script.clear();
  for (const auto& [offset, price] : offsetsAndPrices)
    sym->script.emplace_back(s.now + offset, price);
  AdvanceTo(s.now);
  return std::nullopt;
}

static Result<size_t> FindOpenByClientId(Engine::State& s, const std::string& clientOrderId,
                                         const std::string& apiKey, const std::string& symbol) {
  for (size_t i = s.orders.size(); i-- > 0;) {
    const Order& o = s.orders[i];
    if (!o.IsOpen() || o.clientOrderId != clientOrderId) continue;
    if (!apiKey.empty() && o.apiKey != apiKey) continue;
    if (!symbol.empty() && o.symbol != symbol) continue;
    return i;
  }
  return Err(-2013, msg::kNoSuchOrder);
}

Result<Order> Engine::FillOrder(const std::string& clientOrderId, std::optional<Decimal> qty,
                                const std::string& apiKey, const std::string& symbol,
                                int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  auto found = FindOpenByClientId(s, clientOrderId, apiKey, symbol);
  if (!found) return found.error();
  Order& o = s.orders[*found];
  SymbolState& sym = *s.Sym(o.symbol);
  Decimal remaining = o.origQty - o.executedQty;
  Decimal amount = qty ? *qty : remaining;
  if (amount.IsZero() || amount.IsNegative() || amount > remaining ||
      !amount.IsMultipleOf(sym.cfg.stepSize))
    return Err(-1013, "Filter failure: LOT_SIZE");
  ApplyFill(s, sym, *found, amount, o.price, true, s.now, nullptr);
  return s.orders[*found];
}

Result<Order> Engine::CancelOrderExternally(const std::string& clientOrderId,
                                            const std::string& apiKey, const std::string& symbol,
                                            int64_t nowMs) {
  AdvanceTo(nowMs);
  State& s = *s_;
  auto found = FindOpenByClientId(s, clientOrderId, apiKey, symbol);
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
  for (const auto& rate : {makerRate, takerRate})
    if (rate && (rate->IsNegative() || *rate > Decimal::FromInt(1)))
      return Err(-1100, "Fee rates must be between 0 and 1.");
  if (payFeesInBnb) acct->cfg.payFeesInBnb = *payFeesInBnb;
  if (makerRate) acct->cfg.makerRate = *makerRate;
  if (takerRate) acct->cfg.takerRate = *takerRate;
  return std::nullopt;
}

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
