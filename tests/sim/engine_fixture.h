// A small market for engine tests: the default BTCUSDT/BNBUSDT pair on a
// manual price path, one account "k", time in the test's hands.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"

namespace sim::testing {

// Text that does not parse records a failure and then yields zero, so the test runs on with a
// wrong number instead of stopping here.
inline Decimal Dec(const char* text) {
  auto d = Decimal::Parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Decimal());
}

class EngineTest : public ::testing::Test {
 public:
  static constexpr int64_t kStart = 1700000000000;  // 2023-11-14T22:13:20Z

 protected:
  EngineTest() : engine_(DefaultConfig("k", "s"), kStart) {}

  NewOrderRequest Limit(Side side, const char* price, const char* qty,
                        TimeInForce tif = TimeInForce::kGtc, const std::string& clientId = "",
                        const std::string& symbol = "BTCUSDT") {
    NewOrderRequest r;
    r.apiKey = "k";
    r.symbol = symbol;
    r.side = side;
    r.type = OrderType::kLimit;
    r.timeInForce = tif;
    r.price = Dec(price);
    r.quantity = Dec(qty);
    if (!clientId.empty()) r.newClientOrderId = clientId;
    return r;
  }

  // For orders that must be accepted: an error fails the test without stopping it and gives back a
  // blank report. Tests of refusals call PlaceOrder themselves.
  OrderReport Place(const NewOrderRequest& r) {
    auto placed = engine_.PlaceOrder(r, now_);
    EXPECT_TRUE(placed.ok()) << (placed.ok() ? "" : placed.error().msg);
    return placed.ok() ? *placed : OrderReport{};
  }

  std::string Free(const char* asset) { return engine_.Balance("k", asset).first.ToString(); }
  std::string Locked(const char* asset) { return engine_.Balance("k", asset).second.ToString(); }

  // SetBalance answers with an error, so an empty answer is success. A failed ASSERT leaves this
  // helper, not the calling test.
  void Give(const char* asset, const char* amount) {
    ASSERT_FALSE(engine_.SetBalance("k", asset, Dec(amount)));
  }

  // now_ goes forward first, so the price change and the calls after it carry the same time.
  void MoveTo(const char* price, int64_t afterMs = 1000) {
    now_ += afterMs;
    ASSERT_TRUE(engine_.SetPrice("BTCUSDT", Dec(price), now_).ok());
  }

  Engine engine_;
  int64_t now_ = kStart;
};

}  // namespace sim::testing
