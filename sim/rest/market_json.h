// The exchange's JSON shapes of the market data: exchangeInfo, depth, 24-hour
// tickers, klines and avgPrice. Each catches the engine up to nowMs first and
// answers -1121 for an unknown symbol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "rest/json.h"

namespace sim {

// One side of the book, [[price, qty], ...], as every depth answer and depth
// stream writes it; Out is JsonText or JsonTree.
template <class Out>
void WriteBookLevels(Out& out, const std::vector<BookLevel>& side) {
  out.BeginArray();
  for (const BookLevel& level : side) {
    out.BeginArray();
    out.Str(level.price.ToString(8));
    out.Str(level.qty.ToString(8));
    out.EndArray();
  }
  out.EndArray();
}

// `symbols` empty → all. `rateLimits` is the REST layer's array of
// {rateLimitType, interval, intervalNum, limit}.
Result<Json> ExchangeInfoJson(Engine& engine, const std::vector<std::string>& symbols,
                              const Json& rateLimits, int64_t nowMs);
// {"lastUpdateId", "bids":[[p,q]..], "asks":[[p,q]..]}; see Engine::Depth.
Result<Json> DepthJson(Engine& engine, std::string_view symbol, int limit, int64_t nowMs);
// The same, written as text (no time stamps in it).
Result<std::string> DepthText(Engine& engine, std::string_view symbol, int limit, int64_t nowMs);
// One symbol's object; `full` false → the MINI shape.
Result<Json> Ticker24hJson(Engine& engine, std::string_view symbol, bool full, int64_t nowMs);
// The same as text, byte for byte as Dump of the tree, and the array of
// them in the market's order (`symbols` empty: all); `micros` writes time
// stamps in microseconds.
Result<std::string> Ticker24hText(Engine& engine, std::string_view symbol, bool full, int64_t nowMs,
                                  bool micros);
Result<std::string> Ticker24hArrayText(Engine& engine, const std::vector<std::string>& symbols,
                                       bool full, int64_t nowMs, bool micros);
// An array of 12-element klines; see Engine::Klines.
Result<Json> KlinesJson(Engine& engine, std::string_view symbol, std::string_view interval,
                        std::optional<int64_t> startTime, std::optional<int64_t> endTime,
                        std::optional<int> limit, int64_t nowMs);
// {"mins", "price", "closeTime"}.
Result<Json> AvgPriceJson(Engine& engine, std::string_view symbol, int64_t nowMs);

}  // namespace sim
