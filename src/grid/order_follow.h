// Shared by the LONG and SHORT order operations: following an order with
// CheckOrder, the quantity text of a take-profit, and the holdings tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/order_outcome.h"
#include "state/bot.h"

namespace vantrel {

// CheckOrder's answer, whether a kFailed came from the exchange saying
// "Order does not exist." (rather than from a failed request), and whether a
// kDone means the order was fully executed rather than cancelled.
struct OrderCheck {
  CheckOutcome result = CheckOutcome::kFailed;
  bool unknown = false;
  bool filled = false;
};
// Writes nothing but transport state (services.http is swapped for the call
// and put back).
OrderCheck CheckOrderWatched(Bot& bot, const std::string& clientOrderId);

// An order the exchange does not know never stops answering kFailed, so a
// loop waiting for kDone would never end: 10 such answers in a row count as
// gone. Any other answer starts the count afresh. Right after the exchange
// has confirmed our cancel of it, one such answer is enough: an exchange may
// file a cancelled order under the cancel's own id, and waiting out the count
// would only hold the loop up.
class GoneCounter {
 public:
  static constexpr int kLimit = 10;
  // Returns true when this answer makes the order count as gone.
  bool Count(const OrderCheck& check, bool cancelConfirmed = false);

 private:
  int unknownInARow_ = 0;
};

// What the take-profit follow-up of a direction uses: its id list, texts,
// entry-grid cancel, holding test and profit call. One implementation serves
// LONG (CheckSellOrders) and SHORT (CheckBuyOrders).
struct TakeProfitFollow {
  std::vector<std::string> Bot::*takeProfitIds;
  const char* logLine;     // "Cheking Sell Orders ..."
  const char* checkLabel;  // " Check SELL order "
  const char* congrats;    // " Congrats: SELL order has been filled!"
  const char* errorLabel;  // " Check sell orders"
  void (*cancelEntries)(Bot&);
  // SHORT: its entry cancel reads no balance, so the follow-up does before
  // deciding whether the wave is closed.
  bool reloadBalance;
  bool (*holding)(const Bot&);
  bool (*profit)(Bot&);
};

// Follows the listed take-profit; once it is no longer working (or the
// exchange does not know it, see GoneCounter), cancels the entry grid and,
// when nothing is open or held, closes the wave and books its profit.
// Writes: the takeProfitIds list (cleared once done); what cancelEntries
// writes; the balances (reloadBalance); on a closed wave deposit_exhausted,
// deposit_limit_reached, noDepoNoticeSent, last_profit, total_profit, SAVE.
void FollowTakeProfit(Bot& bot, const TakeProfitFollow& side);

// TimeFirstOrder for a new wave: a request time stamp of a second later than
// the current one. The stamp has whole-second resolution, the wave's trades
// are picked by it and its client ids carry it; stamped in the second in
// which the last wave closed, a wave would count that wave's closing fill as
// its own and share its ids. Waits (at most a second) for the next second.
int64_t WaveStartStamp(Bot& bot);

// Cancels the take-profit until the exchange no longer has it working (or no
// longer knows it); sideWord names it in the " - Order ... cancel ID : " line.
// True when the exchange reports it filled instead: it sold (LONG) or bought
// back (SHORT) the whole position before the cancel reached it. Writes
// nothing but transport state.
bool ForceCancelTakeProfit(Bot& bot, const std::string& id, const std::string& sideWord);

// SearchOrder by id (sentAt a request time stamp taken before the
// OrderCreate), asked again until the look-up itself answers; each try says
// " ! Searching <side> order ...". Writes nothing but transport state.
SearchResult SearchUntilAnswered(Bot& bot, const std::string& side, const std::string& id,
                                 int64_t sentAt);

// After an OrderCreate of the take-profit answered kUnconfirmed: the order may
// stand on the exchange all the same (its answer lost), open or already
// filled. Looks its id up (SearchOrder by id, sentAt a request time stamp
// taken before the OrderCreate); a found order is recorded in the side's array
// and returned as placed, else the result stays kUnconfirmed. Writes: the
// side's order array (val1_orderDataArray BUY, val2_orderDataArray SELL).
PlaceResult FindUnconfirmedTakeProfit(Bot& bot, const std::string& side, const std::string& id,
                                      int64_t sentAt, double price);

// After an entry order was refused with "Duplicate order sent.": an earlier
// try of the same request reached the exchange unseen (its answer lost, the
// request sent again), so the order stands and placing it anew under another
// id would put the level twice. It counts when open, or when it has filled
// since sentAt (a request time stamp taken before the OrderCreate): it may
// fill between the refusal and the look-up. An older closed order under the
// id (a trimmed level placed again reuses its id) does not count. A counted
// order is recorded like a placed one (the side's order array).
bool RefusedButPlaced(Bot& bot, const std::string& side, const std::string& id, int64_t sentAt);

// The record of the first order listed in `ids` among the side's ("BUY":
// val1_orderDataArray, "SELL": val2_orderDataArray); null when none is
// listed or it has no record.
const OrderData* FirstListedRecord(const Bot& bot, const std::vector<std::string>& ids,
                                   const std::string& side);

// A record of an order still working on the exchange.
inline bool IsOpen(const OrderData& o) {
  return o.status == "NEW" || o.status == "PARTIALLY_FILLED";
}

// GetBalance repeated until it succeeds. Writes: val_1_balans, val_2_balans.
void LoadBalance(Bot& bot);

// CheckOpenOrders repeated until it succeeds, each failure counted towards the
// API cluster switch. Writes: the entry-side id list (val_1_orders LONG,
// val_2_orders SHORT), apiErrorCount, apiCluster, apiClusterNo.
void CheckOpenOrdersUntilOk(Bot& bot);

// Drops the order's record from its side's array ("BUY": val1_orderDataArray,
// "SELL": val2_orderDataArray) and logs lengthText with the new length.
void EraseRecord(Bot& bot, const std::string& id, const std::string& side, const char* lengthText);

// The quantity's decimal text cut (not rounded) after stepSize_precision
// decimals; never in exponent form.
std::string QuantityText(const Bot& bot, double quantity);

// LONG: val_2_balans x bidPrice cut to minNotional_precision decimals.
double HeldValueLong(const Bot& bot);
bool HoldingLong(const Bot& bot);
// LONG: no take-profit listed and no base asset held, so nothing is left to
// sell; entry orders may still be open. The bot may pause or stop only then.
inline bool NothingToSellLong(const Bot& bot) {
  return bot.val_2_orders.empty() && !HoldingLong(bot);
}

// HTTP_PAUSE set before the stop path and the auto-sell exit cancel the entry
// grid; it holds until the settings are read again.
inline constexpr int kWindDownHttpPause = 10;

}  // namespace vantrel
