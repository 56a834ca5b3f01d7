// How a call classifies an answer that is not a plain success: time check,
// error lines, bans (header and body), transport failures, unreadable bodies,
// and what never appears in any line.
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request.h"
#include "exchange/time_sync.h"
#include "exchange_fixture.h"

namespace vantrel::testing {
namespace {

enum class Call { kGetBalance, kGetLimit, kTradeFee, kOrderCreate };

struct AnswerCase {
  const char* name;
  Call call;
  int httpPause;
  int status;  // 0: transport failure
  std::string body;
  std::map<std::string, std::string> headers;
  bool result;
  bool ntpAsked;
  std::vector<int64_t> sleeps;  // pause before the request, then any ban sleep
  int httpPauseAfter;
  std::vector<std::string> lines;  // console lines expected, in order
  bool exceptionReport;
};

const char* kBalances = R"({"balances":[{"asset":"BTC","free":"0.5","locked":"0"},)"
                        R"({"asset":"USDT","free":"100.25","locked":"1"}]})";

std::vector<AnswerCase> Cases() {
  return {
      {"200 read",
       Call::kGetBalance,
       0,
       200,
       kBalances,
       {},
       true,
       false,
       {},
       0,
       {"  >>>>> Getting Balance ...", "  >>>>> Getting Balance: got http response"},
       false},
      {"400 -1021 syncs the clock, the call fails",
       Call::kGetBalance,
       0,
       400,
       R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})",
       {},
       false,
       true,
       {},
       0,
       {"  >>>>> HTTP Result Code : 400", "  >>>>> Get Balance : HTTP Error Code : -1021",
        "  >>>>> Time Delta: 0"},
       false},
      {"400 -1021 on TradeFee syncs last",
       Call::kTradeFee,
       0,
       400,
       R"({"code":-1021,"msg":"x"})",
       {},
       false,
       true,
       {},
       0,
       {"  >>>>> HTTP Result Code : 400", "  >>>>> Get Fee : HTTP Error Code : -1021",
        "  >>>>> Time Delta: 0"},
       false},
      {"400 -1021 on OrderCreate syncs first",
       Call::kOrderCreate,
       0,
       400,
       R"({"code":-1021,"msg":"x"})",
       {},
       false,
       true,
       {},
       0,
       {"  >>>>> Time Delta: 0", "  >>>>> HTTP Result Code : 400",
        "  >>>>> Order Create : HTTP Error Code : -1021"},
       false},
      {"400 -1021 on an unsigned call: no time check",
       Call::kGetLimit,
       0,
       400,
       R"({"code":-1021,"msg":"x"})",
       {},
       false,
       false,
       {},
       0,
       {"  >>>>> HTTP Result Code : 400", "  >>>>> Get Limit : HTTP Error Code : -1021"},
       false},
      {"400 other code: error lines only",
       Call::kGetBalance,
       0,
       400,
       R"({"code":-1022,"msg":"Signature for this request is not valid."})",
       {},
       false,
       false,
       {},
       0,
       {"  >>>>> HTTP Result Code : 400", "  >>>>> Get Balance : HTTP Error Code : -1022"},
       false},
      {"429 Retry-After header",
       Call::kGetBalance,
       0,
       429,
       R"({"code":-1003,"msg":"x"})",
       {{"retry-after", "3"}},
       false,
       false,
       {3000},
       0,
       {"  >>>>> HTTP Result Code : 429", "  >>>>> Get Balance : HTTP Error Code : -1003",
        "Exchange API ban. Pause 3 ms"},
       false},
      {"418 Retry-After header",
       Call::kGetLimit,
       100,
       418,
       R"({"code":-1003,"msg":"x"})",
       {{"retry-after", "120"}},
       false,
       false,
       {100, 120000},
       100,
       {"Exchange API ban. Pause 120 ms"},
       false},
      {"429 Retry-After body member",
       Call::kGetLimit,
       0,
       429,
       R"({"code":-1003,"Retry-After":3})",
       {},
       false,
       false,
       {3000},
       0,
       {"Exchange API ban. Pause 3 ms"},
       false},
      {"429 unstated, GetBalance doubles",
       Call::kGetBalance,
       100,
       429,
       R"({"code":-1003})",
       {},
       false,
       false,
       {100},
       200,
       {"Exchange API ban. Unknown ban time. Pause increased to 200 ms"},
       false},
      {"429 unstated, GetBalance with pause 0 stays 0",
       Call::kGetBalance,
       0,
       429,
       R"({"code":-1003})",
       {},
       false,
       false,
       {},
       0,
       {"Exchange API ban. Unknown ban time. Pause increased to 0 ms"},
       false},
      {"418 unstated, other calls x2+2000",
       Call::kGetLimit,
       100,
       418,
       R"({"code":-1003})",
       {},
       false,
       false,
       {100},
       2200,
       {"Exchange API ban. Unknown ban time. Pause increased to 2200 ms"},
       false},
      {"429 unstated, pause 0 becomes 2000",
       Call::kTradeFee,
       0,
       429,
       R"({"code":-1003})",
       {},
       false,
       false,
       {},
       2000,
       {"Exchange API ban. Unknown ban time. Pause increased to 2000 ms"},
       false},
      {"Retry-After not a whole number: report after the pause line",
       Call::kGetLimit,
       0,
       429,
       R"({"Retry-After":"soon"})",
       {},
       false,
       false,
       {},
       0,
       {"Exchange API ban. Pause soon ms"},
       true},
      {"429 HTML body still waits the header's time",
       Call::kGetLimit,
       0,
       429,
       "<html>blocked</html>",
       {{"retry-after", "2"}},
       false,
       false,
       {2000},
       0,
       {"  >>>>> HTTP Result Code : 429", "Exchange API ban. Pause 2 ms"},
       true},
      {"transport failure",
       Call::kGetBalance,
       0,
       0,
       "",
       {},
       false,
       false,
       {},
       0,
       {"  >>>>> HTTP Result Code : 500"},
       true},
      {"500 that is not JSON",
       Call::kGetLimit,
       0,
       500,
       "Internal error",
       {},
       false,
       false,
       {},
       0,
       {"  >>>>> HTTP Result Code : 500"},
       true},
      {"200 that is not JSON",
       Call::kGetBalance,
       0,
       200,
       "<html></html>",
       {},
       false,
       false,
       {},
       0,
       {},
       true},
      {"200 without the member",
       Call::kGetBalance,
       0,
       200,
       R"({"assets":[]})",
       {},
       false,
       false,
       {},
       0,
       {" ! ERROR > Member \"balances\" not found GetBalance"},
       true},
  };
}

