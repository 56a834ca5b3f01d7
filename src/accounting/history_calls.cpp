/*
 * Builds the parts of a history request: the target path and a function that writes the query once
 * the timestamp is known.
 */
#include "accounting/history_calls.h"

namespace vantrel {

RequestParts HistoryRequest(const Bot& bot, const char* path, bool withStartTime,
                            const char* tail) {
  RequestParts parts;
  parts.target = path;
  // These strings are captured by value, so the query does not depend on bot or tail still being
  // alive or unchanged when it is written.
  const std::string symbol = bot.Symbol();
  const std::string start =
      withStartTime ? "&startTime=" + std::to_string(bot.TimeFirstOrder) : std::string();
  const std::string end = tail;
  parts.query = [symbol, start, end](int64_t timestamp) {
    return "symbol=" + symbol + "&recvWindow=5000&timestamp=" + std::to_string(timestamp) + start +
           end;
  };
  return parts;
}

}  // namespace vantrel
