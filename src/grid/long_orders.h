// LONG grid order management: the BUY entry grid below the price and the one
// SELL take-profit above the wave's average cost. Every operation runs under
// its own handler and reports a failure with its label instead of throwing.
#pragma once

#include "state/bot.h"

namespace vantrel::binance_long_strateg {

// Starts a wave when nothing is open or held, then places BUY orders until
// OPEN_ORDERS are open, the deposit or the free balance runs out, or the grid
// is no longer "NOT_FULL". Saves the wave state (ON_SAVE) after placing.
void CreateBuyOrder(Bot& bot);

// The smallest first-order value above minNotional at price.
double IncreaseDepositOrder(Bot& bot, double price);

// Places the take-profit for the whole position, or moves the listed one to
// the current target price and quantity. No target price: nothing is touched.
void CreateSellOrder(Bot& bot);

// Follows the listed take-profit; once it is no longer working, cancels the
// entry grid and, when nothing is open or held, books the wave's profit.
void CheckSellOrders(Bot& bot);

// Sets full_grid from the depth of the open entry orders against OPEN_GRID.
void CheckOpenGrid(Bot& bot);

// Cancels the lowest entry orders while more than `wanted` are open or the
// grid is "TOO_BIG", rewinding price/amount/totals so the level is placed again.
void CancelExtraBuyOrders(Bot& bot, int wanted);

// Cancels every open entry order (not while base asset is held).
void CancelBuyOrder(Bot& bot);

// Lowers price_reload when it lies above what the highest open entry order implies.
void CheckReloadPrice(Bot& bot);

}  // namespace vantrel::binance_long_strateg
