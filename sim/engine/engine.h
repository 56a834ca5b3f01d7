// exchange-sim's engine: market, price path, accounts, matching, histories and
// ledger. No sockets, threads or wall-clock reads: every call is given the
// exchange time (`nowMs`), so the same engine runs behind the HTTP server or
// in-process on a virtual clock. Not thread-safe; the caller serialises calls.
//
// Conventions
// - Time only moves forward: a call with a `nowMs` older than the latest seen
//   is treated as happening at the latest time.
// - Accounts are keyed by API key. The engine stores each account's secret and
//   RSA public key (PEM) for the REST layer to check signatures with; it never
//   checks signatures itself, and AccountInfo never carries them. Where a
//   call takes `apiKey` it means the account's id: a REST layer that maps
//   several keys to one account passes that account's key.
// - Parameter syntax (-1100, -1102, -1104, ...) is the REST layer's job; the
//   engine checks precision (-1111) through `ParseDecimalParam`, filters
//   (-1013), symbols (-1121), intervals (-1120), history windows (-1127/-1128)
//   and everything the matching engine rejects (-2010, -2011, -2013, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/config.h"
#include "engine/decimal.h"
#include "engine/error.h"
#include "engine/ledger.h"
#include "engine/market_data.h"
#include "engine/orders.h"

namespace sim {

// Matching model: the path price is the bid (and the last trade price);
// ask = bid + spreadTicks ticks. A BUY at or above the ask (a SELL at or below
// the bid) takes at once, in full, at the ask (bid): the synthetic book is
// deep. A resting BUY fills in full, as maker at its own price, when a new
// path price is at or below it; a resting SELL when one is at or above it.
// Accounts' orders trade with the market, never with each other, so
// self-trade prevention never triggers (the mode is only echoed).
// Commission = received amount × maker/taker rate, rounded half up to 8
// digits; in BNB it is the quote value × rate × (1 − bnbDiscount) ÷ the BNB
// price in the quote asset (a BNB<quote> symbol must exist), charged only
// when free BNB covers it, else in the received asset at full rate.
// Client order ids are unique among an account's open orders per symbol.
struct PathView {
  std::span<const CsvPoint> points;
  bool complete = false;
};

class Engine {
 public:
  // Throws std::invalid_argument with a clear message when the config cannot
  // be used (no symbols, an unreadable or malformed CSV path).
  Engine(EngineConfig config, int64_t startMs);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Moves the price path (and scripted moves) up to nowMs, filling resting
  // orders the path crosses. Every call that takes nowMs does this first.
  void AdvanceTo(int64_t nowMs);
  int64_t Now() const;  // the latest time seen
  // When the price will next move on its own (a replayed candle point, a
  // scripted move, a walk step); nothing when it never will. Until then the
  // market stands still, which lets a virtual-time driver skip ahead.
  std::optional<int64_t> NextPathEventMs() const;
  // The replayed path's points still to play, in time order, for a driver
  // that looks ahead: those laid out so far, at least through throughMs
  // (`complete` when they are all the rest). Nothing when other moves may
  // come first (a scripted move pending, the random walk, a frozen market).
  // The view lasts until the next call into the engine.
  std::optional<PathView> PathAhead(std::string_view symbol, int64_t throughMs = INT64_MIN);

  // --- market (every call with nowMs catches up first; unknown symbol → -1121)
  const std::vector<SymbolConfig>& Symbols() const;
  const SymbolConfig* FindSymbol(std::string_view symbol) const;
  Result<BookTop> Top(std::string_view symbol, int64_t nowMs);
  // The tape's kept part (all of it since the start unless
  // EngineOptions::tapeKeepMs), ascending (nullptr for an unknown symbol).
  const std::vector<PricePoint>* History(std::string_view symbol) const;
  // Points ever printed on the tape, the dropped ones too.
  int64_t TapePoints(std::string_view symbol) const;
  // Called with every price the path, a script or the admin prints (not the
  // accounts' own trades), before the resting orders it crosses fill: a
  // record of the whole run that outlives the kept tape.
  void ObserveTape(std::function<void(std::string_view symbol, const PricePoint&)> observer);
  // The book's update id as depth reports it, without catching up; it only
  // grows, across resets too.
  std::optional<int64_t> UpdateId(std::string_view symbol) const;
  // Counts resets: the tape and trade ids start again after one.
  int64_t Generation() const;

  // The book: `limit` levels a side (<= 0: 100, at most 5000), one tick apart,
  // each the configured depth quantity plus resting orders at that price.
  Result<Book> Depth(std::string_view symbol, int limit, int64_t nowMs);
  // The 24 hours up to now.
  Result<Ticker24h> Ticker(std::string_view symbol, int64_t nowMs);
  // Candles of `interval` (-1120 when not one of IsValidInterval's), at most
  // `limit` (default 500, at most 1000): the first ones from startTime when
  // given, else the last ones up to endTime or now; none before the first price.
  // Before the start they come from the path's history (PathConfig::historyDays).
  Result<std::vector<Candle>> Klines(std::string_view symbol, std::string_view interval,
                                     std::optional<int64_t> startTime,
                                     std::optional<int64_t> endTime, std::optional<int> limit,
                                     int64_t nowMs);
  // Over the symbol's avgPriceMins (5 when the filter is off); the last price
  // when nothing traded in that time.
  Result<PriceAverage> AvgPrice(std::string_view symbol, int64_t nowMs);

