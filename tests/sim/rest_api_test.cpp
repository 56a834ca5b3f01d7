/*
 * Drives the REST front end in process: each test builds a request, hands it with the simulated
 * time now_ to api_.Handle, directly or through the fixture's helpers, and checks the status, the
 * JSON body and sometimes the headers. Most tests walk a table of cases, one request to a row.
 * Orders, trades, the weight counter and the clock shift persist from one row to the next within a
 * test, so several tables and set-up steps depend on their order. Where the signature, the headers
 * or the split between query and body is the subject, the request is put together by hand.
 */
#include <gtest/gtest.h>

#include "rest_fixture.h"
#include "rest_rsa_keys.h"

namespace sim {
namespace {

using testing::kKey;
using testing::kSecret;

// Adds nothing to the fixture but a suite name. gtest constructs a new fixture object for each
// TEST_F, so each test places the orders it needs itself.
class RestApiTest : public testing::RestFixture {};

// The rows run in order against one account. route-a is queried before it is deleted, route-b is
// replaced by route-c, and the last row clears the open orders while route-c is still among them.
// Moving the clearing row up would leave the query and cancel rows without their orders.
TEST_F(RestApiTest, EveryEndpointAnswersWithTheExchangeShape) {
  // Both buys are priced below the market so that they rest; the query, cancel and replace rows
  // find them by these client ids.
  ASSERT_EQ(PlaceBuy("route-a").status, 200);
  ASSERT_EQ(PlaceBuy("route-b", "28000").status, 200);

  struct Case {
    const char* method;
    const char* path;
    const char* query;
    bool isSigned;
    const char* member;  // member of the object answer; "" for an array answer
  } cases[] = {
      {"GET", "/api/v3/ping", "", false, ""},
      {"GET", "/api/v3/time", "", false, "serverTime"},
      {"GET", "/api/v3/exchangeInfo", "symbol=BTCUSDT", false, "symbols"},
      {"GET", "/api/v3/exchangeInfo", "symbols=%5B%22BTCUSDT%22%5D", false, "rateLimits"},
      {"GET", "/api/v3/depth", "symbol=BTCUSDT&limit=5", false, "bids"},
      {"GET", "/api/v3/ticker/24hr", "symbol=BTCUSDT", false, "lastPrice"},
      {"GET", "/api/v3/ticker/24hr", "", false, ""},
      {"GET", "/api/v3/klines", "symbol=BTCUSDT&interval=1m&limit=3", false, ""},
      {"GET", "/api/v3/ticker/price", "symbol=BTCUSDT", false, "price"},
      {"GET", "/api/v3/ticker/price", "", false, ""},
      {"GET", "/api/v3/ticker/bookTicker", "symbol=BTCUSDT", false, "askQty"},
      {"GET", "/api/v3/ticker/bookTicker", "symbols=%5B%22BNBUSDT%22%5D", false, ""},
      {"GET", "/api/v3/avgPrice", "symbol=BTCUSDT", false, "mins"},
      {"GET", "/api/v3/account", "", true, "balances"},
      {"GET", "/api/v3/account/commission", "symbol=BTCUSDT", true, "standardCommission"},
      {"GET", "/sapi/v1/asset/tradeFee", "symbol=BTCUSDT", true, ""},
      {"GET", "/api/v3/openOrders", "symbol=BTCUSDT", true, ""},
      {"GET", "/api/v3/allOrders", "symbol=BTCUSDT", true, ""},
      {"GET", "/api/v3/myTrades", "symbol=BTCUSDT", true, ""},
      {"GET", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=route-a", true, "status"},
      {"POST", "/api/v3/order/test",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000", true, ""},
      {"DELETE", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=route-a", true,
       "origClientOrderId"},
      {"POST", "/api/v3/order/cancelReplace",
       "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrigClientOrderId=route-b&side=BUY&"
       "type=LIMIT&timeInForce=GTC&quantity=0.001&price=27000&newClientOrderId=route-c",
       true, "cancelResult"},
      {"DELETE", "/api/v3/openOrders", "symbol=BTCUSDT", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + c.query);
    RestResponse response =
        c.isSigned ? Signed(c.method, c.path, c.query) : Send(c.method, c.path, c.query);
    // Stops the whole table at the first refusal, since later rows rely on what earlier ones did
    // to the orders.
    ASSERT_EQ(response.status, 200) << response.body;
    auto body = Body(response);
    // An empty member covers two shapes: ping and order/test must answer exactly {}, and the
    // remaining such rows an array.
    if (*c.member != '\0') {
      EXPECT_TRUE(body.is_object() && body.contains(c.member)) << response.body;
    } else if (std::string(c.path) == "/api/v3/ping" ||
               std::string(c.path) == "/api/v3/order/test") {
      EXPECT_EQ(body, nlohmann::json::object());
    } else {
      EXPECT_TRUE(body.is_array()) << response.body;
    }
    // Checked on each row, so object, array and empty-object answers must all carry the same type
    // and charset.
    EXPECT_EQ(response.headers["Content-Type"], "application/json;charset=UTF-8");
  }
}

// Pins the JSON types a client parses by: ids and times are numbers, while prices are strings
// padded to eight decimals, so 29000 comes back as "29000.00000000".
TEST_F(RestApiTest, AnswersCarryExchangeTypes) {
  RestResponse placed = PlaceBuy("types-1");
  ASSERT_EQ(placed.status, 200);
  auto order = Body(placed);
  EXPECT_TRUE(order["orderId"].is_number_integer());
  EXPECT_TRUE(order["price"].is_string());
  EXPECT_EQ(order["price"], "29000.00000000");
  // -1 marks an order that belongs to no order list.
  EXPECT_EQ(order["orderListId"], -1);

  auto time = Body(Send("GET", "/api/v3/time", ""));
  // Equality with now_ holds only if the answer comes from the simulated time; a reading of the
  // machine's clock would differ.
  EXPECT_EQ(time["serverTime"], now_);

  auto info = Body(Send("GET", "/api/v3/exchangeInfo", "symbol=BTCUSDT"));
  auto limits = info["rateLimits"];
  ASSERT_TRUE(limits.is_array());
  // The position counts too: the request weight limit has to be the first entry of the array.
  EXPECT_EQ(limits[0]["rateLimitType"], "REQUEST_WEIGHT");
  EXPECT_EQ(limits[0]["limit"], 6000);
}

// Each type adds to the one before: ACK has transactTime but no status, RESULT adds status, FULL
// adds fills. Without the parameter a LIMIT order is answered as FULL. Only the presence of fills
// is checked, because a buy at 29000 rests and has no trade to list.
TEST_F(RestApiTest, NewOrderRespTypeChoosesTheAnswer) {
  struct Case {
    const char* respType;  // "" = default
    bool hasStatus;
    bool hasFills;
  } cases[] = {
      {"ACK", false, false}, {"RESULT", true, false}, {"FULL", true, true}, {"", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    // The default case leaves the parameter out altogether, which is not the same as sending it
    // with an empty value.
    std::string extra = *c.respType ? std::string("&newOrderRespType=") + c.respType : "";
    // The counter gives resp-0, resp-1 and so on, so no case reuses the client id of an order that
    // is still open.
    RestResponse response = PlaceBuy("resp-" + std::to_string(n++), "29000", extra);
    ASSERT_EQ(response.status, 200) << response.body;
    auto body = Body(response);
    EXPECT_TRUE(body.contains("transactTime")) << c.respType;
    EXPECT_EQ(body.contains("status"), c.hasStatus) << c.respType << " " << response.body;
    EXPECT_EQ(body.contains("fills"), c.hasFills) << c.respType << " " << response.body;
  }
}

// Each refused row has a single defect and is otherwise correctly signed, so the code points to
// one cause. The "signature not last" row passes because taking the signature parameter out,
// wherever it stands, leaves the same text that was signed.
TEST_F(RestApiTest, SignedRequestChecks) {
  const std::string query = "symbol=BTCUSDT";
  // Signs exactly the text it is given, so a row can sign what it sends or, on purpose, something
  // else.
  auto sign = [&](const std::string& text) { return HmacSha256Hex(kSecret, text); };
  const std::string stamp = "timestamp=" + std::to_string(now_);
  // The text to be signed has the timestamp but not the signature parameter itself.
  const std::string good = query + "&" + stamp;
  struct Case {
    const char* what;
    std::string query;
    std::string body;
    const char* method;
    std::string apiKey;
    int status;
    // 0 stands for an accepted request, which carries no error code.
    int code;
  } cases[] = {
      {"valid", good + "&signature=" + sign(good), "", "GET", kKey, 200, 0},
      {"upper-case hex",
       good + "&signature=" +
           [&] {
             // Upper-casing changes only the hex letters, so this is still the same digest and has
             // to be accepted.
             std::string s = sign(good);
             for (char& c : s) c = static_cast<char>(std::toupper(c));
             return s;
           }(),
       "", "GET", kKey, 200, 0},
      {"no key header", good + "&signature=" + sign(good), "", "GET", "", 401, -2014},
      {"unknown key", good + "&signature=" + sign(good), "", "GET", "nobody", 401, -2015},
      {"no timestamp", query + "&signature=" + sign(query), "", "GET", kKey, 400, -1102},
      {"no signature", good, "", "GET", kKey, 400, -1102},
      {"wrong signature", good + "&signature=" + sign(good + "x"), "", "GET", kKey, 400, -1022},
      {"other secret", good + "&signature=" + HmacSha256Hex("other", good), "", "GET", kKey, 400,
       -1022},
      {"signature not last", "signature=" + sign(good) + "&" + good, "", "GET", kKey, 200, 0},
      {"too old",
       query + "&timestamp=" + std::to_string(now_ - 5001) +
           "&signature=" + sign(query + "&timestamp=" + std::to_string(now_ - 5001)),
       "", "GET", kKey, 400, -1021},
      {"old but inside recvWindow",
       query + "&recvWindow=10000&timestamp=" + std::to_string(now_ - 9000) + "&signature=" +
           sign(query + "&recvWindow=10000&timestamp=" + std::to_string(now_ - 9000)),
       "", "GET", kKey, 200, 0},
      {"ahead by 1000 ms",
       query + "&timestamp=" + std::to_string(now_ + 1000) +
           "&signature=" + sign(query + "&timestamp=" + std::to_string(now_ + 1000)),
       "", "GET", kKey, 400, -1021},
      {"ahead by 999 ms",
       query + "&timestamp=" + std::to_string(now_ + 999) +
           "&signature=" + sign(query + "&timestamp=" + std::to_string(now_ + 999)),
       "", "GET", kKey, 200, 0},
      {"microseconds",
       query + "&timestamp=" + std::to_string(now_ * 1000) +
           "&signature=" + sign(query + "&timestamp=" + std::to_string(now_ * 1000)),
       "", "GET", kKey, 200, 0},
      {"recvWindow over 60000",
       query + "&recvWindow=60001&" + stamp +
           "&signature=" + sign(query + "&recvWindow=60001&" + stamp),
       "", "GET", kKey, 400, -1131},
      {"bad timestamp", query + "&timestamp=12x&signature=" + sign(query + "&timestamp=12x"), "",
       "GET", kKey, 400, -1102},
  };
  // The time rows mark the window's edges. With no recvWindow a stamp 5001 ms old is refused,
  // while recvWindow=10000 lets one 9000 ms old through. Ahead of the server the limit is fixed:
  // 999 ms passes and 1000 ms does not. A stamp of now_ * 1000 is taken as microseconds and so
  // means the same moment, not one far in the future.
  for (const Case& c : cases) {
    // Built by hand because the Signed helper would add a timestamp and signature of its own.
    RestRequest request{c.method, "/api/v3/openOrders", c.query, c.body, {}, "127.0.0.1"};
    // For an empty key the header is left out entirely, so -2014 is tested on a missing header and
    // -1022 or -2015 on one that is present.
    if (!c.apiKey.empty()) request.headers["x-mbx-apikey"] = c.apiKey;
    RestResponse response = api_.Handle(request, now_);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    EXPECT_EQ(Code(response), c.code) << c.what << ": " << response.body;
  }
}

// The two parts are signed as one run of text: "...timeInForce=GTC" is followed at once by
// "quantity=0.001...", giving "GTCquantity". The signature parameter at the end of the body is not
// part of it.
TEST_F(RestApiTest, SignatureCoversQueryThenBodyWithoutSeparator) {
  const std::string query = "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC";
  // The timestamp travels in the body here, so required parameters must be gathered from both
  // parts of the request.
  const std::string body = "quantity=0.001&price=29000&timestamp=" + std::to_string(now_);
  RestRequest request{"POST",
                      "/api/v3/order",
                      query,
                      body + "&signature=" + HmacSha256Hex(kSecret, query + body),
                      {{"x-mbx-apikey", kKey}},
                      "127.0.0.1"};
  RestResponse response = api_.Handle(request, now_);
  EXPECT_EQ(response.status, 200) << response.body;

  // Joined with '&' it is a different text, so a different signature.
  request.body = body + "&signature=" + HmacSha256Hex(kSecret, query + "&" + body);
  // Only the signature differs from the accepted request, so the refusal can come from nothing but
  // the added separator.
  EXPECT_EQ(Code(api_.Handle(request, now_)), -1022);
}

// The price is sent twice, 29000 in the query and 28000 in the body. Across the two parts this is
// no error and the query's value is used, whereas a name repeated inside the query gives -1101, as
// the "twice" row of ParameterErrors shows.
TEST_F(RestApiTest, QueryValueWinsOverBody) {
  const std::string query = "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&price=29000";
  const std::string body =
      "quantity=0.001&price=28000&newClientOrderId=both-1&timestamp=" + std::to_string(now_);
  RestRequest request{"POST",
                      "/api/v3/order",
                      query,
                      body + "&signature=" + HmacSha256Hex(kSecret, query + body),
                      {{"x-mbx-apikey", kKey}},
                      "127.0.0.1"};
  RestResponse response = api_.Handle(request, now_);
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(Body(response)["price"], "29000.00000000");
}

// The account is given a public key and no HMAC secret, so an accepted order proves the RSA path.
// The key object keeps the private half and signs with it.
TEST_F(RestApiTest, RsaKeysSignOrders) {
  testing::RsaTestKey key;
  AccountConfig account;
  account.apiKey = "rsaAccountKey";
  account.rsaPublicKeyPem = key.PublicPem();
  // Enough for the order, which needs 0.001 * 29000 = 29 USDT.
  account.balances["USDT"] = Decimal::FromInt(1000);
  // The account must exist before the request, as the API key in the header is what leads to its
  // public key.
  engine_.AddAccount(account);

  const std::string query =
      "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&"
      "price=29000&timestamp=" +
      std::to_string(now_);
  // Base64 can contain '+', '/' and '=', which have meanings of their own in URL-encoded text, so
  // the signature is percent-encoded before it becomes a parameter value.
  const std::string signature = testing::PercentEncode(key.SignBase64(query));
  // The body holds nothing but the signature, so the signed text is the query alone.
  RestRequest request{"POST",
                      "/api/v3/order",
                      query,
                      "signature=" + signature,
                      {{"x-mbx-apikey", "rsaAccountKey"}},
                      "127.0.0.1"};
  RestResponse response = api_.Handle(request, now_);
  EXPECT_EQ(response.status, 200) << response.body;

  // The same signature over a changed quantity is refused.
  request.query.replace(request.query.find("0.001"), 5, "0.002");
  // The signature in the body still belongs to the old quantity; a mismatch gives the same code as
  // with an HMAC key.
  EXPECT_EQ(Code(api_.Handle(request, now_)), -1022);
}

// Some rows differ only in which check catches them. Quantity 1e-3 breaks the character pattern
// (-1100), 0.000000001 has nine decimals and is too precise (-1111), and price 29000.005 is well
// formed but fails the price filter (-1013). The same absent order 999999 gives -2011 when
// cancelled and -2013 when queried.
TEST_F(RestApiTest, ParameterErrors) {
  // In the "misspelled" row the query has six parameters and signing adds timestamp and signature,
  // which makes eight sent. Only timeInforce goes unread, hence "read '7'". The unread name is
  // reported ahead of the missing timeInForce, which would be -1102.
  struct Case {
    const char* what;
    const char* method;
    const char* path;
    const char* query;
    int code;
    const char* msg;  // "" = not checked
  } cases[] = {
      {"missing symbol", "GET", "/api/v3/depth", "", -1102,
       "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed."},
      {"empty symbol", "GET", "/api/v3/depth", "symbol=", -1102, ""},
      {"unknown symbol", "GET", "/api/v3/depth", "symbol=NOPE", -1121, "Invalid symbol."},
      {"misspelled", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInforce=GTC&quantity=0.001&price=29000", -1104,
       "Not all sent parameters were read; read '7' parameter(s) but was sent '8'."},
      {"twice", "GET", "/api/v3/depth", "symbol=BTCUSDT&symbol=BTCUSDT", -1101, ""},
      {"no timeInForce", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&price=29000", -1102,
       "Mandatory parameter 'timeInForce' was not sent, was empty/null, or malformed."},
      {"no price", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001", -1102, ""},
      {"exponent", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1e-3&price=29000", -1100,
       "Illegal characters found in parameter 'quantity'; legal range is "
       "'^([0-9]{1,20})(\\.[0-9]{1,20})?$'."},
      {"negative price", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=-1", -1100, ""},
      {"too precise", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.000000001&price=29000", -1111,
       "Parameter 'quantity' has too much precision."},
      {"off tick", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000.005", -1013,
       "Filter failure: PRICE_FILTER"},
      {"tif on LIMIT_MAKER", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT_MAKER&timeInForce=GTC&quantity=0.001&price=29000", -1106,
       "Parameter 'timeInForce' sent when not required."},
      {"bad side", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=HOLD&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000", -1117,
       "Invalid side."},
      {"bad type", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMITED&timeInForce=GTC&quantity=0.001&price=29000", -1116,
       "Invalid orderType."},
      {"bad tif", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=DAY&quantity=0.001&price=29000", -1115,
       "Invalid timeInForce."},
      {"empty client id", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000&"
       "newClientOrderId=",
       -1118, "New client order ID was empty."},
      {"dot in client id", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000&"
       "newClientOrderId=a.b",
       -1100, ""},
      {"bad resp type", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000&"
       "newOrderRespType=ALL",
       -1100, ""},
      {"price on MARKET", "POST", "/api/v3/order",
       "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001&price=29000", -1106,
       "Parameter 'price' sent when not required."},
      {"MARKET without amount", "POST", "/api/v3/order", "symbol=BTCUSDT&side=BUY&type=MARKET",
       -1102, "Param 'quantity' or 'quoteOrderQty' must be sent, but both were empty/null!"},
      {"cancel without id", "DELETE", "/api/v3/order", "symbol=BTCUSDT", -1102,
       "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!"},
      {"bad orderId", "GET", "/api/v3/order", "symbol=BTCUSDT&orderId=12a", -1100, ""},
      {"bad restrictions", "DELETE", "/api/v3/order",
       "symbol=BTCUSDT&orderId=1&cancelRestrictions=NEVER", -1145, "Invalid cancelRestrictions"},
      {"cancel unknown", "DELETE", "/api/v3/order", "symbol=BTCUSDT&orderId=999999", -2011,
       "Unknown order sent."},
      {"query unknown", "GET", "/api/v3/order", "symbol=BTCUSDT&orderId=999999", -2013,
       "Order does not exist."},
      {"bad interval", "GET", "/api/v3/klines", "symbol=BTCUSDT&interval=2m", -1120,
       "Invalid interval."},
      {"bad ticker type", "GET", "/api/v3/ticker/24hr", "symbol=BTCUSDT&type=HALF", -1100, ""},
      {"bad symbols", "GET", "/api/v3/exchangeInfo", "symbols=BTCUSDT", -1100, ""},
      {"replace without mode", "POST", "/api/v3/order/cancelReplace",
       "symbol=BTCUSDT&cancelOrderId=1&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&"
       "price=29000",
       -1102, ""},
  };
  for (const Case& c : cases) {
    // These four paths are public and the rest of the table needs a key. Signing the others gets
    // them past the key check to the parameter error under test. A row for another public path has
    // to be listed here too, or it is sent with signing parameters.
    bool isSigned = std::string(c.path) != "/api/v3/depth" &&
                    std::string(c.path) != "/api/v3/klines" &&
                    std::string(c.path) != "/api/v3/ticker/24hr" &&
                    std::string(c.path) != "/api/v3/exchangeInfo";
    RestResponse response =
        isSigned ? Signed(c.method, c.path, c.query) : Send(c.method, c.path, c.query);
    EXPECT_EQ(response.status, 400) << c.what << ": " << response.body;
    EXPECT_EQ(Code(response), c.code) << c.what << ": " << response.body;
    // Rows with an empty msg pin the code alone and leave the wording open.
    if (*c.msg != '\0') {
      EXPECT_EQ(Msg(response), c.msg) << c.what;
    }
  }
}

// A known path with the wrong method, such as PUT on order or POST on ping, counts as unknown and
// gets 404 rather than 405.
TEST_F(RestApiTest, UnknownPathsAre404) {
  struct Case {
    const char* method;
    const char* path;
  } cases[] = {
      {"GET", "/api/v3/nothing"}, {"PUT", "/api/v3/order"}, {"GET", "/"}, {"POST", "/api/v3/ping"}};
  // Brings the counter to 1 first, so a miss that cost weight would show up as 2 or more in the
  // loop.
  ASSERT_EQ(Send("GET", "/api/v3/ping", "").status, 200);  // weight 1
  for (const Case& c : cases) {
    RestResponse response = Send(c.method, c.path, "");
    EXPECT_EQ(response.status, 404) << c.method << " " << c.path;
    // Without an Accept header asking for HTML the 404 has no body at all, not even a JSON error.
    EXPECT_EQ(response.body, "") << c.method << " " << c.path;
    // The weight header comes on every answer; a miss weighs nothing.
    EXPECT_EQ(response.headers["x-mbx-used-weight-1m"], "1") << c.method << " " << c.path;
    EXPECT_EQ(response.headers["x-mbx-used-weight"], "1") << c.method << " " << c.path;
  }
  // The same miss, from a client that accepts text/html, is answered with a page.
  RestRequest html{"GET", "/api/v3/nothing", "", "", {{"accept", "text/html"}}, "127.0.0.1"};
  EXPECT_NE(api_.Handle(html, now_).body.find("<html>"), std::string::npos);
}

// Checks the answers as raw text, so the order of members and the padding of numbers are pinned
// along with the values.
TEST_F(RestApiTest, PriceBookAndAverageTickers) {
  // A resting buy at the bid deepens the top level; a taker buy trades at the ask.
  ASSERT_EQ(PlaceBuy("top-1", "30000").status, 200);
  // The limit of 30100 crosses the ask, and the trade prints at the ask of 30000.01 rather than at
  // the limit. That print is the last price and average expected below, while the shown ask
  // quantity stays at 0.5.
  ASSERT_EQ(PlaceBuy("take-1", "30100").status, 200);
  struct Case {
    const char* path;
    const char* query;
    // One symbol costs 2, and the list form or no symbol costs 4, even when the list names a
    // single symbol.
    int weight;
    // Only the start of the body. The avgPrice rows stop at closeTime, whose value is checked
    // after the loop, and an empty text matches any body.
    const char* answer;
  } cases[] = {
      {"/api/v3/ticker/price", "symbol=BTCUSDT", 2,
       R"({"symbol":"BTCUSDT","price":"30000.01000000"})"},
      {"/api/v3/ticker/price", "", 4,
       R"([{"symbol":"BTCUSDT","price":"30000.01000000"},{"symbol":"BNBUSDT","price":"300.00000000"}])"},
      {"/api/v3/ticker/price", "symbols=%5B%22BNBUSDT%22%5D", 4,
       R"([{"symbol":"BNBUSDT","price":"300.00000000"}])"},
      {"/api/v3/ticker/bookTicker", "symbol=BTCUSDT", 2,
       R"({"symbol":"BTCUSDT","bidPrice":"30000.00000000","bidQty":"0.50100000",)"
       R"("askPrice":"30000.01000000","askQty":"0.50000000"})"},
      {"/api/v3/ticker/bookTicker", "", 4, ""},
      {"/api/v3/avgPrice", "symbol=BTCUSDT", 2,
       R"({"mins":5,"price":"30000.01000000","closeTime":)"},
      {"/api/v3/avgPrice", "symbol=BNBUSDT", 2, R"({"mins":5,"price":"300.00000000","closeTime":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.query);
    // Clears the counter so that the header shows this row's weight alone; otherwise the first two
    // rows would read 2 and then 6.
    api_.ResetLimits();
    RestResponse response = Send("GET", c.path, c.query);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.headers["x-mbx-used-weight-1m"], std::to_string(c.weight));
    // rfind with position 0 looks only at the very start, so this is a starts-with test.
    EXPECT_EQ(response.body.rfind(c.answer, 0), 0u) << response.body;
  }
  // The taker buy above traded at now_, which becomes the closing time of the average.
  EXPECT_EQ(Body(Send("GET", "/api/v3/avgPrice", "symbol=BTCUSDT"))["closeTime"], now_);
  // BNBUSDT has no trade in this test, so its closing time is still the start of the simulation.
  EXPECT_EQ(Body(Send("GET", "/api/v3/avgPrice", "symbol=BNBUSDT"))["closeTime"], testing::kStart);
  EXPECT_EQ(Body(Send("GET", "/api/v3/ticker/bookTicker", "")).size(), 2u);

  struct Bad {
    const char* path;
    const char* query;
    int code;
  } bad[] = {
      {"/api/v3/ticker/price", "symbol=NOPE", -1121},
      {"/api/v3/ticker/bookTicker", "symbols=%5B%22NOPE%22%5D", -1121},
      {"/api/v3/ticker/price", "symbol=BTCUSDT&symbols=%5B%22BTCUSDT%22%5D", -1128},
      {"/api/v3/ticker/24hr", "symbol=BTCUSDT&symbols=%5B%22BTCUSDT%22%5D", -1128},
      {"/api/v3/ticker/bookTicker", "symbols=BTCUSDT", -1100},
      {"/api/v3/avgPrice", "", -1102},
      {"/api/v3/avgPrice", "symbol=NOPE", -1121},
      {"/api/v3/avgPrice", "symbol=BTCUSDT&limit=5", -1104},
  };
  // symbol and symbols exclude each other (-1128), and symbols must be a JSON array:
  // %5B%22NOPE%22%5D is ["NOPE"], while a bare BTCUSDT is malformed. avgPrice takes no limit, so
  // sending one leaves a parameter unread (-1104).
  for (const Bad& c : bad) {
    RestResponse response = Send("GET", c.path, c.query);
    EXPECT_EQ(response.status, 400) << c.path << "?" << c.query;
    EXPECT_EQ(Code(response), c.code) << c.path << "?" << c.query << " " << response.body;
  }
}

// The header scales the times in an answer by 1000 and must leave counts and ids alone. Its value
// is matched without regard to case.
TEST_F(RestApiTest, TimeUnitHeaderGivesMicroseconds) {
  ASSERT_EQ(PlaceBuy("micro-1", "30100").status, 200);  // fills, so there is a candle
  auto inUnit = [&](const char* unit, const std::string& path, const std::string& query) {
    RestRequest request{"GET", path, query, "", {}, "127.0.0.1"};
    // An empty unit sends no header, which exercises the default of milliseconds.
    if (*unit != '\0') request.headers["x-mbx-time-unit"] = unit;
    return api_.Handle(request, now_);
  };
  EXPECT_EQ(Body(inUnit("MICROSECOND", "/api/v3/time", ""))["serverTime"], now_ * 1000);
  EXPECT_EQ(Body(inUnit("microsecond", "/api/v3/time", ""))["serverTime"], now_ * 1000);
  EXPECT_EQ(Body(inUnit("MILLISECOND", "/api/v3/time", ""))["serverTime"], now_);

  auto ms = Body(inUnit("", "/api/v3/klines", "symbol=BTCUSDT&interval=1m"));
  auto us = Body(inUnit("MICROSECOND", "/api/v3/klines", "symbol=BTCUSDT&interval=1m"));
  // Guards the indexing below, which needs at least one candle.
  ASSERT_FALSE(ms.empty());
  // In a candle's array, index 0 is the open time, 6 the close time and 8 the number of trades.
  EXPECT_EQ(us[0][0], ms[0][0].get<int64_t>() * 1000);
  // The close time is multiplied as it stands, so a minute ending in 999 ms gives 999000
  // microseconds, not 999999.
  EXPECT_EQ(us[0][6], ms[0][6].get<int64_t>() * 1000);
  EXPECT_EQ(us[0][8], ms[0][8]);  // a count, not a time

  // The request is stamped in milliseconds although the answer is wanted in microseconds, and the
  // unit header is not part of the signed text.
  std::string query = "symbol=BTCUSDT&timestamp=" + std::to_string(now_);
  query += "&signature=" + HmacSha256Hex(kSecret, query);
  RestRequest trades{"GET", "/api/v3/myTrades", query, "", {{"x-mbx-apikey", kKey}}, "127.0.0.1"};
  trades.headers["x-mbx-time-unit"] = "MICROSECOND";
  auto list = Body(api_.Handle(trades, now_));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["time"], now_ * 1000);
  // The id sits beside the scaled time in the same object and must stay 1.
  EXPECT_EQ(list[0]["id"], 1);

  // An unknown unit is an error, not a silent fall back to milliseconds.
  EXPECT_EQ(Code(inUnit("NANOSECOND", "/api/v3/time", "")), -1100);
}

// The shift moves the server's clock while the caller still stamps with now_. At +4000 the stamp
// looks 4000 ms old and passes, at +6000 it is past the default window. At -999 it looks 999 ms
// ahead and passes, at -1000 it is refused.
TEST_F(RestApiTest, ClockShiftMovesServerTimeAndTheWindow) {
  struct Case {
    int64_t shiftMs;
    int code;  // of a request stamped with the caller's clock
  } cases[] = {{0, 0}, {4000, 0}, {6000, -1021}, {-999, 0}, {-1000, -1021}, {-30000, -1021}};
  for (const Case& c : cases) {
    // Each call sets the shift outright and does not add to the last one, so the -999 row after
    // +6000 expects now_ - 999.
    api_.SetClockShiftMs(c.shiftMs);
    EXPECT_EQ(Body(Send("GET", "/api/v3/time", ""))["serverTime"], now_ + c.shiftMs) << c.shiftMs;
    EXPECT_EQ(Code(Signed("GET", "/api/v3/openOrders", "symbol=BTCUSDT")), c.code) << c.shiftMs;
  }
}

// The outer code tells how far the pair got, and data carries the outcome of each half with its
// own error. Status 400 with -2022 means nothing was done; 409 with -2021 means only one half
// worked.
TEST_F(RestApiTest, CancelReplaceFailuresCarryData) {
  // Nothing to cancel: STOP_ON_FAILURE leaves the new order unattempted.
  RestResponse failed =
      Signed("POST", "/api/v3/order/cancelReplace",
             "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&cancelOrderId=424242"
             "&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000");
  EXPECT_EQ(failed.status, 400) << failed.body;
  auto body = Body(failed);
  EXPECT_EQ(body["code"], -2022);
  EXPECT_EQ(body["data"]["cancelResult"], "FAILURE");
  // The new order was valid and affordable on its own, so only the failed cancel keeps it from
  // being tried.
  EXPECT_EQ(body["data"]["newOrderResult"], "NOT_ATTEMPTED");
  EXPECT_TRUE(body["data"]["newOrderResponse"].is_null());
  // The inner code is the one a plain cancel of an unknown order gives.
  EXPECT_EQ(body["data"]["cancelResponse"]["code"], -2011);

  // The cancel works, the new order lacks the balance.
  ASSERT_EQ(PlaceBuy("cr-old").status, 200);
  // One BTC at 29000 needs 29000 USDT, more than the account has even once the old order's funds
  // are released.
  RestResponse partly = Signed("POST", "/api/v3/order/cancelReplace",
                               "symbol=BTCUSDT&cancelReplaceMode=STOP_ON_FAILURE&"
                               "cancelOrigClientOrderId=cr-old&side=BUY&type=LIMIT&timeInForce=GTC&"
                               "quantity=1&price=29000");
  EXPECT_EQ(partly.status, 409) << partly.body;
  body = Body(partly);
  EXPECT_EQ(body["code"], -2021);
  // The cancel is not undone when the new order fails: STOP_ON_FAILURE only holds the new order
  // back after a failed cancel, so the caller is left with neither order.
  EXPECT_EQ(body["data"]["cancelResult"], "SUCCESS");
  EXPECT_EQ(body["data"]["newOrderResponse"]["code"], -2010);
}

}  // namespace
}  // namespace sim
