// The endpoint table behind RestApi: what each path reads, weighs and does.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "rest/api_error.h"
#include "rest/json.h"
#include "rest/params.h"
#include "rest/rate_limiter.h"
#include "rest/rest_api.h"

namespace sim {

enum class Security { kNone, kUserData, kTrade };

struct RouteContext {
  Engine& engine;
  const Params& params;
  std::string apiKey;  // empty on public endpoints
  int64_t now;         // exchange time
  const RestOptions& options;
  const RateLimitConfig& limits;
  LimitVerdict orderRoom;  // order routes: whether the unfilled-order count allows one more
  int64_t hideNewOrderMs = 0;
  bool micros = false;  // time stamps in microseconds (X-MBX-TIME-UNIT)
};

// NOLINTNEXTLINE(bugprone-exception-escape): the analysis cannot see into the JSON type
struct RouteAnswer {
  int status = 200;
  Json body;
  bool orderAccepted = false;  // counts against the unfilled-order limit
  bool orderFilled = false;    // the new order filled at once
  // The body already written (times as the context asks); sent instead of
  // `body` when not empty.
  std::string text;
};

inline RouteAnswer WrittenAnswer(std::string text) {
  RouteAnswer answer;
  answer.text = std::move(text);
  return answer;
}

struct Route {
  const char* method;
  const char* path;
  Security security;
  bool sapi = false;
  bool placesOrder = false;      // unfilled-order count, order-only faults
  bool freeOnSuccess = false;    // weighs nothing when it succeeds
  std::set<std::string> params;  // besides timestamp, recvWindow and signature
  int (*weight)(const Params&) = nullptr;
  RouteAnswer (*handle)(RouteContext&) = nullptr;
};

std::vector<Route> MarketRoutes();
std::vector<Route> AccountRoutes();
std::vector<Route> OrderRoutes();

// Shared readers.
template <class T>
T Unwrap(Result<T> result) {
  if (!result.ok()) {
    const EngineError& error = result.error();
    throw ApiError(error.http, error.code, error.msg);
  }
  return std::move(result.value());
}

const SymbolConfig& RequiredSymbol(const RouteContext& context);
// startTime/endTime in ms; microsecond values are brought to ms.
std::optional<int64_t> TimeParam(const Params& params, const std::string& name);
std::optional<int> LimitParam(const Params& params);

}  // namespace sim
