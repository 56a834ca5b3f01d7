// The template grid: a model ladder of buy levels in template units (exchange
// price x 10^grid_precision). Each row carries the take-profit price a
// position bought from row 0 down to it would need to earn PROFIT.
#pragma once

#include "state/bot.h"

namespace vantrel {

// Appends rows below the last one (building row 0 from grid_starting_bids
// when empty) until a row reaches grid_end_price. Stops early when a row's
// price no longer falls, so a zero or tiny step cannot loop for ever.
// Leaves grid_deposit_order at the last row's value. Always true.
bool CreateTemplateGrid(Bot& bot, double grid_end_price);

// Makes sure the rows reach down to an exchange price (building them from
// grid_starting_bids when there are none, as after a restart); leaves
// grid_deposit_order as it found it.
void ExtendTemplateGridTo(Bot& bot, double price);

// The smallest order value above minNotional reachable from minQty in
// stepSize increments at price. Throws unless stepSize and price are > 0.
double MinOrderValue(const Bot& bot, double price);

// Base quantity of the next entry order at price, so that the position's own
// take-profit comes down to the template's sell point of the level below
// price, or the wave's cost reaches stoplimit. Throws when stepSize or price
// is not positive or no row lies below price.
double CalcAmountTemplateGrid(Bot& bot, double totalAmount, double totalinorder, double price,
                              double commission);

// Take-profit price (exchange units, unrounded) from the wave's deepest filled
// entry order, the rows extended down to it first. 0 when there is no sound
// answer (no entry of the wave filled, no row at or below it, as when the
// template's steps do not fall); such cases are reported as errors.
double GetPriceSellFromTemplateGrid(Bot& bot);

}  // namespace vantrel
