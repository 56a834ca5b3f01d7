// Orders of the wave read back from the exchange's order history.
#include <stdexcept>
#include <string>
#include <vector>

#include "accounting/replies.h"
#include "accounting/reply_fields.h"
#include "exchange/json_members.h"
#include "exchange/order_calls.h"
#include "exchange/request.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

struct HistoryOrder {
  std::string side;
  std::string status;
  std::string orderId;
  std::string clientOrderId;
  std::string type;
  double price = 0;
  double origQty = 0;
  double executedQty = 0;
};

// Every order is read before any is stored, so a malformed reply leaves the
// arrays as they were.
std::vector<HistoryOrder> ReadOrders(const nlohmann::json& orders) {
  if (!orders.is_array()) throw std::runtime_error("order history reply is not a list");
  std::vector<HistoryOrder> out;
  out.reserve(orders.size());
  for (const auto& o : orders) {
    HistoryOrder h;
    h.side = MemberText(o, "side");
    h.status = MemberText(o, "status");
    h.orderId = MemberText(o, "orderId");
    h.clientOrderId = MemberText(o, "clientOrderId");
    h.type = MemberText(o, "type");
    h.price = MemberNumber(o, "price");
    h.origQty = MemberNumber(o, "origQty");
    h.executedQty = MemberNumber(o, "executedQty");
    out.push_back(std::move(h));
  }
  return out;
}

// A side other than "BUY" selects the second array; the callers here pass just "BUY" or "SELL".
// The result is a reference into the bot, so what is appended through it stays there.
std::vector<OrderData>& SideArray(Bot& bot, const std::string& side) {
  return side == "BUY" ? bot.val1_orderDataArray : bot.val2_orderDataArray;
}

// Stores the two ids and leaves the other fields to SetValues, which both callers run next on the
// returned position. A position is returned rather than a reference because it stays valid when a
// later append moves the array.
size_t AppendOrder(Bot& bot, const HistoryOrder& h, const std::string& side) {
  auto& orders = SideArray(bot, side);
  orders.emplace_back();
  LogInfo(bot, std::string(side == "BUY" ? "Buy" : "Sell") + " orders array increased to " +
                   std::to_string(orders.size()));
  orders.back().orderId = h.orderId;
  LogInfo(bot, "orderId " + h.orderId);
  orders.back().clientOrderId = h.clientOrderId;
  LogInfo(bot, "clientOrderId " + h.clientOrderId);
  return orders.size() - 1;
}

void SetValues(Bot& bot, OrderData& entry, const HistoryOrder& h) {
  entry.type = h.type;
  entry.status = h.status;
  entry.price = h.price;
  entry.origQty = h.origQty;
  entry.executedQty = h.executedQty;
  // The values are already stored at this point; leaving here just spares the formatting of the
  // log texts.
  if (!InfoLogged(bot)) return;
  LogInfo(bot, "order type " + entry.type);
  LogInfo(bot, "order status " + entry.status);
  LogInfo(bot, "order price " + PlainText(entry.price));
  LogInfo(bot, "order origQty " + PlainText(entry.origQty));
  LogInfo(bot, "order executedQty " + PlainText(entry.executedQty));
}

// An order already known (by orderId) keeps its ids and gets fresh values.
void StoreOrder(Bot& bot, const HistoryOrder& h, const std::string& side) {
  const int found = FindOrderIndex(bot, h.orderId, side);
  const size_t i = found < 0 ? AppendOrder(bot, h, side) : static_cast<size_t>(found);
  SetValues(bot, SideArray(bot, side)[i], h);
}

// Gives 'L' for "LONG" and 'S' for "SHORT", the letter ApplyOrderDuplicates passes on to
// MatchesWavePattern, and a zero character when no strategy is set.
char DirectionLetter(const Bot& bot) {
  return bot.strategy.empty() ? '\0' : bot.strategy[0];
}

}  // namespace

// A cancelled buy is passed over before StoreOrder, so it is neither added nor used to refresh an
// entry stored earlier.
void ApplyOrdersHistoryLong(Bot& bot, const nlohmann::json& orders) {
  for (const HistoryOrder& h : ReadOrders(orders)) {
    if (h.side == "BUY" && h.status != "CANCELED") StoreOrder(bot, h, "BUY");
  }
}

// Sells are taken whatever their status, so a stored sell can change to CANCELED here.
void ApplyOrdersHistoryShort(Bot& bot, const nlohmann::json& orders) {
  for (const HistoryOrder& h : ReadOrders(orders)) {
    if (h.side == "SELL") StoreOrder(bot, h, "SELL");
  }
}

// Rebuilds the arrays from the reply and returns the number of surplus open orders. Two NEW buys
// of a LONG wave with orderIds 1 and 2 and one shared client id give 1: the first is appended
// without a match, the second is unknown by orderId but found by its client id. The client id is
// looked up before AppendOrder runs, since afterwards the order would find itself.
int ApplyOrderDuplicates(Bot& bot, const nlohmann::json& orders) {
  const std::vector<HistoryOrder> history = ReadOrders(orders);
  // The clearing has to follow ReadOrders, or a malformed reply would cost the bot the orders it
  // already holds.
  bot.val1_orderDataArray.clear();
  bot.val2_orderDataArray.clear();
  int count = 0;
  const char letter = DirectionLetter(bot);
  for (const HistoryOrder& h : history) {
    if (!MatchesWavePattern(bot, letter, h.clientOrderId)) continue;
    if (h.status == "CANCELED") continue;
    // Just the entry side of the running strategy passes: buys for LONG, sells for SHORT. With
    // another strategy text both arrays stay empty and the result is 0.
    const bool longEntry = h.side == "BUY" && bot.strategy == "LONG";
    const bool shortEntry = h.side == "SELL" && bot.strategy == "SHORT";
    if (!longEntry && !shortEntry) continue;
    const std::string& side = h.side;
    int i = FindOrderIndex(bot, h.orderId, side);
    if (i < 0) {
      // A second open order under a client id already seen is a surplus one.
      if (FindOrderIndex(bot, h.clientOrderId, side) >= 0 && h.status == "NEW") ++count;
      i = static_cast<int>(AppendOrder(bot, h, side));
      // Adds to the count the bot already holds, and does so for new entries alone; an orderId
      // repeated in the reply refreshes its entry without being counted again.
      if (longEntry) ++bot.val_1_orders_count;
    }
    SetValues(bot, SideArray(bot, side)[static_cast<size_t>(i)], h);
  }
  return count;
}

}  // namespace vantrel
