// The order calls' answers and result texts, the client order id and the
// wave pattern, and the rebuilding of the open-order picture.
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "exchange_fixture.h"
#include "support/outcome_printers.h"

namespace vantrel::testing {
namespace {

// startTime 2023-11-14 22:13:20 UTC = 1700000000 s; wave 1699999999123 ms.
class ExchangeOrders : public ExchangeTest {
 protected:
  // The base fixture's SetUp has to run first, because it prepares the bot whose two times are
  // then set. Ids built by the code under test carry both values, so the expected texts in these
  // tests hold only with these settings.
  void SetUp() override {
    ExchangeTest::SetUp();
    bot().startTime = UnixMillisToDateTime(kStartMs);
    // Milliseconds here, while ids carry whole seconds: 1699999999123 appears in an id as
    // 1699999999, with the last three digits dropped.
    bot().TimeFirstOrder = 1699999999123;
  }
  // Builds the expected id without calling the code under test. The first letter of dirSide is the
  // direction and the second the side, so "LB" with "001" gives L1700000000B1699999999N001. The
  // number goes in as it stands, without padding, which lets a test pass a malformed one such as
  // "002x".
  std::string Id(const char* dirSide, const char* number) const {
    return std::string(1, dirSide[0]) + "1700000000" + dirSide[1] + "1699999999N" + number;
  }
  // One element of the exchange's open-order list. The default time is 500 ms after the start time
  // and later than the wave's first order, so such an order counts as belonging to the wave. Tests
  // that need an order to be too old pass their own time.
  static std::string OpenOrder(const std::string& id, const char* side, const char* status = "NEW",
                               const char* price = "100.5", int64_t time = 1700000000500) {
    // The order number is derived from the time: 1700000000500 % 100000 gives 500. Orders with the
    // default time therefore share a number, and the tests tell them apart by client order id.
    return R"({"symbol":"BTCUSDT","orderId":)" + std::to_string(time % 100000) +
           R"(,"clientOrderId":")" + id + R"(","price":")" + price +
           R"(","origQty":"1.00000000","executedQty":"0.00000000","status":")" + status +
           R"(","type":"LIMIT","side":")" + side + R"(","time":)" + std::to_string(time) + "}";
  }
};

TEST_F(ExchangeOrders, ClientOrderIdAndWavePattern) {
  struct IdCase {
    const char* direction;
    const char* side;
    const char* number;
    const char* expected;
  };
  // The number is filled with zeros to three digits, so 7 becomes 007 and 0 becomes 000. A longer
  // one is kept whole: 1234 stays 1234 and is not cut to three digits.
  const IdCase ids[] = {{"LONG", "BUY", "7", "L1700000000B1699999999N007"},
                        {"LONG", "SELL", "0", "L1700000000S1699999999N000"},
                        {"SHORT", "SELL", "12", "S1700000000S1699999999N012"},
                        {"LONG", "BUY", "123", "L1700000000B1699999999N123"},
                        {"LONG", "BUY", "1234", "L1700000000B1699999999N1234"}};
  for (const IdCase& c : ids) {
    EXPECT_EQ(MakeClientOrderId(bot(), c.direction, c.side, "1699999999123", c.number), c.expected);
  }
  // Under a zone two hours east the id still carries UTC seconds.
  rig.clock.SetOffsets(120, 60);
  // The start time is held as local wall time, so it moves by the same two hours (7200000 ms) as
  // the zone. Converting it back must take those hours off again and give 1700000000, or ids would
  // differ between zones.
  bot().startTime = UnixMillisToDateTime(kStartMs + 2 * 3600000);
  EXPECT_EQ(MakeClientOrderId(bot(), "LONG", "BUY", "1699999999123", "7"),
            "L1700000000B1699999999N007");

  struct PatternCase {
    char direction;
    const char* id;
    bool matches;
  };
  // The wave's seconds must agree to the last digit, while the start time may be another run's, so
  // orders survive a restart of the bot. The open end matters to LoadOpenOrders: an id with a
  // trailing letter passes here and is first stopped when its number is converted.
  const PatternCase patterns[] = {
      {'L', "L1600000000B1699999999N001", true},    // any start time
      {'L', "L1700000000S1699999999N0", true},      // either side, one digit
      {'L', "L1700000000B1699999999N001x", true},   // not anchored at the end
      {'L', "S1700000000B1699999999N001", false},   // other direction
      {'L', "L1700000000B1699999998N001", false},   // other wave
      {'L', "L1700000000X1699999999N001", false},   // no side letter
      {'L', "L1700000000B1699999999N", false},      // no number
      {'L', "xL1700000000B1699999999N001", false},  // anchored at the start
      {'S', "S1700000000B1699999999N001", true},
  };
  for (const PatternCase& c : patterns) {
    EXPECT_EQ(MatchesWavePattern(bot(), c.direction, c.id), c.matches) << c.id;
  }
}

