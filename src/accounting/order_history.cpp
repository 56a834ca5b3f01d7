/*
 * Requests the order history from bot.TimeFirstOrder on and passes the reply to the Apply function
 * that fits the job. The public calls share one query and one call spec, and differ in their log
 * texts and in what onSuccess does with the body. State changes belong in that hook, so a failed
 * request leaves the orders alone.
 */
#include "accounting/order_history.h"

#include "accounting/history_calls.h"
#include "accounting/replies.h"

namespace vantrel {

namespace {

// Weight 0: no pause and nothing counted, as they run inside other calls.
CallSpec OrdersHistoryCall(const char* startLine, const char* label) {
  return CallSpec{startLine, 0, 10, "GET", true, true, "Get History : HTTP Error Code : ", label};
}

RequestParts AllOrders(const Bot& bot) {
  return HistoryRequest(bot, "/api/v3/allOrders", true);
}

}  // namespace

void GetOrdersHistoryLong(Bot& bot) {
  CallHooks hooks;
  hooks.onSuccess = [&](const nlohmann::json& body) { ApplyOrdersHistoryLong(bot, body); };
  RunRequest(
      bot,
      OrdersHistoryCall("Get Trade History from Orders... (GetOrdersHistoryLong)", " Get History"),
      AllOrders(bot), hooks);
}

void GetOrdersHistoryShort(Bot& bot) {
  CallHooks hooks;
  hooks.onSuccess = [&](const nlohmann::json& body) { ApplyOrdersHistoryShort(bot, body); };
  RunRequest(bot,
             OrdersHistoryCall("Get Trade History from Orders... (GetOrdersHistoryShort)",
                               " Get Orders History Short"),
             AllOrders(bot), hooks);
}

int CountOrderDuplicates(Bot& bot) {
  // The hook writes this through a reference, so the result relies on onSuccess having run before
  // RunRequest returns; if it does not run, 0 remains.
  int count = 0;
  CallHooks hooks;
  hooks.onSuccess = [&](const nlohmann::json& body) { count = ApplyOrderDuplicates(bot, body); };
  RunRequest(bot,
             OrdersHistoryCall("Get Trade History from Orders... (CountOrderDuplicates)",
                               " Count Order Duplicates"),
             AllOrders(bot), hooks);
  return count;
}

}  // namespace vantrel
