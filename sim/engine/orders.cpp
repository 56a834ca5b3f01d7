/*
 * Turns request text into decimals and enums, and enums back into the exchange's words.
 * ParseDecimalParam tests syntax, then precision, then range, so a text with several faults gets
 * the error of the earliest test. The enum parsers match whole upper-case words and return nullopt
 * for anything else, which leaves the error to the caller.
 */
#include "engine/orders.h"

#include <algorithm>
#include <string>

namespace sim {

Result<Decimal> ParseDecimalParam(std::string_view name, std::string_view text, int maxDecimals) {
  // Serves only as text in the error message; the checks below apply the same rule by hand.
  std::string pattern = "^([0-9]{1,20})(\\.[0-9]{1,20})?$";
  auto illegal = [&] {
    return EngineError{400, -1100,
                       "Illegal characters found in parameter '" + std::string(name) +
                           "'; legal range is '" + pattern + "'."};
  };
  // The empty test comes first because front() needs at least one character.
  if (text.empty() || text.front() == '-') return illegal();
  // Only the first dot splits the text: "1.2.3" leaves "2.3" as the fraction, and the digit loop
  // refuses its dot. Without a dot, whole is the entire text.
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 20) return illegal();
  if (dot != std::string_view::npos && (frac.empty() || frac.size() > 20)) return illegal();
  for (char c : whole)
    if (c < '0' || c > '9') return illegal();
  for (char c : frac)
    if (c < '0' || c > '9') return illegal();
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  // Trailing zeros are gone by now, so with maxDecimals 2 "1.2300" passes and "1.234" fails.
  // kScale caps the allowance when maxDecimals is larger.
  if (static_cast<int>(frac.size()) > std::min(maxDecimals, Decimal::kScale))
    return EngineError{400, -1111, "Parameter '" + std::string(name) + "' has too much precision."};
  // The syntax is known to be good here, so a failed parse is reported as overflow.
  auto value = Decimal::Parse(text);
  if (!value) return EngineError{400, -1108, "Parameter '" + std::string(name) + "' overflowed."};
  return *value;
}

std::string_view ToString(Side v) {
  return v == Side::kBuy ? "BUY" : "SELL";
}

std::string_view ToString(OrderType v) {
  switch (v) {
    case OrderType::kLimit:
      return "LIMIT";
    case OrderType::kMarket:
      return "MARKET";
    case OrderType::kLimitMaker:
      return "LIMIT_MAKER";
  }
  return "LIMIT";
}

std::string_view ToString(TimeInForce v) {
  switch (v) {
    case TimeInForce::kIoc:
      return "IOC";
    case TimeInForce::kFok:
      return "FOK";
    default:
      return "GTC";
  }
}

std::string_view ToString(OrderStatus v) {
  switch (v) {
    case OrderStatus::kNew:
      return "NEW";
    case OrderStatus::kPartiallyFilled:
      return "PARTIALLY_FILLED";
    case OrderStatus::kFilled:
      return "FILLED";
    case OrderStatus::kCanceled:
      return "CANCELED";
    case OrderStatus::kExpired:
      return "EXPIRED";
    case OrderStatus::kRejected:
      return "REJECTED";
  }
  return "NEW";
}

std::optional<Side> ParseSide(std::string_view text) {
  if (text == "BUY") return Side::kBuy;
  if (text == "SELL") return Side::kSell;
  return std::nullopt;
}

std::optional<OrderType> ParseOrderType(std::string_view text) {
  if (text == "LIMIT") return OrderType::kLimit;
  if (text == "MARKET") return OrderType::kMarket;
  if (text == "LIMIT_MAKER") return OrderType::kLimitMaker;
  return std::nullopt;
}

std::optional<TimeInForce> ParseTimeInForce(std::string_view text) {
  if (text == "GTC") return TimeInForce::kGtc;
  if (text == "IOC") return TimeInForce::kIoc;
  if (text == "FOK") return TimeInForce::kFok;
  return std::nullopt;
}

std::optional<RespType> ParseRespType(std::string_view text) {
  if (text == "ACK") return RespType::kAck;
  if (text == "RESULT") return RespType::kResult;
  if (text == "FULL") return RespType::kFull;
  return std::nullopt;
}

}  // namespace sim
