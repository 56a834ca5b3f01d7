// The exchange's spot REST API on top of the engine: routing, parameter
// reading, key and signature checks, request weight and bans, scheduled faults,
// and the exchange's JSON answers.
//
// Pure: no sockets, threads or wall clock. Every call gets the time from the
// caller, so the same layer runs behind a real HTTP server or in-process on a
// virtual clock. Not thread-safe: the caller holds one lock around Handle and
// every control call (the engine is shared with the admin API anyway). A
// response's delayMs is served by the caller outside that lock. API keys,
// secrets and RSA public keys are the engine's accounts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rest/json.h"

namespace sim {

class Engine;

struct RestRequest {
  std::string method;                          // "GET", "POST", "DELETE", "PUT"
  std::string path;                            // "/api/v3/order", without the query
  std::string query;                           // raw, as sent, without the '?'
  std::string body;                            // raw application/x-www-form-urlencoded body
  std::map<std::string, std::string> headers;  // names in lower case
  std::string remoteAddress = "127.0.0.1";     // rate limits are per address
};

struct RestResponse {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;  // names as the exchange sends them
  int64_t delayMs = 0;                         // hold the answer this long before sending it
  bool dropConnection = false;                 // close the connection without any answer
};

struct RateLimitConfig {
  int weightPerMinute = 6000;       // REQUEST_WEIGHT per IP, all /api paths
  int sapiWeightPerMinute = 12000;  // per IP and /sapi endpoint; no bans there
  int ordersPer10Seconds = 100;     // ORDERS per account
  int ordersPerDay = 200000;
  int rawRequestsPer5Minutes = 300000;  // reported in exchangeInfo only
  bool freeSuccessfulOrders = true;     // successful order calls weigh 0
  int ignoredLimitsBeforeBan = 3;       // 429s answered in one window before a ban
  int64_t firstBanSeconds = 120;        // doubles per further ban
  int64_t maxBanSeconds = int64_t{3} * 24 * 3600;
};

// Exchange choices the public material leaves open.
struct RestOptions {
  int missingKeyStatus = 401;              // a signed call without X-MBX-APIKEY: -2014
  bool legacyRecvWindowError = true;       // recvWindow > 60000: -1131 (else -1102)
  std::string bnbDiscount = "0.25000000";  // shown by /api/v3/account/commission
};

enum class FaultKind {
  kStatus,           // answer status/body; the request never reaches the engine
  kDelay,            // handle the request, answer after delayMs
  kDrop,             // drop the connection; the request never reaches the engine
  kMalformedJson,    // handle the request, answer with a cut-off JSON body
  kLostAfterAccept,  // order calls only: the engine handles the order, the
                     // answer is status/body (default -1007; after delayMs) or,
                     // with drop, nothing
  kHiddenNewOrder,   // order calls only: the new order stays out of order and
                     // trade queries for delayMs
};

struct Fault {
  FaultKind kind = FaultKind::kStatus;
  int count = 1;     // how many matching requests it hits
  std::string path;  // only requests to this path; empty = any
  int status = 500;
  std::string body;                // kStatus/kLostAfterAccept; empty = exchange default
  int64_t delayMs = 0;             // kDelay, kHiddenNewOrder, kLostAfterAccept
  bool drop = false;               // kLostAfterAccept: drop instead of answering
  int64_t retryAfterSeconds = -1;  // kStatus: a Retry-After header when >= 0
};

class RestApi {
 public:
  explicit RestApi(Engine& engine, RestOptions options = {});
  ~RestApi();
  RestApi(const RestApi&) = delete;
  RestApi& operator=(const RestApi&) = delete;

  RestResponse Handle(const RestRequest& request, int64_t nowMs);

  void SetRateLimits(const RateLimitConfig& limits);
  const RateLimitConfig& RateLimits() const;
  void SetWeightLimit(int weightPerMinute);

  // Shifts the exchange's clock against the caller's (serverTime, the
  // recvWindow check, every time the engine records). Admin calls into the
  // engine should use ExchangeTime too, so both see one clock.
  void SetClockShiftMs(int64_t shiftMs);
  int64_t ClockShiftMs() const;
  int64_t ExchangeTime(int64_t nowMs) const;

  void ScheduleFault(const Fault& fault);
  // Each request then meets faultTemplate with this probability, drawn from
  // a generator seeded here (same seed and requests, same faults). Scheduled
  // faults come first.
  void SetRandomFaults(double rate, uint64_t seed, const Fault& faultTemplate);
  void ClearFaults();

  // Forgets weights, bans, order counts and faults.
  void ResetLimits();
  // Weights, bans and pending faults, for the admin API.
  nlohmann::json ControlState(int64_t nowMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