// One answer of the exchange and the result the call must make of it. In the OrderCreate test a
// status of 0 means that the transport fails and no reply arrives at all.
struct ResultCase {
  const char* name;
  int status;
  std::string body;
  PlaceResult expected;
};

// kUnconfirmed is the catch-all: a 200 answer without an id, a refusal with no outcome of its own
// and a missing answer all end there. The caller then can't tell from the result alone whether an
// order exists.
const PlaceResult kNo = NotPlaced(PlaceOutcome::kUnconfirmed);
const PlaceResult kWrongId = NotPlaced(PlaceOutcome::kWrongOrderId);
const PlaceResult kTooSmall = NotPlaced(PlaceOutcome::kMinNotional);

TEST_F(ExchangeOrders, OrderCreateResultTexts) {
  const std::string placed =
      R"({"symbol":"BTCUSDT","orderId":28,"clientOrderId":"L1700000000B1699999999N001",)"
      R"("price":"30000.01","origQty":"0.00150000","executedQty":"0.00000000",)"
      R"("status":"NEW","type":"LIMIT","side":"BUY"})";
  // Two codes decide by themselves: -2010 and -2011 give kWrongOrderId. For -1013 the message
  // decides, since the same code covers several filters: NOTIONAL and MIN_NOTIONAL give
  // kMinNotional, while PRICE_FILTER stays unconfirmed.
  const ResultCase cases[] = {
      {"placed", 200, placed, Placed("L1700000000B1699999999N001")},
      {"200 without clientOrderId", 200, R"({"orderId":28})", kNo},
      {"-2010", 400, R"({"code":-2010,"msg":"Account has insufficient balance."})", kWrongId},
      {"-2011", 400, R"({"code":-2011,"msg":"Unknown order sent."})", kWrongId},
      {"MIN_NOTIONAL", 400, R"({"code":-1013,"msg":"Filter failure: MIN_NOTIONAL"})", kTooSmall},
      {"NOTIONAL, today's name of the filter", 400,
       R"({"code":-1013,"msg":"Filter failure: NOTIONAL"})", kTooSmall},
      {"other refusal", 400, R"({"code":-1013,"msg":"Filter failure: PRICE_FILTER"})", kNo},
      {"no answer", 0, "", kNo},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both arrays are reset for each case, with different sizes, so an order recorded on the wrong
    // side shows up. A placed BUY must turn 2 and 1 into 3 and 1.
    bot().val1_orderDataArray.assign(2, OrderData{});
    bot().val2_orderDataArray.assign(1, OrderData{});
    if (c.status == 0) {
      rig.http.FailTransport();
    } else {
      rig.http.Reply(c.status, c.body);
    }
    // The id passed in is "x", but the expected one is the id from the answer. The result
    // therefore reports what the exchange confirmed and not what was asked for.
    EXPECT_EQ(OrderCreate(bot(), "LIMIT", "BUY", "0.0015", "30000.01", "", "x"), c.expected);
    const bool recorded = c.expected.placed();
    // A record is added only for a confirmed order. Any other result leaves the array at 2, so the
    // bot does not track an order it has no confirmation for.
    EXPECT_EQ(bot().val1_orderDataArray.size(), recorded ? 3u : 2u);
    EXPECT_EQ(bot().val2_orderDataArray.size(), 1u);
  }
  // The loop's last case left two BUY records, so this order becomes the third, and back() is the
  // record just added.
  rig.http.Reply(200, placed);
  OrderCreate(bot(), "LIMIT", "BUY", "0.0015", "30000.01", "", "x");
  const OrderData& last = bot().val1_orderDataArray.back();
  EXPECT_EQ(last.clientOrderId, "L1700000000B1699999999N001");
  // The exchange sends the order number as a JSON number, and the record keeps it as text. Price
  // and quantities go the other way, from JSON strings to doubles.
  EXPECT_EQ(last.orderId, "28");
  EXPECT_EQ(last.side, "BUY");
  EXPECT_EQ(last.status, "NEW");
  EXPECT_EQ(last.type, "LIMIT");
  EXPECT_DOUBLE_EQ(last.price, 30000.01);
  EXPECT_DOUBLE_EQ(last.origQty, 0.0015);
  EXPECT_DOUBLE_EQ(last.executedQty, 0);
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Buy orders array increased to 3"));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> order_type LIMIT"));
  // The console is not cleared in this test, so this line still stands from the MIN_NOTIONAL case
  // of the loop above.
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Order Create : Error : Filter failure: MIN_NOTIONAL"));

  // IOC: a too-small order is MIN_NOTIONAL as well, never the message as an id.
  rig.http.Reply(400, R"({"code":-1013,"msg":"Filter failure: MIN_NOTIONAL"})");
  EXPECT_EQ(OrderCreateIOC(bot(), "LIMIT", "SELL", "1", "2", "", "x"), kTooSmall);
}

