// The SHORT bot's emergency exit: once the market has risen to the exit
// price, cancel the take-profit and the entry grid, sell the exit quantity at
// once (immediate or cancel) and, when that filled, book the wave and stop.
#pragma once

#include "state/bot.h"

namespace vantrel::binance_short_strateg {

// The quantity and average price of the exit. With a take-profit BUY open,
// what it (its live, last record) has still to buy back is set against the
// deposit limit, so the whole deposit leaves at auto_sell_price on average.
// When that leaves nothing to sell or no price above zero, the exit is the
// plain one: the deposit limit at auto_sell_price. Throws when the
// take-profit has no record.
struct ExitPlan {
  double amount = 0;
  double price = 0;
};
ExitPlan AutoSellExit(const Bot& bot);

// True when the sale filled: profit booked and saved, saved wave state
// cleared, the bot is to stop (PAUSE is left at 0). False when it failed
// (refused, not placed, or not filled): the cancelled entry orders are placed
// again under their own ids and the order lists reloaded from the exchange;
// also false after a failure it reported, and false with nothing cancelled
// when the base held is below the smallest order (said once a run). The sale asks for no more than the
// free base balance, under a client id of its own within the wave.
// Writes: PAUSE (0; put back when it fails); val_1_orders; what
//   CancelSellOrder writes; val_1_balans, val_2_balans; val2_orderDataArray
//   and val_2_orders (the sale and the entries placed again). Filled:
//   last_profit, total_profit, HTTP_PAUSE (kWindDownHttpPause), SAVE written
//   then cleared. Failed: what LoadOpenOrders writes.
bool AutoSell(Bot& bot, double exit_amount, double exit_price);

}  // namespace vantrel::binance_short_strateg
