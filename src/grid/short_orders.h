// SHORT grid order management: the SELL entry grid above the price and the
// one BUY take-profit below the wave's average sale. A SHORT wave holds its
// position in the quote asset, and counts its limit, totals and profit in the
// base asset. Every operation runs under its own handler and reports a
// failure with its label instead of throwing.
//
// "Writes" names the Bot fields an operation may change, its callees'
// included. Not repeated below: every exchange call may write the transport
// state (cycleWeight; HTTP_PAUSE on a ban; timeDelta and ntpServerIndex on a
// refused time stamp), and the order-check retries count apiErrorCount, which
// switches the API cluster (apiCluster, apiClusterNo). "SAVE" is the wave
// state in the settings file (ON_SAVE 1).
#pragma once

#include "state/bot.h"

namespace vantrel::binance_short_strateg {

// Starts a wave when nothing is open or held, then places SELL orders, each
// one higher, until OPEN_ORDERS are open or the deposit, the free base
// balance or maxPrice stops it. Saves the wave state (ON_SAVE) after placing.
// Writes: val_1_balans, val_2_balans. A wave start: rsi_value (ON_RSI),
//   TimeFirstOrder, stoplimit, bidPrice, askPrice, price_reload, both order
//   arrays (cleared), val_2_orders_count (0), totalinorder, tempPlus. Each
//   order: val_2_orders, val_2_orders_count, val2_orderDataArray, price,
//   amount, tempPlus, MARTINGALE, next_amount, totalinorder,
//   deposit_exhausted, max_price_reached, low_balance_notified. SAVE.
void CreateSellOrder(Bot& bot);

// The first-order value raised from minQty in stepSize steps at `price` until
// it reaches the minimum sell value. Needs stepSize > 0 and price > 0.
// Writes nothing.
double IncreaseDepositOrder(Bot& bot);

// Cancels every open entry order, whatever is held.
// Writes: val_2_orders, val_2_orders_count, val2_orderDataArray; val_1_balans,
//   val_2_balans. Its failed checks leave apiErrorCount alone.
void CancelSellOrder(Bot& bot);

// Cancels the highest entry orders while more than `wanted` are open (not
// while quote asset is held), rewinding price/amount/totals so the level is
// placed again.
// Writes: val_1_balans, val_2_balans; val_2_orders, val_2_orders_count,
//   val2_orderDataArray; price, amount, next_amount, tempPlus, totalinorder,
//   deposit_exhausted. SAVE.
void CancelExtraSellOrders(Bot& bot, int wanted);

// Raises price_reload when it lies below what the lowest open entry order implies.
// Writes: price_reload only.
void CheckReloadPrice(Bot& bot);

// Places the take-profit BUY for the whole quote position at the trade
// history's buy-back price, or moves the listed one there.
// Writes: stoplossPrice and the fill fields of val2_orderDataArray (trade
//   history); lastBuyPrice (PRICE_CHECK_ON); val_1_orders,
//   val1_orderDataArray; val_1_balans, val_2_balans; deposit_limit_reached;
//   val_2_orders (open orders checked). A take-profit that filled while being
//   moved: all that CheckBuyOrders writes. A WRONG_ORDER_ID refusal: all that
//   LoadOpenOrders writes (both id lists, arrays and counters, lastBuyPrice,
//   lastSellPrice).
void CreateBuyOrder(Bot& bot);

// Follows the listed take-profit; once it is no longer working, cancels the
// entry grid and, when nothing is open or held, books the wave's profit.
// Writes: val_1_orders (cleared once done); what CancelSellOrder writes;
//   val_1_balans, val_2_balans; on a closed wave deposit_exhausted,
//   deposit_limit_reached, noDepoNoticeSent (all false), last_profit,
//   total_profit and the profit's SAVE entries.
void CheckBuyOrders(Bot& bot);

// --- figures shared with the SHORT work loop ---

// A wave holds when the free quote asset buys back one minimum order at any
// price up to the ask, after the quantity is rounded down to the step.
bool HoldingShort(const Bot& bot);

// No take-profit listed and no quote asset held, so nothing is left to buy
// back; entry orders may still be open. The bot may pause or stop only then.
inline bool NothingToBuyBackShort(const Bot& bot) {
  return bot.val_1_orders.empty() && !HoldingShort(bot);
}

// The smallest entry sale whose buy-back still reaches minNotional after the
// fee and the PROFIT margin.
double MinSellValue(const Bot& bot);

// The quote asset on hand would not buy back one minimum order with profit
// and fee at `price`.
bool ReserveShort(const Bot& bot);

}  // namespace vantrel::binance_short_strateg
