// An exchange error answer: HTTP status, negative code, message and, for
// cancel-replace, a data member. Handlers throw it; RestApi turns it into JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace sim {

struct ApiError : std::runtime_error {
  ApiError(int httpStatus, int errorCode, const std::string& message,
           nlohmann::ordered_json errorData = nullptr)
      : std::runtime_error(message),
        status(httpStatus),
        code(errorCode),
        data(std::move(errorData)) {}
  int status;
  int code;
  nlohmann::ordered_json data;    // null when absent
  int64_t retryAfterSeconds = 0;  // sent as Retry-After when > 0
};

// The usual 400 answer.
inline ApiError BadRequest(int code, const std::string& message) {
  return ApiError(400, code, message);
}

inline nlohmann::ordered_json ErrorBody(int code, const std::string& message) {
  nlohmann::ordered_json body;
  body["code"] = code;
  body["msg"] = message;
  return body;
}

}  // namespace sim
