/*
 * Settles trades and closes orders, and moves the market price that makes resting orders trade.
 * MovePrice sets the bid, prints it on the tape, then hands the open orders it reached to
 * ApplyFill. There the fee is worked out first, from the balances as they stood before the fill;
 * then money moves, the order advances, and the profit is booked before the trade is copied into
 * the records. ApplyFill and CloseOrder both edit sym.open, so neither may be called while
 * iterating over it.
 */
#include <algorithm>

#include "engine/internal.h"

namespace sim {
namespace {

// Price of one BNB in `quote`, when the market has it.
std::optional<Decimal> BnbPriceIn(const Engine::State& s, const std::string& quote) {
  // Uses the newest tape point, so a listed symbol's history must not be empty.
  for (const auto& sym : s.symbols)
    if (sym.cfg.base == "BNB" && sym.cfg.quote == quote) return sym.history.back().price;
  return std::nullopt;
}

struct Commission {
  Decimal amount;
  std::string asset;
  Decimal quoteValue;  // what the profit books as its cost
};

// The fee of one fill: `rate` of the received asset, or, for an account that
// pays in BNB and holds enough free BNB, the discounted quote value in BNB.
Commission ChargeFor(const Engine::State& s, AccountState& acct, const SymbolConfig& c, bool buy,
                     bool isMaker, Decimal qty, Decimal price) {
  const Decimal rate = isMaker ? acct.cfg.makerRate : acct.cfg.takerRate;
  const Decimal quoteQty = price.Mul(qty);
  Commission fee;
  // Buying 2 at 100 with a rate of 0.001 costs 0.002 of the base, worth 0.2 quote; selling the
  // same costs 0.2 quote directly.
  fee.amount = (buy ? qty : quoteQty).Mul(rate);
  fee.asset = buy ? c.base : c.quote;
  fee.quoteValue = buy ? fee.amount.Mul(price) : fee.amount;
  if (!acct.cfg.payFeesInBnb || fee.amount.IsZero()) return fee;
  // When BNB itself is traded, the fill's own price values the fee, not the last tape price.
  std::optional<Decimal> bnbPrice =
      c.base == "BNB" ? std::optional<Decimal>(price) : BnbPriceIn(s, c.quote);
  if (!bnbPrice || bnbPrice->IsZero()) return fee;
  // Continuing with a fee of 0.2 quote, a discount of 0.25 leaves 0.15, which at a BNB price of
  // 300 is 0.0005 BNB.
  Decimal discounted = quoteQty.Mul(rate).Mul(Decimal::FromInt(1) - s.config.options.bnbDiscount);
  Decimal inBnb = discounted.Div(*bnbPrice);
  // [] adds a zero BNB balance that the account lists from then on.
  const Decimal bnbFree = acct.balances["BNB"].first;
  // BNB bought by this very fill does not count, as the balances have not moved yet. Too little
  // BNB, or a fee that rounds to zero, falls back to the received asset.
  if (!inBnb.IsZero() && bnbFree >= inBnb) {
    fee.amount = inBnb;
    fee.asset = "BNB";
    fee.quoteValue = inBnb.Mul(*bnbPrice);
  }
  return fee;
}

// Lots in the queue share one sign, because a fill opens a lot only after using up the opposite
// ones. With long lots of 1 at 100 and 2 at 110, selling 2 at 120 books 20 + 10 = 30 gross and
// leaves 1 at 110.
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
  // What found no opposite lot opens a new one, so selling more than the long lots hold starts a
  // short lot.
  if (!remaining.IsZero()) lots.push_back(Lot{buying ? remaining : -remaining, trade.price});
  profit.realisedGross += gross;
  profit.commissions += commissionQuoteValue;
  profit.realised = profit.realisedGross - profit.commissions;
  profit.openQty += buying ? trade.qty : -trade.qty;
  // Net of the fee, so a fill that only opens a lot shows its commission as a loss.
  trade.realisedPnl = gross - commissionQuoteValue;
}

}  // namespace