TEST_F(ExchangeOrders, CancelReplaceResultTexts) {
  // The new order sits one level down, in newOrderResponse. Its id and amounts must be read from
  // there and not from the top of the answer.
  const std::string replaced =
      R"({"cancelResult":"SUCCESS","newOrderResult":"SUCCESS","cancelResponse":{},)"
      R"("newOrderResponse":{"orderId":9,"clientOrderId":"L1700000000S1699999999N000",)"
      R"("price":"101","origQty":"2","executedQty":"0","status":"NEW","type":"LIMIT","side":"SELL"}})";
  // A 200 status is not enough: newOrderResult has to be SUCCESS too. Among the refusals the code
  // outranks the message, so -2011 gives kWrongOrderId even though its text speaks of a partial
  // failure. The two replace failures stay distinct because in one of them, -2021, the old order
  // is gone.
  const ResultCase cases[] = {
      {"replaced", 200, replaced, Placed("L1700000000S1699999999N000")},
      {"200 new order not placed", 200,
       R"({"cancelResult":"SUCCESS","newOrderResult":"FAILURE","newOrderResponse":{}})", kNo},
      {"failed", 400, R"({"code":-2022,"msg":"Order cancel-replace failed."})",
       NotPlaced(PlaceOutcome::kReplaceFailed)},
      {"partially failed", 409, R"({"code":-2021,"msg":"Order cancel-replace partially failed."})",
       NotPlaced(PlaceOutcome::kOldCancelled)},
      {"partially failed, unknown order", 400,
       R"({"code":-2011,"msg":"Order cancel-replace partially failed."})", kWrongId},
      {"MIN_NOTIONAL", 400, R"({"code":-1013,"msg":"Filter failure: MIN_NOTIONAL"})", kTooSmall},
      {"NOTIONAL", 400, R"({"code":-1013,"msg":"Filter failure: NOTIONAL"})", kTooSmall},
      {"other", 400, R"({"code":-1100,"msg":"Illegal characters"})", kNo},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two SELL records with the old order in the second one. A successful replacement must take
    // over that place, so the size stays at 2 where OrderCreate would have grown it.
    bot().val2_orderDataArray.assign(2, OrderData{});
    bot().val2_orderDataArray[1].clientOrderId = "OLD";
    rig.http.Reply(c.status, c.body);
    EXPECT_EQ(CancelReplace(bot(), "LIMIT", "SELL", "2", "101", "", "OLD", "new"), c.expected);
    ASSERT_EQ(bot().val2_orderDataArray.size(), 2u);
    // The record changes hands only when the new order was placed. In the other cases it still
    // names OLD, and that includes -2021, where the outcome itself has to tell the caller that the
    // old order was cancelled.
    EXPECT_EQ(bot().val2_orderDataArray[1].clientOrderId,
              c.expected.placed() ? c.expected.id : "OLD");
  }
  // With nothing tracked on that side the new order is kept, not lost.
  bot().val2_orderDataArray.clear();
  rig.http.Reply(200, replaced);
  EXPECT_EQ(CancelReplace(bot(), "LIMIT", "SELL", "2", "101", "", "OLD", "new"),
            Placed("L1700000000S1699999999N000"));
  // The array was empty, so there was no record to overwrite, and the new order is appended as the
  // only one.
  ASSERT_EQ(bot().val2_orderDataArray.size(), 1u);
  EXPECT_DOUBLE_EQ(bot().val2_orderDataArray[0].price, 101);
}

