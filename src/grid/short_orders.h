// SHORT grid order management: the SELL entry grid above the price and the
// one BUY take-profit below the wave's average sale. A SHORT wave holds its
// position in the quote asset, and counts its limit, totals and profit in the
// base asset. Every operation runs under its own handler and reports a
// failure with its label instead of throwing.
#pragma once

#include "state/bot.h"

namespace vantrel::binance_short_strateg {

// Starts a wave when nothing is open or held, then places SELL orders, each
// one higher, until OPEN_ORDERS are open or the deposit, the free base
// balance or maxPrice stops it. Saves the wave state (ON_SAVE) after placing.
void CreateSellOrder(Bot& bot);

// The first-order value raised from minQty in stepSize steps at `price` until
// it reaches the minimum sell value. Needs stepSize > 0 and price > 0.
double IncreaseDepositOrder(Bot& bot);

// Cancels every open entry order, whatever is held.
void CancelSellOrder(Bot& bot);

// Cancels the highest entry orders while more than `wanted` are open (not
// while quote asset is held), rewinding price/amount/totals so the level is
// placed again.
void CancelExtraSellOrders(Bot& bot, int wanted);

// Raises price_reload when it lies below what the lowest open entry order implies.
void CheckReloadPrice(Bot& bot);

// Places the take-profit BUY for the whole quote position at the trade
// history's buy-back price, or moves the listed one there.
void CreateBuyOrder(Bot& bot);

// Follows the listed take-profit; once it is no longer working, cancels the
// entry grid and, when nothing is open or held, books the wave's profit.
void CheckBuyOrders(Bot& bot);

// --- figures shared with the SHORT work loop ---

// A wave holds when the free quote asset reaches one minimum order.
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
