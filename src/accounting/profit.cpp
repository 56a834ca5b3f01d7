/*
 * Requests the trade or order list from the exchange and passes the parsed body to an Apply
 * function, which works out the profit or the next order and stores it in the bot. The two profit
 * calls share RunProfit and differ just in the function they hand it. Their result is what
 * RunRequest returns, while CountTotalInOrder also needs its hook to have run to the end.
 */
#include "accounting/profit.h"

#include "accounting/history_calls.h"
#include "accounting/replies.h"

namespace vantrel {

namespace {

constexpr CallSpec kProfitCall{
    "Get Profit ...", 10, 10, "GET", true, true, "Get Profit : HTTP Error Code : ", " Get Profit"};

constexpr CallSpec kTotalInOrderCall{"Counting Total In Order...",
                                     0,
                                     10,
                                     "GET",
                                     true,
                                     true,
                                     "Count Total In Order : HTTP Error Code : ",
                                     " Count Total In Order"};

// No start time and no limit: the exchange's latest trades, selected here by
// TimeFirstOrder.
bool RunProfit(Bot& bot, void (*apply)(Bot&, const nlohmann::json&)) {
  CallHooks hooks;
  hooks.onSuccess = [&](const nlohmann::json& body) { apply(bot, body); };
  return RunRequest(bot, kProfitCall, HistoryRequest(bot, "/api/v3/myTrades", false), hooks);
}

}  // namespace

bool GetProfit(Bot& bot) {
  return RunProfit(bot, ApplyProfit);
}

bool GetProfitShort(Bot& bot) {
  return RunProfit(bot, ApplyProfitShort);
}

bool CountTotalInOrder(Bot& bot) {
  CallHooks hooks;
  // Becomes true after ApplyTotalInOrder has returned, so a throw from it leaves this false. The
  // return statement tests it after RunRequest, because the hook runs inside that call.
  bool applied = false;
  hooks.onSuccess = [&](const nlohmann::json& body) {
    ApplyTotalInOrder(bot, body);
    applied = true;
  };
  return RunRequest(bot, kTotalInOrderCall, HistoryRequest(bot, "/api/v3/allOrders", true),
                    hooks) &&
         applied;
}

}  // namespace vantrel