class ExchangeClassification : public ExchangeTest {};

TEST_F(ExchangeClassification, AnswersAreClassifiedAsTheirStatusAndBodySay) {
  for (const AnswerCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TestRig fresh;
    Bot& b = fresh.bot;
    b.SECRET = kDocSecret;
    b.LIC = EncodeLic(kDocApiKey);
    b.apiCluster = "api";
    b.apiDomain = "com";
    b.ExtentedInfo = 1;
    b.ExtentedErrors = 1;
    b.HTTP_PAUSE = c.httpPause;
    fresh.ntp.answers.push_back(fresh.clock.UtcMillis());
    if (c.status == 0) {
      fresh.http.FailTransport("Couldn't connect to server");
    } else {
      fresh.http.Reply(c.status, c.body, c.headers);
    }
    bool result = false;
    switch (c.call) {
      case Call::kGetBalance:
        result = GetBalance(b);
        break;
      case Call::kGetLimit:
        result = GetLimit(b);
        break;
      case Call::kTradeFee:
        result = TradeFee(b);
        break;
      case Call::kOrderCreate:
        result = OrderCreate(b, "LIMIT", "BUY", "1", "2", "", "L1700000000B1699999999N001") != "No";
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(!fresh.ntp.asked.empty(), c.ntpAsked);
    EXPECT_EQ(fresh.clock.sleeps, c.sleeps);
    EXPECT_EQ(b.HTTP_PAUSE, c.httpPauseAfter);
    const auto lines = fresh.console.Lines();
    auto from = lines.begin();
    for (const std::string& expected : c.lines) {
      auto found = std::find(from, lines.end(), expected);
      EXPECT_NE(found, lines.end()) << "missing or out of order: " << expected << "\n"
                                    << fresh.console.Text();
      if (found != lines.end()) from = found + 1;
    }
    const bool reported = fresh.console.Text().find(" ! ERROR > ") != std::string::npos;
    EXPECT_EQ(reported, c.exceptionReport) << fresh.console.Text();
  }
}

TEST_F(ExchangeTest, SecretsNeverReachAnyLineWhateverFails) {
  rig.http.FailTransport(std::string("Failed https://api.binance.com/api/v3/account?recvWindow=5000"
                                     "&timestamp=1&signature=0123abcd with key ") +
                         kDocApiKey + " and " + kDocSecret);
  EXPECT_FALSE(GetBalance(bot()));
  rig.http.Reply(
      400, std::string(R"({"code":-2014,"msg":"API-key format invalid: )") + kDocApiKey + "\"}");
  EXPECT_EQ(OrderCreate(bot(), "LIMIT", "BUY", "1", "2", "", "x"), "No");
  const std::string all = Everything();
  EXPECT_NE(all.find(" ! ERROR > "), std::string::npos);
  EXPECT_EQ(all.find(kDocApiKey), std::string::npos) << all;
  EXPECT_EQ(all.find(kDocSecret), std::string::npos) << all;
  EXPECT_EQ(all.find("0123abcd"), std::string::npos) << all;
  EXPECT_EQ(all.find("recvWindow"), std::string::npos) << all;
}

TEST_F(ExchangeTest, CheckOrderIsSilentWhenNoAnswerArrived) {
  rig.http.FailTransport();
  EXPECT_EQ(CheckOrder(bot(), "id"), "False");
  rig.http.FailTransport();
  EXPECT_EQ(CheckOrderStatus(bot(), "id"), "False");
  for (const auto& line : rig.console.Lines()) {
    EXPECT_EQ(line.find("HTTP Result Code"), std::string::npos) << line;
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }
  EXPECT_EQ(Separators(), 2);
  EXPECT_TRUE(rig.ntp.asked.empty());
}

struct PauseCase {
  int weight;
  int divisor;
  int httpPause;
  int64_t expected;
};

TEST_F(ExchangeTest, PauseIsWeightTimesPauseOverDivisorHalvesToEven) {
  const PauseCase cases[] = {{10, 10, 1500, 1500}, {1, 100, 1500, 15}, {1, 10, 15, 2},
                             {1, 10, 25, 2},       {3, 10, 15, 4},     {1, 100, 50, 0},
                             {1, 100, 150, 2},     {0, 10, 1500, 0},   {5, 0, 1500, 0}};
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.weight) + " x " + std::to_string(c.httpPause) + " / " +
                 std::to_string(c.divisor));
    rig.clock.sleeps.clear();
    bot().HTTP_PAUSE = c.httpPause;
    const CallSpec spec{"Test ...", c.weight, c.divisor, "GET", false, false, "Test : ", " Test"};
    rig.http.Reply(200, "{}");
    EXPECT_TRUE(RunRequest(bot(), spec, RequestParts{"/x", nullptr},
                           CallHooks{[](const nlohmann::json&) {}, nullptr, nullptr}));
    if (c.expected == 0) {
      EXPECT_TRUE(rig.clock.sleeps.empty());
    } else {
      EXPECT_EQ(rig.clock.sleeps, std::vector<int64_t>{c.expected});
    }
  }
}