TEST_F(ExchangeOrders, OrderCancelAndCheckOrderResultTexts) {
  struct Case {
    const char* name;
    int which;  // 0 OrderCancel, 1 CheckOrder, 2 CheckOrderStatus
    int status;
    std::string body;
    std::string expected;  // the outcome's printed word
  };
  // Quantities are strings with varying numbers of decimals, as the exchange may send them. This
  // lets the cases show that amounts are compared by value.
  auto order = [](const char* status, const char* orig, const char* exec) {
    return std::string(R"({"origClientOrderId":"id","clientOrderId":"id","status":")") + status +
           R"(","origQty":")" + orig + R"(","executedQty":")" + exec + R"("})";
  };
  // The executed amount outranks the status word: an order marked NEW with 1.00 executed of 1.0 is
  // no longer open, and one marked CANCELED with 1 of 1 counts as FILLED. For a cancel, -2011 is a
  // success because nothing is left to cancel, but only the code says so: the same message without
  // a code gives False.
  const Case cases[] = {
      {"cancelled", 0, 200, order("CANCELED", "1.0", "0.0"), "True"},
      {"cancelled after a part fill", 0, 200, order("CANCELED", "1.0", "0.4"), "PARTIALLY_FILLED"},
      {"filled in full", 0, 200, order("FILLED", "1.00000000", "1.0"), "FILLED"},
      {"unknown order", 0, 400, R"({"code":-2011,"msg":"Unknown order sent."})", "True"},
      {"other refusal", 0, 400, R"({"code":-1100,"msg":"x"})", "False"},
      {"400 without code", 0, 400, R"({"msg":"Unknown order sent."})", "False"},
      {"open", 1, 200, order("NEW", "1", "0"), "Yes"},
      {"part filled", 1, 200, order("PARTIALLY_FILLED", "1", "0.5"), "Yes"},
      {"executed equals ordered", 1, 200, order("NEW", "1.0", "1.00"), "No"},
      {"cancelled", 1, 200, order("CANCELED", "1", "0"), "No"},
      {"expired", 1, 200, order("EXPIRED", "1", "0"), "False"},
      {"does not exist", 1, 400, R"({"code":-2013,"msg":"Order does not exist."})", "False"},
      {"status: executed equals ordered", 2, 200, order("CANCELED", "1", "1"), "FILLED"},
      {"status: cancelled", 2, 200, order("CANCELED", "1", "0.5"), "CANCELED"},
      {"status: new", 2, 200, order("NEW", "1", "0"), "NEW"},
      {"status: expired", 2, 200, order("EXPIRED", "1", "0"), "False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One reply is queued per case, and the case's own call takes it. The three calls return
    // different types, so each result is turned into its printed word before the comparison.
    rig.http.Reply(c.status, c.body);
    // Each call's words are distinct, so the word names the outcome.
    const std::string result = c.which == 0   ? OutcomeWord(OrderCancel(bot(), "id"))
                               : c.which == 1 ? OutcomeWord(CheckOrder(bot(), "id"))
                                              : OutcomeWord(CheckOrderStatus(bot(), "id"));
    EXPECT_EQ(result, c.expected);
  }
  EXPECT_TRUE(ConsoleHasLine(" ! ERROR > Member \"code\" not found Order Cancel"));
  // No time server was asked, because none of the refusals above carries -1021. An ordinary
  // refusal must not trigger a clock check.
  EXPECT_TRUE(rig.ntp.asked.empty());
}

TEST_F(ExchangeOrders, OrderCancelAndCheckOrderSyncTheClockOnTheirOwnTimeAnswer) {
  // One answer for each of the two calls, both 3 s behind the machine's clock.
  rig.ntp.answers = {kStartMs - 3000, kStartMs - 3000};
  rig.http.Reply(400, R"({"code":-1021,"msg":"Timestamp outside of the recvWindow."})");
  // The refused call still reports failure after correcting the clock. It is the next request that
  // profits from the correction.
  EXPECT_EQ(OrderCancel(bot(), "id"), CancelOutcome::kFailed);
  rig.http.Reply(400, R"({"code":-1021,"msg":"Timestamp outside of the recvWindow."})");
  EXPECT_EQ(CheckOrder(bot(), "id"), CheckOutcome::kFailed);
  EXPECT_EQ(rig.ntp.asked.size(), 2u);
  // Two checks that both find 3 s leave a correction of 3 s, not 6: each one replaces the earlier
  // value instead of adding to it.
  EXPECT_EQ(RequestTimestamp(bot()), kStartMs - 3000);
}

