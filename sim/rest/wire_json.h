// The exchange's JSON shapes of the engine's orders, trades, accounts and
// books, member for member in the exchange's order; amounts as 8-decimal
// strings. The REST routes and the admin API answer with these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "rest/json.h"

namespace sim {

Json OrderJson(const Order& order);            // GET /api/v3/order
Json NewOrderJson(const OrderReport& report);  // POST /api/v3/order: ACK, RESULT or FULL
Json CancelJson(const CancelReport& report);   // DELETE /api/v3/order
Json TradeJson(const Trade& trade);            // one element of myTrades
// A trade as the ledger shows it: TradeJson plus seq, apiKey, clientOrderId,
// side and realisedPnl.
Json LedgerEntryJson(const LedgerEntry& entry);
// The hot answers written straight as text, byte for byte as Dump of the
// trees above; `micros` writes time stamps in microseconds.
std::string OrderText(const Order& order, bool micros);
std::string OrderListText(const std::vector<Order>& orders, bool micros);  // openOrders, allOrders
std::string TradeListText(const std::vector<Trade>& trades, bool micros);  // myTrades
// {"code","msg"} of an engine rejection.
Json ErrorJson(const EngineError& error);

// GET /api/v3/account; unknown key → -2015 (401). Lists every asset of the
// market, held or not, unless `omitZeroBalances`.
Result<Json> AccountJson(Engine& engine, std::string_view apiKey, bool omitZeroBalances,
                         int64_t nowMs);
Result<std::string> AccountText(Engine& engine, std::string_view apiKey, bool omitZeroBalances,
                                int64_t nowMs, bool micros);
// GET /sapi/v1/asset/tradeFee (always an array); unknown key → -2015, unknown
// symbol → -1121.
Result<Json> TradeFeeJson(Engine& engine, std::string_view apiKey,
                          const std::optional<std::string>& symbol, int64_t nowMs);

// The `data` of a cancel-replace answer.
Json ReplaceData(const char* cancelResult, const char* newOrderResult, Json cancelResponse,
                 Json newOrderResponse);
// A cancel-replace that reached the cancel: 200 and `data` when both halves
// succeeded; else 409 -2021 (one half failed) or 400 -2022 (both failed, or
// the cancel failed under STOP_ON_FAILURE), `data` inside the error body.
struct ReplaceAnswer {
  int status = 200;
  Json body;
};
ReplaceAnswer CancelReplaceJson(const CancelReplaceReport& report);

// The admin API's picture of everything: {"time", "prices":{sym:{bid,ask,
// last}}, "accounts":[{apiKey, balances, feesInBnb, makerRate, takerRate,
// profit:{sym:{...}}, openOrders, orders, trades}], "ledger":[...]}; never a
// secret. Catches the engine up to nowMs first.
Json SnapshotJson(Engine& engine, int64_t nowMs);

}  // namespace sim
