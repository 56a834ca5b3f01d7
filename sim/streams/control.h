// The control messages a market stream connection accepts (SUBSCRIBE,
// UNSUBSCRIBE, LIST_SUBSCRIPTIONS, SET_PROPERTY, GET_PROPERTY) and the
// answers to them. Parsing is total: every text gives a request or the
// exchange's error for it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sim::streams {

enum class ControlMethod { kSubscribe, kUnsubscribe, kList, kSetProperty, kGetProperty };

struct ControlRequest {
  ControlMethod method = ControlMethod::kList;
  std::vector<std::string> streams;  // (UN)SUBSCRIBE, each a valid stream name
  bool combined = false;             // SET_PROPERTY's value
  nlohmann::ordered_json id;         // an integer, a string or null
};

// Codes as the exchange numbers them: 0 unknown property, 1 bad value type,
// 2 invalid request, 3 invalid JSON.
struct ControlError {
  int code = 2;
  std::string msg;
  nlohmann::ordered_json id;  // null when the request's id could not be read
};

std::variant<ControlRequest, ControlError> ParseControl(std::string_view text);

// {"result":<result>,"id":<id>}
std::string ResultText(const nlohmann::ordered_json& result, const nlohmann::ordered_json& id);
// {"error":{"code":..,"msg":".."},"id":<id>}: the wrapped form clients see
// on the wire.
std::string ErrorText(const ControlError& error);

}  // namespace sim::streams
