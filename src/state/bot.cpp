/*
 * Finds orders and trades by id with a linear search through the arrays of one side, giving an
 * index or -1.
 */
#include "state/bot.h"

namespace vantrel {

namespace {
const std::vector<OrderData>& SideArray(const Bot& bot, const std::string& side) {
  return side == "BUY" ? bot.val1_orderDataArray : bot.val2_orderDataArray;
}
}  // namespace

int FindOrderIndex(const Bot& bot, const std::string& id, const std::string& side) {
  if (id.empty()) return -1;
  const auto& orders = SideArray(bot, side);
  for (size_t i = 0; i < orders.size(); ++i) {
    if (orders[i].clientOrderId == id || orders[i].orderId == id) return static_cast<int>(i);
  }
  return -1;
}

int FindTradeIndex(const Bot& bot, int orderIndex, const std::string& tradeId,
                   const std::string& side) {
  // at() checks the range: a -1 from FindOrderIndex becomes a huge index and throws
  // std::out_of_range instead of reading outside the array.
  const auto& trades = SideArray(bot, side).at(static_cast<size_t>(orderIndex)).trades;
  for (size_t i = 0; i < trades.size(); ++i) {
    if (trades[i].id == tradeId) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vantrel
