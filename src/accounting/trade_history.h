// The wave's fills read back from the exchange: take-profit, average and
// stop-loss prices. Each first refreshes the side's orders from the order
// history, then reads the trades since TimeFirstOrder (weight 20) into the
// side's array (LONG: buys into val1_orderDataArray, SHORT: sells into
// val2_orderDataArray), one entry per trade id.
//
// Returns a positive price (8 decimals) and sets stoplossPrice; -2 when no
// selected trade is there yet (stoplossPrice unchanged); -1 when the request
// failed or its reply could not be read (nothing stored). The LONG calls set
// newTradesFound when a trade not seen before was stored, and clear it first.
// All set accountWait.historyEmpty on -2 and clear it on a price.
#pragma once

#include "state/bot.h"

namespace vantrel {

double GetTradeHistory(Bot& bot);         // LONG: average cost plus PROFIT percent
double GetTradeHistoryAverage(Bot& bot);  // LONG: average cost
double GetTradeHistoryShort(Bot& bot);    // SHORT: average sale less the PROFIT margin

// Relative gap in percent between two amounts: 100 when either is 0, 0 when
// they are equal, else 100 - smaller * 100 / larger.
double PerscentDif(double a, double b);

}  // namespace vantrel
