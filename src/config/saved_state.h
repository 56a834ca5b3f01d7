// The wave state kept in the SAVE section of the settings file, so a restarted
// bot resumes its wave. Every operation announces itself with LogInfo, reports
// and swallows its own failures, and writes the whole file atomically: a failed
// save leaves both the file and the Bot as they were.
#pragma once

#include "state/bot.h"

namespace vantrel {

void SaveInfo(Bot& bot);       // TimeFirstOrder, totalinorder, price_reload, price, amount,
                               // next_amount, tempPlus, stoplimit
void SaveProfit(Bot& bot);     // last_profit, total_profit, and last_profit_wave =
                               // TimeFirstOrder (the wave they were booked for)
void SaveWaveStart(Bot& bot);  // TEMPLATE_GRID/grid_starting_bids
void ClearProfit(Bot& bot);    // BOT/CLEAR_TOTAL_PROFIT = 0
void SaveStartTime(Bot& bot);  // startTime
void SaveStopState(Bot& bot);  // BOT/STOP = 1
void ClearInfo(Bot& bot);      // the wave and profit keys to 0, clientOrderId empty
void LoadInfo(Bot& bot);       // reads the SAVE keys; a missing startTime becomes now

}  // namespace vantrel
