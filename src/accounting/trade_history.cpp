#include "accounting/trade_history.h"

#include "accounting/history_calls.h"
#include "accounting/order_history.h"
#include "accounting/replies.h"

namespace vantrel {

namespace {

constexpr CallSpec kTradeHistoryCall{
    "Get Trade History ...", 20, 10, "GET", true, true, "Get History : HTTP Error Code : ",
    " Get History"};

// The three variants differ in the side they read, the order history they
// refresh first, the page size they ask for and the price they return.
double RunTradeHistory(Bot& bot, TradeHistoryKind kind) {
  const bool isLong = kind != TradeHistoryKind::kShort;
  if (isLong) bot.newTradesFound = false;
  // The orders go first so the trades find their orders' filled quantities.
  if (isLong) {
    GetOrdersHistoryLong(bot);
  } else {
    GetOrdersHistoryShort(bot);
  }
  double result = -1;
  CallHooks hooks;
  hooks.onSuccess = [&](const nlohmann::json& body) {
    result = ApplyTradeHistory(bot, body, kind);
  };
  RunRequest(bot, kTradeHistoryCall,
             HistoryRequest(bot, "/api/v3/myTrades", true, isLong ? "&limit=1000" : ""), hooks);
  if (result == -2) bot.accountWait.historyEmpty = true;
  if (result > 0) bot.accountWait.historyEmpty = false;
  return result;
}

}  // namespace

double GetTradeHistory(Bot& bot) {
  return RunTradeHistory(bot, TradeHistoryKind::kLongProfit);
}

double GetTradeHistoryAverage(Bot& bot) {
  return RunTradeHistory(bot, TradeHistoryKind::kLongAverage);
}

double GetTradeHistoryShort(Bot& bot) {
  return RunTradeHistory(bot, TradeHistoryKind::kShort);
}

}  // namespace vantrel