void ApplyFill(Engine::State& s, SymbolState& sym, size_t index, Decimal qty, Decimal price,
               bool isMaker, int64_t t, std::vector<Fill>* fills) {
  Order& o = s.orders[index];
  AccountState& acct = *s.Acct(o.apiKey);
  const SymbolConfig& c = sym.cfg;
  // References into a std::map survive insertions, so these stay valid when ChargeFor adds a BNB
  // entry.
  auto& base = acct.balances[c.base];
  auto& quote = acct.balances[c.quote];
  Decimal quoteQty = price.Mul(qty);
  Decimal remainingBefore = o.origQty - o.executedQty;
  bool last = qty == remainingBefore;

  bool buy = o.side == Side::kBuy;
  const Commission fee = ChargeFor(s, acct, c, buy, isMaker, qty, price);
  const Decimal& commission = fee.amount;
  const std::string& commissionAsset = fee.asset;

  if (buy) {
    if (o.type == OrderType::kMarket) {
      quote.first -= quoteQty;
    } else {
      // The last fill releases whatever is still locked, so rounding in earlier parts leaves
      // nothing behind. For a buy of 2 at 100 with 200 locked, filling 1 at 99 releases 100 and
      // returns 1 to free.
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
  // Account trades and market prints draw from the same id sequence of the symbol.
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
  // Sets trade.realisedPnl, so it must run before the trade is copied into trades and the ledger.
  BookProfit(acct, sym, trade, fee.quoteValue);
  s.trades.push_back(trade);
  s.ledger.push_back(LedgerEntry{static_cast<int64_t>(s.ledger.size()) + 1, trade});
  // A maker buy was hit by a taker seller, a taker buy lifted the ask.
  sym.history.push_back(PricePoint{t, price, qty, trade.id, true, buy != isMaker});
  ++sym.updateId;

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

void CloseOrder(Engine::State& s, SymbolState& sym, size_t index, OrderStatus status, int64_t t) {
  Order& o = s.orders[index];
  AccountState& acct = *s.Acct(o.apiKey);
  // A buy reserves the quote asset, a sell the base.
  auto& held = acct.balances[o.side == Side::kBuy ? sym.cfg.quote : sym.cfg.base];
  held.second -= o.locked;
  held.first += o.locked;
  o.locked = Decimal();
  o.status = status;
  o.updateTime = t;
  acct.updateTime = t;
  // Only the book forgets the order; it stays in s.orders, whose indices must remain stable.
  std::erase(sym.open, index);
  ++sym.updateId;
}

namespace {

// Fills every resting order the latest path price has reached (or, under
// fillThrough, passed), as maker at the order's own price.
void FillCrossed(Engine::State& s, SymbolState& sym, int64_t t) {
  const bool through = s.config.options.fillThrough;
  // Collected first, because ApplyFill erases filled orders from sym.open.
  std::vector<size_t> crossed;
  for (size_t index : sym.open) {
    const Order& o = s.orders[index];
    // Both sides are compared with the bid. At a bid of 100, a buy at 100 fills normally, but
    // under fillThrough it waits until the bid drops below 100.
    const bool buyFills = through ? o.price > sym.bid : o.price >= sym.bid;
    const bool sellFills = through ? o.price < sym.bid : o.price <= sym.bid;
    if ((o.side == Side::kBuy && buyFills) || (o.side == Side::kSell && sellFills))
      crossed.push_back(index);
  }
  for (size_t index : crossed) {
    const Order& o = s.orders[index];
    ApplyFill(s, sym, index, o.origQty - o.executedQty, o.price, true, t, nullptr);
  }
}

}  // namespace

void MovePrice(Engine::State& s, SymbolState& sym, Decimal price, Decimal qty, int64_t t) {
  // Must be taken before the bid is overwritten; an unchanged price counts as not up.
  bool up = price > sym.bid;
  sym.bid = price;
  int64_t id = -1;
  if (!qty.IsZero()) id = sym.nextTradeId++;
  sym.history.push_back(PricePoint{t, price, qty, id, false, up});
  ++sym.updateId;
  // The observer sees the market print before the fills it causes. Its reference points into
  // history, which those fills may reallocate, so it must not be kept.
  if (s.tapeObserver) s.tapeObserver(sym.cfg.symbol, sym.history.back());
  FillCrossed(s, sym, t);
  TrimTape(s, sym);
}

}  // namespace sim
