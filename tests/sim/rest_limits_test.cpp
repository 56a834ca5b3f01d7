/*
 * Pins down the request weight and order count limits, first on a bare RateLimiter and then
 * through the whole REST layer. The limiter tests pass the time into each call, while the API
 * tests take it from the fixture's now_, which stands still until a test moves it, so usage adds
 * up within a window and Retry-After can be checked exactly. Going over the weight limit escalates
 * from 429 to 418 for an address; orders are counted separately, per 10 seconds and per day.
 * Charges last from one request to the next, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include "rest/rate_limiter.h"
#include "rest_fixture.h"

namespace sim {
namespace {

using testing::kStart;

TEST(RestRateLimiter, OverLimitGives429ThenBansWith418) {
  RateLimiter limiter;
  RateLimitConfig config;
  config.weightPerMinute = 100;
  config.ignoredLimitsBeforeBan = 2;
  config.firstBanSeconds = 120;
  limiter.Configure(config);
  const int64_t t = kStart + 45000;  // 15 s before the minute ends

  // A status of 0 means the charge was allowed. With a limit of 100, 60 + 40 fits exactly and the
  // next single unit goes over. A 429 asks the caller to wait for the end of the minute (15 s), a
  // 418 for the end of the ban (120 s).
  struct Step {
    int weight;
    int status;
    int64_t retryAfter;
  } steps[] = {
      {60, 0, 0},    {40, 0, 0},    // exactly at the limit
      {1, 429, 15},  {1, 429, 15},  // two ignored 429s are tolerated
      {1, 418, 120},                // the third turns into a ban
      {1, 418, 120},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    LimitVerdict verdict = limiter.ChargeApi("10.0.0.1", steps[i].weight, t);
    EXPECT_EQ(verdict.status, steps[i].status) << "step " << i;
    EXPECT_EQ(verdict.retryAfterSeconds, steps[i].retryAfter) << "step " << i;
    EXPECT_EQ(verdict.code, verdict.status != 0 ? -1003 : 0) << "step " << i;
  }
  // The minute rolled over 45 s earlier, but the ban outlasts the window: 60 of its 120 seconds
  // remain. The message gives the end as an absolute time in milliseconds.
  LimitVerdict banned = limiter.ChargeApi("10.0.0.1", 1, t + 60000);
  EXPECT_EQ(banned.status, 418);
  EXPECT_EQ(banned.retryAfterSeconds, 60);
  EXPECT_NE(banned.message.find("IP banned until " + std::to_string(t + 120000) + "."),
            std::string::npos)
      << banned.message;
  // Another address is not touched.
  EXPECT_EQ(limiter.ChargeApi("10.0.0.2", 1, t).status, 0);

  // After the ban a fresh window; the next ban lasts twice as long.
  EXPECT_EQ(limiter.ChargeApi("10.0.0.1", 100, t + 120000).status, 0);
  // The count of ignored 429s starts again after a ban, so two are tolerated before the third call
  // over the limit bans for 2 x 120 = 240 s.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(limiter.ChargeApi("10.0.0.1", 1, t + 120000).status, 429);
  LimitVerdict second = limiter.ChargeApi("10.0.0.1", 1, t + 120000);
  EXPECT_EQ(second.status, 418);
  EXPECT_EQ(second.retryAfterSeconds, 240);
}

// The window is fixed to the clock, not sliding: a full 10 units at 59999 ms and another 10 at
// 60000 ms both pass, although they are one millisecond apart.
TEST(RestRateLimiter, WindowsFollowTheClockMinute) {
  RateLimiter limiter;
  RateLimitConfig config;
  config.weightPerMinute = 10;
  limiter.Configure(config);
  EXPECT_EQ(limiter.ChargeApi("a", 10, kStart + 59999).status, 0);
  EXPECT_EQ(limiter.UsedApiWeight("a", kStart + 59999), 10);
  // One millisecond later is a new minute.
  EXPECT_EQ(limiter.UsedApiWeight("a", kStart + 60000), 0);
  EXPECT_EQ(limiter.ChargeApi("a", 10, kStart + 60000).status, 0);
}

TEST(RestRateLimiter, OrderCountPer10SecondsAndDay) {
  RateLimiter limiter;
  RateLimitConfig config;
  config.ordersPer10Seconds = 2;
  config.ordersPerDay = 3;
  limiter.Configure(config);
  const int64_t t = kStart + 3000;
  for (int i = 0; i < 2; ++i) {
    // OrderRoom only asks and OrderAccepted does the counting. If asking also took a slot, the
    // second round would already find the limit of 2 reached.
    ASSERT_EQ(limiter.OrderRoom("k", t).status, 0);
    limiter.OrderAccepted("k", t);
  }
  LimitVerdict full = limiter.OrderRoom("k", t);
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.code, -1015);
  EXPECT_EQ(full.message, "Too many new orders; current limit is 2 orders per 10 SECOND.");
  // t is 3 s into its 10-second window, so 7 s are left.
  EXPECT_EQ(full.retryAfterSeconds, 7);
  // A fill frees a slot.
  limiter.OrderFilled("k", t);
  EXPECT_EQ(limiter.OrderRoom("k", t).status, 0);
  limiter.OrderAccepted("k", t);
  // The fill freed its slot in the day as well.
  ASSERT_EQ(limiter.OrderRoom("k", t + 10000).status, 0);
  limiter.OrderAccepted("k", t + 10000);
  // A fresh 10-second window, but the day is used up.
  LimitVerdict day = limiter.OrderRoom("k", t + 20000);
  EXPECT_EQ(day.status, 429);
  EXPECT_EQ(day.message, "Too many new orders; current limit is 3 orders per 1 DAY.");
  // The day limit refuses the order even though nothing is counted in the current 10 seconds.
  EXPECT_EQ(limiter.OrderCount10s("k", t + 20000), 0);
}

// Only names the group. Each test gets a fresh engine, API and clock, so usage and bans do not
// leak from one test to the next.
class RestLimitsTest : public testing::RestFixture {};

TEST_F(RestLimitsTest, WeightHeadersAnd429ThroughTheApi) {
  api_.SetWeightLimit(50);
  struct Step {
    int status;
    const char* used;
  } steps[] = {{200, "20"}, {200, "40"}, {429, "60"}};
  for (const Step& step : steps) {
    RestResponse response = Send("GET", "/api/v3/exchangeInfo", "symbol=BTCUSDT");
    EXPECT_EQ(response.status, step.status);
    EXPECT_EQ(response.headers["x-mbx-used-weight-1m"], step.used);
    EXPECT_EQ(response.headers["x-mbx-used-weight"], step.used);
  }
  RestResponse limited = Send("GET", "/api/v3/ping", "");
  EXPECT_EQ(limited.status, 429);
  // The clock is one second into the minute, so 59 s remain.
  EXPECT_EQ(limited.headers["Retry-After"], "59");
  EXPECT_EQ(Msg(limited),
            "Too much request weight used; current limit is 50 request weight per 1 MINUTE. Please "
            "use WebSocket Streams for live updates to avoid polling the API.");
  EXPECT_EQ(Code(limited), -1003);

  // exchangeInfo tells clients the configured limit.
  now_ += 60000;
  auto info = Body(Send("GET", "/api/v3/exchangeInfo", ""));
  EXPECT_EQ(info["rateLimits"][0]["limit"], 50);
}

TEST_F(RestLimitsTest, RepeatedAbuseTurnsInto418) {
  api_.SetWeightLimit(1);
  std::vector<int> statuses;
  for (int i = 0; i < 6; ++i) statuses.push_back(Send("GET", "/api/v3/ping", "").status);
  // By default three 429s are tolerated: the first ping uses the whole limit of 1, the next three
  // are refused, and the fourth over the limit starts the ban.
  EXPECT_EQ(statuses, (std::vector<int>{200, 429, 429, 429, 418, 418}));
  // The ban applies to the caller, not to a path, so a different endpoint is refused too.
  RestResponse banned = Send("GET", "/api/v3/time", "");
  EXPECT_EQ(banned.headers["Retry-After"], "120");
  EXPECT_EQ(Code(banned), -1003);
  // The clock stood still throughout, so exactly 120 s later the ban is over.
  now_ += 120000;
  EXPECT_EQ(Send("GET", "/api/v3/ping", "").status, 200);
}

// Weight depends on the parameters as well as the path: a larger depth limit costs more, leaving
// out the symbol costs far more, and naming an orderId makes myTrades cheaper.
TEST_F(RestLimitsTest, EndpointWeights) {
  struct Case {
    const char* path;
    const char* query;
    bool isSigned;
    int weight;
  } cases[] = {
      {"/api/v3/ping", "", false, 1},
      {"/api/v3/depth", "symbol=BTCUSDT", false, 5},
      {"/api/v3/depth", "symbol=BTCUSDT&limit=500", false, 25},
      {"/api/v3/depth", "symbol=BTCUSDT&limit=1000", false, 50},
      {"/api/v3/depth", "symbol=BTCUSDT&limit=6000", false, 250},
      {"/api/v3/ticker/24hr", "symbol=BTCUSDT", false, 2},
      {"/api/v3/ticker/24hr", "", false, 80},
      {"/api/v3/klines", "symbol=BTCUSDT&interval=1h", false, 2},
      {"/api/v3/exchangeInfo", "", false, 20},
      {"/api/v3/account", "", true, 20},
      {"/api/v3/openOrders", "symbol=BTCUSDT", true, 6},
      {"/api/v3/openOrders", "", true, 80},
      {"/api/v3/myTrades", "symbol=BTCUSDT", true, 20},
      {"/api/v3/myTrades", "symbol=BTCUSDT&orderId=1", true, 5},
      {"/api/v3/allOrders", "symbol=BTCUSDT", true, 20},
      {"/api/v3/order", "symbol=BTCUSDT&orderId=1", true, 4},  // failed: still charged
  };
  for (const Case& c : cases) {
    // The header shows the running total of the minute, so it equals one call's weight only in a
    // new window; otherwise the second case would show 1 + 5 = 6.
    now_ += 60000;  // a fresh window each
    RestResponse response =
        c.isSigned ? Signed("GET", c.path, c.query) : Send("GET", c.path, c.query);
    EXPECT_EQ(response.headers["x-mbx-used-weight-1m"], std::to_string(c.weight))
        << c.path << "?" << c.query;
  }
}

TEST_F(RestLimitsTest, SuccessfulOrdersWeighNothingAndAreCounted) {
  RestResponse placed = PlaceBuy("w-1");
  ASSERT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(placed.headers["x-mbx-used-weight-1m"], "0");
  EXPECT_EQ(placed.headers["x-mbx-order-count-10s"], "1");
  EXPECT_EQ(placed.headers["x-mbx-order-count-1d"], "1");

  // Differs from an accepted order only by a third decimal in the price. A rejected order costs 1
  // weight and its answer carries no order count.
  RestResponse rejected = PlaceBuy("w-2", "29000.001");
  EXPECT_EQ(rejected.status, 400);
  EXPECT_EQ(rejected.headers["x-mbx-used-weight-1m"], "1");
  EXPECT_EQ(rejected.headers.count("x-mbx-order-count-10s"), 0u);

  RestResponse cancelled =
      Signed("DELETE", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=w-1");
  EXPECT_EQ(cancelled.status, 200) << cancelled.body;
  // The total is still the 1 from the rejected order, so the successful cancel added nothing.
  EXPECT_EQ(cancelled.headers["x-mbx-used-weight-1m"], "1");

  // Works on a copy of the current limits, so the settings not changed here keep their values.
  RateLimitConfig limits = api_.RateLimits();
  limits.freeSuccessfulOrders = false;
  limits.ordersPer10Seconds = 2;
  api_.SetRateLimits(limits);
  // The usage so far survives the change of limits: 1 from before plus 1 for an order that is no
  // longer free.
  EXPECT_EQ(PlaceBuy("w-3").headers["x-mbx-used-weight-1m"], "2");
  RestResponse tooMany = PlaceBuy("w-4");
  // w-1 and w-3 fill the limit of 2. Cancelling w-1 gave no slot back; only a fill does that.
  EXPECT_EQ(tooMany.status, 429);
  EXPECT_EQ(Code(tooMany), -1015);
  // One second of the 10-second window has passed, so 9 remain.
  EXPECT_EQ(tooMany.headers["Retry-After"], "9");
  // The order was refused before the engine took it.
  EXPECT_EQ(Code(QueryByClientId("w-4")), -2013);
}

// The first order fills at once, but its own answer still counts it as 1. The slot is freed
// afterwards, so the second order shows 1 again; that one rests and keeps its slot, and the third
// shows 2.
TEST_F(RestLimitsTest, FilledOrderFreesItsSlotAfterTheAnswer) {
  struct Step {
    const char* price;
    const char* count10s;
  } steps[] = {{"30100", "1"}, {"29000", "1"}, {"29000", "2"}};  // the first crosses the ask
  int n = 0;
  for (const Step& step : steps) {
    RestResponse response = PlaceBuy("slot-" + std::to_string(n++), step.price);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.headers["x-mbx-order-count-10s"], step.count10s) << step.price;
  }
}

TEST_F(RestLimitsTest, CancelReplaceWhenTheOrderCountIsFull) {
  RateLimitConfig limits = api_.RateLimits();
  limits.ordersPer10Seconds = 1;
  api_.SetRateLimits(limits);
  ASSERT_EQ(PlaceBuy("full-old").status, 200);
  // Reused for both requests below, which differ only in the mode appended at the end.
  const std::string replace =
      "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrigClientOrderId=full-old&side=BUY&"
      "type=LIMIT&timeInForce=GTC&quantity=0.001&price=28000&newClientOrderId=full-new";

  // By default nothing happens at all.
  RestResponse untouched = Signed("POST", "/api/v3/order/cancelReplace", replace);
  // The refusal comes before the cancel, so the old order is still open.
  EXPECT_EQ(untouched.status, 429);
  EXPECT_EQ(Code(untouched), -1015);
  EXPECT_EQ(Body(QueryByClientId("full-old"))["status"], "NEW");

  // CANCEL_ONLY still cancels and says why the new order failed.
  RestResponse cancelOnly = Signed("POST", "/api/v3/order/cancelReplace",
                                   replace + "&orderRateLimitExceededMode=CANCEL_ONLY");
  EXPECT_EQ(cancelOnly.status, 409) << cancelOnly.body;
  auto body = Body(cancelOnly);
  EXPECT_EQ(body["code"], -2021);
  EXPECT_EQ(body["data"]["cancelResult"], "SUCCESS");
  EXPECT_EQ(body["data"]["newOrderResult"], "FAILURE");
  EXPECT_EQ(body["data"]["newOrderResponse"]["code"], -1015);
  EXPECT_EQ(body["data"]["cancelResponse"]["status"], "CANCELED");
  EXPECT_EQ(Code(QueryByClientId("full-new")), -2013);
}

TEST_F(RestLimitsTest, SapiHasItsOwnBudgetAndHeader) {
  RestResponse fee = Signed("GET", "/sapi/v1/asset/tradeFee", "symbol=BTCUSDT");
  EXPECT_EQ(fee.status, 200) << fee.body;
  EXPECT_EQ(fee.headers["x-sapi-used-ip-weight-1m"], "1");
  EXPECT_EQ(fee.headers.count("x-mbx-used-weight-1m"), 0u);
  // Shows 1 and not 2, because the earlier sapi call was charged to a separate budget.
  EXPECT_EQ(Send("GET", "/api/v3/ping", "").headers["x-mbx-used-weight-1m"], "1");
}

}  // namespace
}  // namespace sim