TEST_F(ExchangeTest, ApiBaseUrlFollowsClusterDomainAndTheOverride) {
  EXPECT_EQ(ApiBaseUrl(bot()), "https://api.binance.com");
  bot().apiCluster = "api2";
  EXPECT_EQ(ApiBaseUrl(bot()), "https://api2.binance.com");
  bot().apiCluster.clear();
  bot().apiDomain.clear();
  EXPECT_EQ(ApiBaseUrl(bot()), "https://api.binance.com");
  bot().testnet = true;
  EXPECT_EQ(ApiBaseUrl(bot()), "https://testnet.binance.vision");
  SelectApiHost(bot());
  EXPECT_EQ(ApiBaseUrl(bot()), "https://testnet.binance.vision");
  struct Override {
    const char* value;
    const char* expected;  // null: refused
  };
  const Override cases[] = {{"http://127.0.0.1:18080/", "http://127.0.0.1:18080"},
                            {"http://localhost:9", "http://localhost:9"},
                            {"http://[::1]:8080", "http://[::1]:8080"},
                            {"https://sim.example:8443", "https://sim.example:8443"},
                            {"http://sim.example:8080", nullptr},
                            {"http://127.0.0.1.example.com", nullptr},
                            {"ftp://127.0.0.1", nullptr}};
  for (const Override& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("VANTREL_API_URL", c.value, 1);
    if (c.expected != nullptr) {
      EXPECT_EQ(ApiBaseUrl(bot()), c.expected);
    } else {
      EXPECT_THROW(ApiBaseUrl(bot()), std::invalid_argument);
    }
  }
  // A refused override fails the call before anything is sent.
  setenv("VANTREL_API_URL", "http://sim.example:8080", 1);
  EXPECT_FALSE(GetBalance(bot()));
  EXPECT_TRUE(rig.http.requests.empty());
  unsetenv("VANTREL_API_URL");
}

}  // namespace
}  // namespace vantrel::testing