  // --- accounts
  const AccountConfig* FindAccount(std::string_view apiKey) const;  // key, secret, RSA key, rates
  std::vector<std::string> ApiKeys() const;
  // Free and locked balance of one asset (zero when never held).
  std::pair<Decimal, Decimal> Balance(std::string_view apiKey, std::string_view asset) const;
  // The account after catching up to nowMs; unknown key → -2015 (401).
  Result<AccountInfo> Account(std::string_view apiKey, int64_t nowMs);

  // --- trading
  // Checks the order (account -2015; symbol -1121; a closed market, a
  // duplicate open client id, a LIMIT_MAKER that would take or too little
  // free balance -2010; missing parameters -1102; precision -1111; filters
  // -1013), reserves its funds and matches it. The report holds the order
  // after matching and this request's fills; IOC and FOK leftovers expire.
  Result<OrderReport> PlaceOrder(const NewOrderRequest& request, int64_t nowMs);
  // Runs the checks of PlaceOrder without placing (POST /api/v3/order/test).
  std::optional<EngineError> TestOrder(const NewOrderRequest& request, int64_t nowMs);
  // Cancels an open order found by id and/or client id (hidden ones too) and
  // frees its reservation; it then carries the cancel's own client id.
  // Unknown or closed → -2011; ids that do not belong together → -2039;
  // cancelRestrictions not met → -2011 (an unknown one → -1145).
  Result<CancelReport> CancelOrder(const CancelRequest& request, int64_t nowMs);
  // DELETE /api/v3/openOrders: every open order of the symbol; none → -2011.
  Result<std::vector<CancelReport>> CancelOpenOrders(const std::string& apiKey,
                                                     const std::string& symbol, int64_t nowMs);
  // Cancels, then places the new order unless the cancel failed under
  // STOP_ON_FAILURE. Fails before the cancel only when the symbols differ or
  // are unknown (-1121) or the new order fails its parameter checks or filters.
  Result<CancelReplaceReport> CancelReplace(const CancelReplaceRequest& request, int64_t nowMs);

  // --- queries (orders hidden by `visibleFromMs` are left out)
  // GET /api/v3/order: neither id → -1102 (REST usually checks first);
  // both but not matching → -2039; not found → -2013.
  Result<Order> QueryOrder(const std::string& apiKey, const std::string& symbol,
                           std::optional<int64_t> orderId,
                           const std::optional<std::string>& origClientOrderId, int64_t nowMs);
  // Symbol empty → all symbols. Ascending by orderId.
  Result<std::vector<Order>> OpenOrders(const std::string& apiKey, const std::string& symbol,
                                        int64_t nowMs);
  Result<std::vector<Order>> AllOrders(const HistoryQuery& query, int64_t nowMs);
  Result<std::vector<Trade>> MyTrades(const HistoryQuery& query, int64_t nowMs);

  // --- the books, as they stand (no catching up, hidden orders included)
  const std::vector<Order>& Orders() const;  // every order, in placement order
  const std::vector<Trade>& Trades() const;  // every account trade, in time order
  const std::vector<LedgerEntry>& Ledger() const;
  Profit ProfitOf(std::string_view apiKey, std::string_view symbol) const;

  // --- admin (test control); errors use the same EngineError shape
  // Sets the bid; the path continues from there. Resting orders it crosses fill.
  Result<BookTop> SetPrice(const std::string& symbol, Decimal price, int64_t nowMs);
  // Queues price moves at nowMs + offsetMs (offsets ascending, >= 0).
  std::optional<EngineError> ScriptPrices(
      const std::string& symbol, const std::vector<std::pair<int64_t, Decimal>>& offsetsAndPrices,
      int64_t nowMs);
  // Stops the configured path (walk or CSV) after catching up to nowMs: from
  // then on only SetPrice and scripts move the price, until a reset.
  void FreezePaths(int64_t nowMs);
  // Fills `qty` (all of the rest when absent) of the open order with this
  // client id as maker at its price. apiKey/symbol narrow the search when set.
  Result<Order> FillOrder(const std::string& clientOrderId, std::optional<Decimal> qty,
                          const std::string& apiKey, const std::string& symbol, int64_t nowMs);
  // Cancels an open order from outside the bot (status CANCELED, client id kept).
  Result<Order> CancelOrderExternally(const std::string& clientOrderId, const std::string& apiKey,
                                      const std::string& symbol, int64_t nowMs);
  // Sets an asset's free balance (locked stays with the orders holding it).
  std::optional<EngineError> SetBalance(const std::string& apiKey, const std::string& asset,
                                        Decimal free);
  std::optional<EngineError> SetFeeMode(const std::string& apiKey, std::optional<bool> payFeesInBnb,
                                        std::optional<Decimal> makerRate,
                                        std::optional<Decimal> takerRate);
  // Adds an account (or replaces one with the same key); a reset restores it
  // with these starting balances.
  void AddAccount(const AccountConfig& account);
  // Back to the configured start: balances, orders, trades, ledger, paths.
  void Reset(int64_t nowMs);

  struct State;  // private to the engine's sources

 private:
  std::unique_ptr<State> s_;
};

}  // namespace sim
