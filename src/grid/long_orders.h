// LONG grid order management: the BUY entry grid below the price and the one
// SELL take-profit above the wave's average cost. Every operation runs under
// its own handler and reports a failure with its label instead of throwing.
//
// "Writes" names the Bot fields an operation may change, its callees'
// included. Not repeated below: every exchange call may write the transport
// state (cycleWeight; HTTP_PAUSE on a ban; timeDelta and ntpServerIndex on a
// refused time stamp), and the order-check retries count apiErrorCount, which
// switches the API cluster (apiCluster, apiClusterNo). "SAVE" is the wave
// state in the settings file (ON_SAVE 1).
#pragma once

#include "state/bot.h"

namespace vantrel::binance_long_strateg {

// Starts a wave when nothing is open or held, then places BUY orders until
// OPEN_ORDERS are open, the deposit or the free balance runs out, or the grid
// is no longer kNotFull. Saves the wave state (ON_SAVE) after placing.
// Writes: val_1_balans, val_2_balans. A wave start: rsi_value (ON_RSI),
//   TimeFirstOrder, stoplimit, bidPrice, askPrice, price_reload, both order
//   arrays (cleared), val_1_orders_count (0), totalinorder, totalAmount,
//   tempPlus; with the template grid grid_starting_bids, TemplateGridArray,
//   grid_deposit_order and its SAVE entry. Each order: val_1_orders,
//   val_1_orders_count, val1_orderDataArray, price, amount, tempPlus,
//   MARTINGALE, next_amount, totalinorder, totalAmount, deposit_exhausted,
//   min_price_reached, low_balance_notified, full_grid. SAVE.
void CreateBuyOrder(Bot& bot);

// The smallest first-order value above minNotional at price. Writes nothing.
double IncreaseDepositOrder(Bot& bot, double price);

// Places the take-profit for the whole position, or moves the listed one to
// the current target price and quantity. No target price: nothing is touched.
// Writes: newTradesFound, stoplossPrice and the fill fields of
//   val1_orderDataArray (trade history); estimated_profit (template grid);
//   lastSellPrice; val_2_orders, val2_orderDataArray; val_1_balans,
//   val_2_balans; deposit_limit_reached; val_1_orders and full_grid (open
//   orders checked). A take-profit that filled while being moved: all that
//   CheckSellOrders writes. A WRONG_ORDER_ID refusal: all that LoadOpenOrders
//   writes (both id lists, arrays and counters, lastBuyPrice, lastSellPrice).
void CreateSellOrder(Bot& bot);

// Follows the listed take-profit; once it is no longer working, cancels the
// entry grid and, when nothing is open or held, books the wave's profit.
// Writes: val_2_orders (cleared once done); what CancelBuyOrder writes; on a
//   closed wave deposit_exhausted, deposit_limit_reached, noDepoNoticeSent
//   (all false), last_profit, total_profit and the profit's SAVE entries.
void CheckSellOrders(Bot& bot);

// Sets full_grid from the depth of the open entry orders against OPEN_GRID.
// Writes: full_grid only.
void CheckOpenGrid(Bot& bot);

// Cancels the lowest entry orders while more than `wanted` are open or the
// grid is kTooBig, rewinding price/amount/totals so the level is placed again.
// Writes: val_1_balans, val_2_balans; val_1_orders, val_1_orders_count,
//   val1_orderDataArray; price, amount, next_amount, tempPlus, totalinorder,
//   totalAmount, deposit_exhausted; full_grid. SAVE.
void CancelExtraBuyOrders(Bot& bot, int wanted);

// Cancels every open entry order (not while base asset is held).
// Writes: val_1_balans, val_2_balans; val_1_orders, val_1_orders_count,
//   val1_orderDataArray; full_grid.
void CancelBuyOrder(Bot& bot);

// Lowers price_reload when it lies above what the highest open entry order implies.
// Writes: price_reload only.
void CheckReloadPrice(Bot& bot);

}  // namespace vantrel::binance_long_strateg