// A placement refused for its time stamp placed nothing: it goes again at
// once, after the time check, with the corrected stamp; a second refusal is
// left to the caller.
TEST_F(ExchangeOrders, PlacementRefusedForItsTimeStampGoesOnceMoreWithAFreshOne) {
  const char* kLate =
      R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})";
  const std::string placed =
      R"({"symbol":"BTCUSDT","orderId":28,"clientOrderId":"N1","price":"2","origQty":"1",)"
      R"("executedQty":"0","status":"NEW","type":"LIMIT","side":"SELL"})";
  // Wraps the plain order answer in a cancel-replace answer, and the closing brace added after it
  // ends the outer object. All three calls thus get the same order to read.
  const std::string replaced = R"({"cancelResult":"SUCCESS","newOrderResult":"SUCCESS",)"
                               R"("newOrderResponse":)" +
                               placed + "}";
  enum class Kind { kCreate, kCreateIOC, kReplace };
  struct Case {
    const char* name;
    Kind kind;
    std::string success;
    const char* line;
  };
  const Case cases[] = {
      {"OrderCreate", Kind::kCreate, placed, "Order Create"},
      {"OrderCreateIOC", Kind::kCreateIOC, placed, "Order Create"},
      {"CancelReplace", Kind::kReplace, replaced, "Order cancelCreate"},
  };
  for (const Case& c : cases) {
    for (const bool secondRefused : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (secondRefused ? ", refused twice" : ""));
      // A new rig for each run, because the clock correction stays with the bot. Left over from an
      // earlier run, it would already shift the first stamp and the refusal would prove nothing.
      TestRig fresh;
      Bot& b = fresh.bot;
      b.SECRET = kDocSecret;
      b.LIC = EncodeLic(kDocApiKey);
      b.apiCluster = "api";
      b.apiDomain = "com";
      // With no pause the test clock stands still between requests, so the difference between the
      // two stamps is the correction alone.
      b.HTTP_PAUSE = 0;
      b.val2_orderDataArray.assign(1, OrderData{});
      // The machine's clock runs 3 s ahead of the time servers.
      fresh.ntp.answers = {kStartMs - 3000, kStartMs - 3000};
      fresh.http.Reply(400, kLate);
      // A third reply that would succeed is queued behind the second refusal. If the call tried
      // once more it would take that reply and report a placed order, and the checks below would
      // fail.
      if (secondRefused) {
        fresh.http.Reply(400, kLate);
        fresh.http.Reply(200, c.success);  // never asked
      } else {
        fresh.http.Reply(200, c.success);
      }
      PlaceResult r;
      switch (c.kind) {
        case Kind::kCreate:
          r = OrderCreate(b, "LIMIT", "SELL", "1", "2", "", "N1");
          break;
        case Kind::kCreateIOC:
          r = OrderCreateIOC(b, "LIMIT", "SELL", "1", "2", "", "N1");
          break;
        case Kind::kReplace:
          r = CancelReplace(b, "LIMIT", "SELL", "1", "2", "", "N0", "N1");
          break;
      }
      EXPECT_EQ(r.placed(), !secondRefused);
      // Two requests in both runs: the refused one and a single repeat. This is an ASSERT because
      // the stamps are read from both entries below.
      ASSERT_EQ(fresh.http.requests.size(), 2u);
      // Address and body are joined because the signed query may travel in either. The 10 is the
      // length of "timestamp=", and the value runs to the next & or, when none follows, to the end
      // of the text.
      const auto stampOf = [](const HttpRequest& request) {
        const std::string text = request.url + "&" + request.body;
        const size_t at = text.find("timestamp=") + 10;
        return std::stoll(text.substr(at, text.find('&', at) - at));
      };
      EXPECT_EQ(stampOf(fresh.http.requests[0]), kStartMs);
      // The repeat must be stamped and signed anew. Sending the first text again would carry
      // 1700000000000 once more and be refused for the same reason.
      EXPECT_EQ(stampOf(fresh.http.requests[1]), kStartMs - 3000);
      const std::string said = std::string(" ") + c.line +
                               ": time stamp outside the exchange's window; clock checked, "
                               "sending again with a fresh one";
      // The line is counted, not just looked for: after a second refusal it must not appear again,
      // since nothing more is sent.
      int times = 0;
      for (const std::string& l : fresh.console.Lines()) times += l == said ? 1 : 0;
      EXPECT_EQ(times, 1) << fresh.console.Text();
    }
  }
}

