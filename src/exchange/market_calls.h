// Market data and account calls. Each runs the request skeleton once (no
// retry of its own) and stores what it read in the Bot; a flag is true only
// when the answer was 200 and read without failure.
#pragma once

#include "state/bot.h"

namespace vantrel {

bool GetBalance(Bot& bot);                // val_1_balans, val_2_balans
bool GetMarketSummary(Bot& bot);          // bidPrice, askPrice
bool GetPriceChangeStatistics(Bot& bot);  // priceChangePercent, volume, quoteVolume,
                                          // price_percent_list
bool GetLimit(Bot& bot);                  // price, lot and notional filters and precisions
double GetRSI(Bot& bot);                  // RSI over 5-minute candles, -1 on failure
bool TradeFee(Bot& bot);                  // takerCommission, makerCommission

}  // namespace vantrel
