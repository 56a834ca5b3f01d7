// Request weight per address and unfilled-order counts per account, in
// windows aligned to the exchange's clock, with escalating bans.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "rest/rest_api.h"

namespace sim {

struct LimitVerdict {
  int status = 0;  // 0 = go on; else 429 or 418
  int code = 0;
  std::string message;
  int64_t retryAfterSeconds = 0;
};

class RateLimiter {
 public:
  void Configure(const RateLimitConfig& config) { config_ = config; }
  const RateLimitConfig& Config() const { return config_; }

  // Charges an /api request. A banned address is not charged.
  LimitVerdict ChargeApi(const std::string& address, int weight, int64_t nowMs);
  void RefundApi(const std::string& address, int weight, int64_t nowMs);
  int UsedApiWeight(const std::string& address, int64_t nowMs) const;

  // /sapi budgets are per address and endpoint and never ban.
  LimitVerdict ChargeSapi(const std::string& address, const std::string& path, int weight,
                          int64_t nowMs);
  int UsedSapiWeight(const std::string& address, const std::string& path, int64_t nowMs) const;

  // Room for one more new order, or -1015. The count itself moves only when
  // the order is accepted.
  LimitVerdict OrderRoom(const std::string& account, int64_t nowMs);
  void OrderAccepted(const std::string& account, int64_t nowMs);
  // A new order's first fill frees its slot.
  void OrderFilled(const std::string& account, int64_t nowMs);
  int OrderCount10s(const std::string& account, int64_t nowMs) const;
  int OrderCount1d(const std::string& account, int64_t nowMs) const;

  void Reset();
  nlohmann::json State(int64_t nowMs) const;

 private:
  struct Window {
    int64_t index = -1;
    int used = 0;
  };
  struct Address {
    Window minute;
    int rejectedInWindow = 0;
    int64_t bannedUntilMs = 0;
    int bans = 0;
    // Since the last reset, for tests and benchmarks that check a client
    // stayed within the limits.
    int64_t weightCharged = 0;
    int answered429 = 0;
    int answered418 = 0;
  };
  struct Account {
    Window tenSeconds;
    Window day;
    int answered429 = 0;
  };

  RateLimitConfig config_;
  std::map<std::string, Address> addresses_;
  std::map<std::string, Window> sapi_;  // key: address + ' ' + path
  std::map<std::string, Account> accounts_;
};

}  // namespace sim