TEST_F(ExchangeOrders, SearchOrderWalksFromTheNewest) {
  const std::string b1 = Id("LB", "001"), b2 = Id("LB", "002"), s0 = Id("LS", "000");
  const std::string other = "L1700000000B1699999998N003";  // another wave
  // The search starts at the end of this list. The last entry has a fitting id but is 123 ms older
  // than the wave's first order, and the one before it belongs to another wave, so both are passed
  // over and the search reaches s0 for SELL and b2 for BUY.
  const std::string answer = "[" + OpenOrder(b1, "BUY") + "," + OpenOrder(b2, "BUY") + "," +
                             OpenOrder(s0, "SELL") + "," + OpenOrder(other, "BUY") + "," +
                             OpenOrder(Id("LB", "009"), "BUY", "NEW", "1", 1699999999000) + "]";
  struct Case {
    const char* side;
    std::vector<std::string> listed;
    SearchResult expected;
    const char* line;
  };
  const SearchResult none = NotFound(SearchOutcome::kNone);
  // The newest fitting order is reported only if the bot does not list it yet. With b1 listed, b2
  // is news; with b1 and b2 listed, the result is kNone although both orders are still open.
  const Case cases[] = {
      {"BUY", {}, Found(b2), nullptr},   {"BUY", {b1, b2}, none, nullptr},
      {"BUY", {b1}, Found(b2), nullptr}, {"SELL", {}, Found(s0), nullptr},
      {"SELL", {s0}, none, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + std::to_string(c.listed.size()));
    // Cleared for each case, so the line checked after the loop can only come from the last one,
    // SELL with s0 listed.
    rig.console.Clear();
    (std::string(c.side) == "BUY" ? bot().val_1_orders : bot().val_2_orders) = c.listed;
    rig.http.Reply(200, answer);
    EXPECT_EQ(SearchOrder(bot(), c.side), c.expected);
  }
  // The two sides print differently: no spaces around the sign for SELL, spaces for BUY in the
  // lines checked next.
  EXPECT_TRUE(ConsoleHasLine(" !" + s0 + "=" + s0));
  bot().val_1_orders = {b1, b2};
  rig.http.Reply(200, answer);
  SearchOrder(bot(), "BUY");
  EXPECT_TRUE(ConsoleHasLine(" !" + b2 + " = " + b2));
  bot().val_1_orders = {b1};
  rig.http.Reply(200, answer);
  SearchOrder(bot(), "BUY");
  // The last listed id stands on the left and the newest one found at the exchange on the right.
  // The unequal sign marks an order the bot did not know.
  EXPECT_TRUE(ConsoleHasLine(" !" + b1 + " <> " + b2));
  // An empty list is a real answer, that there is no such order, while the refusal below says
  // nothing about the orders. The caller must be able to tell these apart before it places
  // anything again.
  rig.http.Reply(200, "[]");
  EXPECT_EQ(SearchOrder(bot(), "BUY"), none);
  rig.http.Reply(400, R"({"code":-1100})");
  EXPECT_EQ(SearchOrder(bot(), "BUY"), NotFound(SearchOutcome::kFailed));
}

