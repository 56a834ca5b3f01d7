// The start of a resumed bot (ON_LOAD 1), shared by both work loops.
#pragma once

#include <string>
#include <vector>

#include "state/bot.h"

namespace vantrel {

// What differs between the directions on a resume.
struct ResumeSide {
  const char* takeProfitSide;                    // "SELL" (LONG), "BUY" (SHORT)
  std::vector<std::string> Bot::*takeProfitIds;  // val_2_orders (LONG), val_1_orders (SHORT)
  void (*cancelExtraEntries)(Bot&, int wanted);  // CancelExtraBuyOrders / CancelExtraSellOrders
  void (*followTakeProfit)(Bot&);                // CheckSellOrders / CheckBuyOrders
};

// LoadInfo, surplus entry orders cancelled, the open orders reloaded,
// totalinorder rebuilt, STOP written when stop_on is 1; the price and the
// balances read. Then, before the bot acts: when no take-profit of the saved wave is open but one
// has filled while the bot was down, the wave is closed as the take-profit follow-up closes it
// (entry grid cancelled, profit booked), unless that wave's profit was already saved
// (last_profit_wave). Writes: the wave state read from SAVE (TimeFirstOrder, lastSellPrice,
//   totalinorder, price_reload, price, amount, next_amount, tempPlus,
//   stoplimit, last_profit, total_profit, last_profit_wave, startTime,
//   stop_on); both
//   order arrays and val_1_orders_count (order history); both id lists,
//   arrays and counters, lastBuyPrice, lastSellPrice (open orders);
//   totalinorder, tempPlus, price, amount, deposit_exhausted and the entry
//   count (CountTotalInOrder); what cancelExtraEntries writes; bidPrice,
//   askPrice and the other market values, val_1_balans, val_2_balans; on a
//   filled take-profit what followTakeProfit writes.
void ResumeWave(Bot& bot, const ResumeSide& side);

// The client id of the saved wave's newest filled order of `side` in the
// exchange's order history since TimeFirstOrder; empty when there is none.
// Asked again until the exchange answers. Writes nothing but transport state.
std::string FilledOrderOfWave(Bot& bot, const std::string& side);

}  // namespace vantrel
