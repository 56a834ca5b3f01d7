// A real engine behind the REST layer, and a client that signs as the
// exchange's clients do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "rest/rest_api.h"
#include "rest/signature.h"

namespace sim::testing {

// The engine is configured with this pair and Signed uses it by default, so both sides agree; a
// test passes other values to Signed to act as a wrong client.
inline constexpr const char* kKey = "restTestKey0123456789";
inline constexpr const char* kSecret = "restTestSecret9876543210";
// Falls exactly on a minute, a 10-second step and a UTC day, so tests can work out by hand how
// much of a window is left.
inline constexpr int64_t kStart = 1767225600000;  // 2026-01-01 00:00:00 UTC

class RestFixture : public ::testing::Test {
 protected:
  RestFixture() : engine_(DefaultConfig(kKey, kSecret), kStart), api_(engine_) {}

  RestResponse Send(const std::string& method, const std::string& path, const std::string& query,
                    const std::string& body = "", const std::string& apiKey = "") {
    RestRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body = body;
    // An empty key means no header at all, which is how unsigned requests are sent.
    if (!apiKey.empty()) request.headers["x-mbx-apikey"] = apiKey;
    return api_.Handle(request, now_);
  }

  // Signed with kSecret: timestamp (the client's clock) and signature go last.
  RestResponse Signed(const std::string& method, const std::string& path, std::string query,
                      const std::string& apiKey = kKey, const std::string& secret = kSecret) {
    if (!query.empty()) query += '&';
    query += "timestamp=" + std::to_string(now_);
    // The hash covers the query with its timestamp but without the signature itself. For
    // "symbol=BTCUSDT" at the starting clock that is "symbol=BTCUSDT&timestamp=1767225601000".
    // Parameters travel in the query for POST too; the body stays empty.
    return Send(method, path, query + "&signature=" + HmacSha256Hex(secret, query), "", apiKey);
  }

  // The last argument turns off exceptions: bad JSON gives a discarded value, for which
  // is_object() is false, so Code and Msg cope with HTML or cut bodies.
  static nlohmann::json Body(const RestResponse& response) {
    return nlohmann::json::parse(response.body, nullptr, false);
  }

  // {"code":..,"msg":..} of an error answer, or -0 when it is not one.
  static int Code(const RestResponse& response) {
    auto body = Body(response);
    return body.is_object() && body.contains("code") ? body["code"].get<int>() : 0;
  }

  static std::string Msg(const RestResponse& response) {
    auto body = Body(response);
    return body.is_object() && body.contains("msg") ? body["msg"].get<std::string>() : "";
  }

  // The default price rests below the ask, so the order stays open. Nothing is URL-encoded, and
  // extra is appended as it is, so it must begin with '&'.
  RestResponse PlaceBuy(const std::string& clientId, const std::string& price = "29000",
                        const std::string& extra = "") {
    return Signed("POST", "/api/v3/order",
                  "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=" +
                      price + "&newClientOrderId=" + clientId + extra);
  }

  RestResponse QueryByClientId(const std::string& clientId) {
    return Signed("GET", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=" + clientId);
  }

  // Must stay declared before api_, which is constructed from it.
  Engine engine_;
  RestApi api_;
  // The test's only clock, one second into a minute; it moves only when a test adds to it.
  int64_t now_ = kStart + 1000;
};

}  // namespace sim::testing