// After an unconfirmed order request: the id looked up, an order that filled
// at once found too, an older order under the same id not taken for it.
TEST_F(ExchangeOrders, SearchOrderByIdCountsOnlyTheOrderTheRequestPlaced) {
  const std::string id = Id("LB", "002");
  // The moment the request went out. Times in the cases are given relative to it, and it is also
  // passed as the limit for filled orders.
  const int64_t sent = 1700000000000;
  auto order = [&](const char* status, const char* executed, int64_t time,
                   const char* side = "BUY") {
    return R"({"symbol":"BTCUSDT","orderId":4711,"clientOrderId":")" + id +
           R"(","price":"99.50","origQty":"0.10000000","executedQty":")" + executed +
           R"(","status":")" + status + R"(","type":"LIMIT","side":")" + side + R"(","time":)" +
           std::to_string(time) + "}";
  };
  struct Case {
    const char* what;
    int status;
    std::string body;
    int64_t filledSince;
    SearchResult expected;
  };
  const SearchResult no = NotFound(SearchOutcome::kNone);
  // The time limit applies to filled orders alone, with 1000 ms of tolerance for clocks that
  // differ: sent - 1000 still counts, sent - 1001 does not. An open order counts whatever its age,
  // here a minute. A cancelled order without a fill does not count even when it is new, because
  // nothing of it remains.
  const Case cases[] = {
      {"open", 200, order("NEW", "0", sent + 5), sent, Found(id)},
      {"partly filled", 200, order("PARTIALLY_FILLED", "0.05", sent + 5), sent, Found(id)},
      {"filled at once", 200, order("FILLED", "0.10000000", sent + 13), sent, Found(id)},
      {"filled, stamp up to 1 s ahead", 200, order("FILLED", "0.1", sent - 1000), sent, Found(id)},
      {"an older filled order under the id", 200, order("FILLED", "0.1", sent - 1001), sent, no},
      {"an older cancelled order under the id", 200, order("CANCELED", "0", sent - 60000), sent,
       no},
      {"cancelled unfilled since", 200, order("CANCELED", "0", sent + 5), sent, no},
      {"open, created long before", 200, order("NEW", "0", sent - 60000), sent, Found(id)},
      {"the other side", 200, order("NEW", "0", sent + 5, "SELL"), sent, no},
      {"unknown (or filed under the cancel's id)", 400,
       R"({"code":-2013,"msg":"Order does not exist."})", sent, no},
      {"no answer", 500, R"({"code":-1000,"msg":"An unknown error occurred."})", sent,
       NotFound(SearchOutcome::kFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied first, so that the size afterwards says directly whether this case recorded an
    // order.
    bot().val1_orderDataArray.clear();
    rig.http.Reply(c.status, c.body);
    EXPECT_EQ(SearchOrder(bot(), "BUY", id, c.filledSince), c.expected);
    ASSERT_EQ(bot().val1_orderDataArray.size(), c.expected.found() ? 1u : 0u);
    if (!c.expected.found()) continue;
    // Recorded as OrderCreate records a placed order.
    const OrderData& r = bot().val1_orderDataArray[0];
    EXPECT_EQ(r.clientOrderId, id);
    EXPECT_EQ(r.orderId, "4711");
    EXPECT_DOUBLE_EQ(r.price, 99.5);
    EXPECT_DOUBLE_EQ(r.origQty, 0.1);
  }
  // With an id given, the single order is asked for and not the open-order list. A list of open
  // orders could not show an order that filled at once.
  const HttpRequest& last = rig.http.requests.back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_NE(last.url.find("/api/v3/order?symbol=BTCUSDT&origClientOrderId=" + id),
            std::string::npos)
      << last.url;
  // No case may touch the SELL array, not even the one where the order found is a SELL.
  EXPECT_TRUE(bot().val2_orderDataArray.empty());
}

TEST_F(ExchangeOrders, CheckOpenOrdersRebuildsOnlyTheEntrySide) {
  // Two BUY orders qualify, NEW and PARTIALLY_FILLED. The FILLED one is no longer open, and the
  // last belongs to the other direction.
  const std::string answer = "[" + OpenOrder(Id("LB", "001"), "BUY") + "," +
                             OpenOrder(Id("LB", "002"), "BUY", "PARTIALLY_FILLED") + "," +
                             OpenOrder(Id("LB", "003"), "BUY", "FILLED") + "," +
                             OpenOrder(Id("LS", "000"), "SELL") + "," +
                             OpenOrder(Id("SB", "004"), "BUY") + "]";
  bot().val_1_orders = {"stale"};
  bot().val_2_orders = {"keep"};
  rig.http.Reply(200, answer);
  EXPECT_TRUE(CheckOpenOrders(bot()));
  EXPECT_EQ(bot().val_1_orders, (std::vector<std::string>{Id("LB", "001"), Id("LB", "002")}));
  // The SELL list keeps its old entry although the answer holds an open SELL order. That order is
  // still counted in the printed total below.
  EXPECT_EQ(bot().val_2_orders, std::vector<std::string>{"keep"});
  EXPECT_TRUE(ConsoleHasLine(" >>>>> Checking all orders complete"));
  EXPECT_TRUE(ConsoleHasLine(" Open Buy : 2"));
  EXPECT_TRUE(ConsoleHasLine(" Open Sell : 1"));
  // A failed call leaves the picture as it was.
  rig.http.Reply(500, "{}");
  EXPECT_FALSE(CheckOpenOrders(bot()));
  EXPECT_EQ(bot().val_1_orders.size(), 2u);
  // SHORT rebuilds the SELL side.
  bot().strategy = "SHORT";
  rig.http.Reply(200, "[" + OpenOrder(Id("SS", "001"), "SELL") + "]");
  EXPECT_TRUE(CheckOpenOrders(bot()));
  EXPECT_EQ(bot().val_2_orders, std::vector<std::string>{Id("SS", "001")});
  // The BUY list is now the side left alone and still holds the two ids from the LONG run.
  EXPECT_EQ(bot().val_1_orders.size(), 2u);
}

TEST_F(ExchangeOrders, LoadOpenOrdersRebuildsListsArraysAndCounters) {
  // Six orders, of which three BUY and one SELL belong to the wave. 007 has the other direction,
  // and 008 carries exactly the wave's start time, 1699999999123: an order must be later than that
  // to count.
  const std::string answer = "[" + OpenOrder(Id("LB", "000"), "BUY", "NEW", "99") + "," +
                             OpenOrder(Id("LB", "001"), "BUY", "NEW", "98") + "," +
                             OpenOrder(Id("LS", "000"), "SELL", "NEW", "105") + "," +
                             OpenOrder(Id("LB", "005"), "BUY", "PARTIALLY_FILLED", "97") + "," +
                             OpenOrder(Id("SB", "007"), "BUY") + "," +
                             OpenOrder(Id("LB", "008"), "BUY", "NEW", "1", 1699999999123) + "]";
  // Four stale records and counters of 40 show that the load starts from nothing. Results of 3, 6
  // and 1 would not come out if old values were kept or added to.
  bot().val1_orderDataArray.assign(4, OrderData{});
  bot().val_1_orders_count = 40;
  bot().val_2_orders_count = 40;
  rig.http.Reply(200, answer);
  EXPECT_TRUE(LoadOpenOrders(bot(), "LONG"));
  EXPECT_EQ(bot().val_1_orders,
            (std::vector<std::string>{Id("LB", "000"), Id("LB", "001"), Id("LB", "005")}));
  ASSERT_EQ(bot().val1_orderDataArray.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // List and array run in parallel: the same index means the same order in both.
    EXPECT_EQ(bot().val1_orderDataArray[i].clientOrderId, bot().val_1_orders[i]);
  }
  EXPECT_EQ(bot().val1_orderDataArray[2].status, "PARTIALLY_FILLED");
  // The counter is the highest order number plus one, not the number of orders: 0, 1 and 5 give 6.
  // Counting would give 3, and a later order could then reuse a number that is taken.
  EXPECT_EQ(bot().val_1_orders_count, 6);
  EXPECT_EQ(bot().val_2_orders_count, 1);
  // The price of the last BUY order accepted. The 1 of the order 008 must not appear here, as that
  // order was passed over.
  EXPECT_DOUBLE_EQ(bot().lastBuyPrice, 97);
  EXPECT_DOUBLE_EQ(bot().lastSellPrice, 105);
  EXPECT_TRUE(ConsoleHasLine(" >>>>> Load all orders complete"));
  EXPECT_TRUE(ConsoleHasLine(" Open Buy : 3"));
  EXPECT_TRUE(ConsoleHasLine(" Open Sell : 1"));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Sell orders array increased to 1"));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> type LIMIT"));

  // No orders: counters 0. An order number that does not convert: report, false.
  rig.http.Reply(200, "[]");
  EXPECT_TRUE(LoadOpenOrders(bot(), "LONG"));
  EXPECT_EQ(bot().val_1_orders_count, 0);
  EXPECT_TRUE(bot().val1_orderDataArray.empty());
  // The second id passes the wave pattern because its end is open, then fails when the text after
  // N is converted. One such id makes the whole load fail, even though the order before it is
  // fine.
  rig.http.Reply(200, "[" + OpenOrder(Id("LB", "001"), "BUY") + "," +
                          OpenOrder(Id("LB", "002x"), "BUY") + "]");
  EXPECT_FALSE(LoadOpenOrders(bot(), "LONG"));
  EXPECT_TRUE(ConsoleHasLine(" ! ERROR > '002x' is not a valid integer value Load Open Orders"));

  // An id placed while no wave was known carries no wave text: its number
  // still reads, and the load does not fail on every try.
  bot().TimeFirstOrder = 0;
  rig.http.Reply(200, "[" + OpenOrder("S1700000000BN004", "BUY") + "]");
  EXPECT_TRUE(LoadOpenOrders(bot(), "SHORT"));
  EXPECT_EQ(bot().val_1_orders, std::vector<std::string>{"S1700000000BN004"});
  // The text after N is 004, so the counter becomes 4 + 1 = 5.
  EXPECT_EQ(bot().val_1_orders_count, 5);
}

}  // namespace
}  // namespace vantrel::testing
