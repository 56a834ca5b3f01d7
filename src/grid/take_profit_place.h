// Placing or moving the take-profit, shared by LONG (CreateSellOrder) and
// SHORT (CreateBuyOrder). The caller works out the target price; this places
// one order for the whole position there, or moves the listed one to it.
#pragma once

#include <string>
#include <vector>

#include "state/bot.h"

namespace vantrel {

// What the placement of a direction uses: its id list and order array, texts,
// quantities, holding test and follow-up.
struct TakeProfitPlacement {
  std::vector<std::string> Bot::*takeProfitIds;
  // The replacement overwrites the last record here: that is the live one.
  std::vector<OrderData> Bot::*records;
  const char* direction;    // "LONG": the client id's direction
  const char* side;         // "SELL"
  const char* cancelWord;   // "Sell": " - Order Sell cancel ID : "
  const char* balanceLine;  // " ! Loading balance ... ": before a new order
  // The quantity of a replacement, with what the live record still holds.
  double (*movedQuantity)(const Bot&, const OrderData* live, double target);
  // The quantity of a new order.
  double (*newQuantity)(const Bot&, double target);
  bool (*holding)(const Bot&);
  // The take-profit follow-up (CheckSellOrders, CheckBuyOrders).
  void (*followUp)(Bot&);
};

// Moves the listed take-profit by cancel-replace, or places a new one when
// none is listed, the move failed, or the position is still not covered; an
// unconfirmed new order is looked up by its id. False when the take-profit
// filled while being moved, or the move cancelled it and left less than the
// exchange's minimum unsold, and the follow-up closed the wave: nothing is
// left to place. A WRONG_ORDER_ID refusal reloads the open orders.
// Writes: the takeProfitIds list, the records array; val_1_balans,
//   val_2_balans; what followUp writes (a fill while moved); all that
//   LoadOpenOrders writes (WRONG_ORDER_ID).
bool PlaceTakeProfit(Bot& bot, const TakeProfitPlacement& side, double target,
                     const std::string& priceText);

}  // namespace vantrel
