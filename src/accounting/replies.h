// The reply-reading half of the history and profit calls, apart from the
// request, so the accounting can be checked against a captured reply. The
// public operations (trade_history.h, order_history.h, profit.h) send the
// request and pass a 200 reply here; a failure throws to their handler.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "state/bot.h"

namespace vantrel {

enum class TradeHistoryKind {
  kLongProfit,   // GetTradeHistory
  kLongAverage,  // GetTradeHistoryAverage
  kShort,        // GetTradeHistoryShort
};

// Both passes over a myTrades reply; returns the price or -2. Sets
// stoplossPrice only with a price; newTradesFound is the caller's to reset.
double ApplyTradeHistory(Bot& bot, const nlohmann::json& trades, TradeHistoryKind kind);

// allOrders reply into the side's array ("BUY" or "SELL").
void ApplyOrdersHistoryLong(Bot& bot, const nlohmann::json& orders);
void ApplyOrdersHistoryShort(Bot& bot, const nlohmann::json& orders);
int ApplyOrderDuplicates(Bot& bot, const nlohmann::json& orders);

// myTrades reply into last_profit (or the " ! No profit founded !" line).
void ApplyProfit(Bot& bot, const nlohmann::json& trades);
void ApplyProfitShort(Bot& bot, const nlohmann::json& trades);

// allOrders reply into totalinorder, the order count and the next order.
void ApplyTotalInOrder(Bot& bot, const nlohmann::json& orders);

}  // namespace vantrel
