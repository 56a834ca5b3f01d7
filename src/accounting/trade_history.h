// The wave's fills read back from the exchange: take-profit, average and
// stop-loss prices. Each returns a positive price (8 decimals), -1 when the
// request failed, -2 when no selected trade is there yet.
#pragma once

#include "state/bot.h"

namespace vantrel {

double GetTradeHistory(Bot& bot);         // LONG take-profit price
double GetTradeHistoryAverage(Bot& bot);  // LONG average cost
double GetTradeHistoryShort(Bot& bot);    // SHORT take-profit price

// Percent difference used by the trade-history pass.
double PerscentDif(double a, double b);

}  // namespace vantrel
