/*
 * Checks what a client sees, and what the engine keeps, when the REST layer is told to misbehave.
 * A test fills in a Fault, hands it to api_ and sends requests through the fixture, whose helper
 * queries are ordinary requests too and can meet a fault that is still pending. In the order tests
 * the answer is checked first and the engine is then asked for the order, which separates faults
 * that stop a request from those that only spoil or delay its answer. Time is the fixture's now_,
 * so no test really waits.
 */
#include <gtest/gtest.h>

#include "rest_fixture.h"

namespace sim {
namespace {

class RestFaultsTest : public testing::RestFixture {
 protected:
  // Whether the engine holds an order with this client id.
  bool Exists(const std::string& clientId) {
    RestResponse response = QueryByClientId(clientId);
    // Any other answer, such as a fault that is still pending, fails the test here instead of
    // passing for a missing order.
    EXPECT_TRUE(response.status == 200 || Code(response) == -2013) << response.body;
    return response.status == 200;
  }
};

TEST_F(RestFaultsTest, StatusFaultHitsTheNextRequestsOfItsPath) {
  Fault fault;
  fault.kind = FaultKind::kStatus;
  fault.count = 2;
  fault.path = "/api/v3/time";
  fault.status = 503;
  fault.body =
      R"({"code":-1008,"msg":"Server is currently overloaded with other requests. Please try again in a few minutes."})";
  api_.ScheduleFault(fault);

  EXPECT_EQ(Send("GET", "/api/v3/ping", "").status, 200);  // other path: untouched
  for (int i = 0; i < 2; ++i) {
    RestResponse response = Send("GET", "/api/v3/time", "");
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(Code(response), -1008);
  }
  // Both counted hits are used up, so the same path answers normally again; the ping before them
  // did not use one.
  EXPECT_EQ(Send("GET", "/api/v3/time", "").status, 200);

  // A firewall block is an HTML page, not the JSON error shape.
  fault.status = 403;
  // The path is still /api/v3/time from the first fault, because the struct is reused.
  fault.count = 1;
  fault.body = "<html><body>Request blocked</body></html>";
  api_.ScheduleFault(fault);
  RestResponse blocked = Send("GET", "/api/v3/time", "");
  EXPECT_EQ(blocked.status, 403);
  EXPECT_EQ(blocked.body, fault.body);
  EXPECT_EQ(blocked.headers["Content-Type"], "text/html");
}

TEST_F(RestFaultsTest, StatusAndDropNeverReachTheEngine) {
  struct Case {
    FaultKind kind;
    int status;
    bool dropped;
  } cases[] = {{FaultKind::kStatus, 502, false}, {FaultKind::kDrop, 0, true}};
  int n = 0;
  for (const Case& c : cases) {
    Fault fault;
    fault.kind = c.kind;
    // Set for both kinds, but a dropped connection has no status to compare, so the 0 in the kDrop
    // case is never checked.
    fault.status = 502;
    api_.ScheduleFault(fault);
    // A new id per case keeps an order from one case from answering for another.
    std::string id = "never-" + std::to_string(n++);
    RestResponse response = PlaceBuy(id);
    EXPECT_EQ(response.dropConnection, c.dropped);
    if (!c.dropped) {
      EXPECT_EQ(response.status, c.status);
      // No body was given, so this code comes from the default error body for the status.
      EXPECT_EQ(Code(response), -1000);
    }
    // This query is itself a request to the API; it gets a real answer only because the single
    // fault was spent on the order.
    EXPECT_FALSE(Exists(id));
  }
}

// The engine accepts the order but the client gets an error, a late error or no answer. An error
// status therefore proves nothing about the order, and only a query by client id settles it.
TEST_F(RestFaultsTest, LostAnswerAfterTheEngineTookTheOrder) {
  struct Case {
    bool drop;
    int status;
    const char* body;
    int code;
    int64_t delayMs;
  } cases[] = {
      {false, 500, "", -1007, 0},
      {false, 504,
       R"({"code":-1000,"msg":"An unknown error occurred while processing the request."})", -1000,
       0},
      {false, 500, "", -1007, 2000},  // held: the order can be acted on first
      {true, 0, "", 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    Fault fault;
    fault.kind = FaultKind::kLostAfterAccept;
    fault.status = c.status;
    fault.body = c.body;
    fault.drop = c.drop;
    fault.delayMs = c.delayMs;
    api_.ScheduleFault(fault);
    // Requests that place no order pass the fault by.
    EXPECT_EQ(Send("GET", "/api/v3/time", "").status, 200);

    std::string id = "lost-" + std::to_string(n++);
    RestResponse response = PlaceBuy(id);
    EXPECT_EQ(response.dropConnection, c.drop) << id;
    if (!c.drop) {
      EXPECT_EQ(response.status, c.status) << id;
      EXPECT_EQ(Code(response), c.code) << id;
      // The delay is only reported in the response; now_ does not move, so the test does not sleep
      // for the 2000 ms.
      EXPECT_EQ(response.delayMs, c.delayMs) << id;
    }
    // The order exists in all four cases, the dropped connection included.
    EXPECT_TRUE(Exists(id)) << id;
  }
}

TEST_F(RestFaultsTest, DelayAndMalformedBodyStillHandleTheRequest) {
  Fault delay;
  delay.kind = FaultKind::kDelay;
  delay.delayMs = 30000;
  api_.ScheduleFault(delay);
  RestResponse delayed = PlaceBuy("slow-1");
  EXPECT_EQ(delayed.delayMs, 30000);
  EXPECT_EQ(delayed.status, 200);
  EXPECT_TRUE(Body(delayed).is_object());
  EXPECT_TRUE(Exists("slow-1"));

  Fault malformed;
  malformed.kind = FaultKind::kMalformedJson;
  // Exists queries this same path with GET, so its check below also relies on the POST having used
  // up the fault.
  malformed.path = "/api/v3/order";
  api_.ScheduleFault(malformed);
  RestResponse cut = PlaceBuy("cut-1");
  EXPECT_EQ(cut.status, 200);
  EXPECT_FALSE(cut.body.empty());
  // The body is there but does not parse: Body returns a discarded value instead of throwing.
  EXPECT_TRUE(Body(cut).is_discarded()) << cut.body;
  EXPECT_TRUE(Exists("cut-1"));
}

// The order is accepted with 200 at once, yet single queries, open orders and order history all
// miss it until the clock has moved by delayMs. A client that takes -2013 as proof of failure
// would place it twice.
TEST_F(RestFaultsTest, HiddenNewOrderShowsUpAfterTheDelay) {
  Fault fault;
  fault.kind = FaultKind::kHiddenNewOrder;
  fault.delayMs = 3000;
  api_.ScheduleFault(fault);
  ASSERT_EQ(PlaceBuy("late-1").status, 200);

  // Signs a new request on each call, so the second use sees the moved clock.
  auto openCount = [&] {
    return Body(Signed("GET", "/api/v3/openOrders", "symbol=BTCUSDT")).size();
  };
  EXPECT_EQ(Code(QueryByClientId("late-1")), -2013);
  EXPECT_EQ(openCount(), 0u);
  EXPECT_EQ(Body(Signed("GET", "/api/v3/allOrders", "symbol=BTCUSDT")).size(), 0u);
  // Exactly delayMs later the order is visible; the boundary itself already counts as shown.
  now_ += 3000;
  EXPECT_EQ(QueryByClientId("late-1").status, 200);
  EXPECT_EQ(openCount(), 1u);

  // Only that one order was hidden.
  ASSERT_EQ(PlaceBuy("late-2").status, 200);
  EXPECT_EQ(QueryByClientId("late-2").status, 200);
}

TEST_F(RestFaultsTest, RandomFaultsFollowTheSeed) {
  // Each run gets its own engine and API, so no state carries over and the seed is the only thing
  // that differs. The result is one character per request, '.' for 200 and 'x' for a fault.
  auto run = [&](uint64_t seed) {
    Engine engine(DefaultConfig(testing::kKey, testing::kSecret), testing::kStart);
    RestApi api(engine);
    Fault fault;
    fault.kind = FaultKind::kStatus;
    fault.status = 500;
    api.SetRandomFaults(0.3, seed, fault);
    std::string statuses;
    for (int i = 0; i < 60; ++i) {
      RestRequest request{"GET", "/api/v3/ping", "", "", {}, "127.0.0.1"};
      statuses += api.Handle(request, now_).status == 200 ? '.' : 'x';
    }
    return statuses;
  };
  std::string first = run(42);
  EXPECT_EQ(first, run(42));
  EXPECT_NE(first, run(43));
  size_t hits = static_cast<size_t>(std::count(first.begin(), first.end(), 'x'));
  // At a chance of 0.3, 60 requests give about 18 faults; the wide bounds of 6 to 34 check the
  // rate without depending on one exact sequence.
  EXPECT_GT(hits, 5u) << first;
  EXPECT_LT(hits, 35u) << first;

  // A chance of 1.0 hits each request, and a default Fault answers 500. ClearFaults has to switch
  // off this random mode as well.
  api_.SetRandomFaults(1.0, 1, Fault{});
  EXPECT_EQ(Send("GET", "/api/v3/ping", "").status, 500);
  api_.ClearFaults();
  EXPECT_EQ(Send("GET", "/api/v3/ping", "").status, 200);
}

}  // namespace
}  // namespace sim
