// The records the bot keeps of its orders, their fills and the template grid.
#pragma once

#include <string>
#include <vector>

namespace vantrel {

// One fill of an order.
struct TradeRec {
  std::string id;
  std::string commissionAsset;
  double price = 0;
  double qty = 0;
  double quoteQty = 0;
  double commission = 0;
  bool isBuyer = false;
  bool isMaker = false;
};

using Trades = std::vector<TradeRec>;

// One exchange order as the bot tracks it.
struct OrderData {
  std::string orderId;
  std::string clientOrderId;
  std::string side;    // "BUY" or "SELL"
  std::string status;  // "NEW", "PARTIALLY_FILLED", "FILLED", "CANCELED", ...
  std::string type;    // "LIMIT", "MARKET", ...
  double price = 0;
  double origQty = 0;
  double executedQty = 0;
  // Own trades summed; the quantity is net of a commission charged in val_2.
  double myTrades_executedQty = 0;
  double myTrades_quoteQty = 0;
  Trades trades;
};

// How far the open entry grid reaches below its highest order, against
// OPEN_GRID. Unchecked until the first check (or a reset) of a LONG run.
enum class GridFill { kUnchecked, kNotFull, kFull, kTooBig };

// The word the log shows: "NOT_FULL", "FULL", "TOO_BIG", or nothing.
inline const char* GridFillWord(GridFill fill) {
  switch (fill) {
    case GridFill::kNotFull:
      return "NOT_FULL";
    case GridFill::kFull:
      return "FULL";
    case GridFill::kTooBig:
      return "TOO_BIG";
    case GridFill::kUnchecked:
      break;
  }
  return "";
}

// One row of the template grid.
struct TemplateGrid {
  double order_price = 0;
  double order_amount = 0;
  double sell_point = 0;
  double total_amount = 0;
  double deposit_order = 0;
};

}  // namespace vantrel
