// How the engine says no: an `EngineError` {http, code, msg} with the
// exchange's status, code and text, which the REST layer sends as they are.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace sim {

struct EngineError {
  int http = 400;
  int code = 0;
  std::string msg;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}            // NOLINT
  Result(EngineError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  const EngineError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, EngineError> v_;
};

// The engine's rejection texts, exactly as the exchange sends them.
namespace msg {
inline constexpr const char* kInsufficientBalance =
    "Account has insufficient balance for requested action.";
inline constexpr const char* kDuplicateOrder = "Duplicate order sent.";
inline constexpr const char* kWouldMatch = "Order would immediately match and take.";
inline constexpr const char* kMarketClosed = "Market is closed.";
inline constexpr const char* kUnknownOrder = "Unknown order sent.";
inline constexpr const char* kNoSuchOrder = "Order does not exist.";
inline constexpr const char* kInvalidSymbol = "Invalid symbol.";
inline constexpr const char* kInvalidInterval = "Invalid interval.";
inline constexpr const char* kComboInvalid = "Combination of optional parameters invalid.";
inline constexpr const char* kMoreThan24h = "More than 24 hours between startTime and endTime.";
inline constexpr const char* kClientIdMismatch =
    "Client order ID is not correct for this order ID.";
inline constexpr const char* kCancelReplaceFailed = "Order cancel-replace failed.";
inline constexpr const char* kCancelReplacePartly = "Order cancel-replace partially failed.";
inline constexpr const char* kCancelRestrictions =
    "Order was not canceled due to cancel restrictions.";
}  // namespace msg

}  // namespace sim
