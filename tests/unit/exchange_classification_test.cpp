// How a call classifies an answer that is not a plain success: time check,
// error lines, bans (header and body), transport failures, unreadable bodies,
// and what never appears in any line.
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request.h"
#include "exchange/time_sync.h"
#include "exchange_fixture.h"
#include "support/outcome_printers.h"

namespace vantrel::testing {
namespace {

// Runs exchange calls against scripted HTTP, NTP, clock and console doubles and checks what each
// answer leaves behind. The table test gives every AnswerCase a rig of its own: it queues the
// answers, makes one call, then compares the return value, time checks, sleeps, remaining pause
// and console lines. The later tests work on the fixture's shared rig and cover secrets in output,
// quiet order checks, pause rounding and the choice of base URL. Answers have to be queued before
// the call that consumes them, and state left on the shared rig or in the environment carries over
// until it is cleared.
enum class Call { kGetBalance, kGetLimit, kTradeFee, kOrderCreate };

// Fields a case leaves out are 0, false or empty.
struct AnswerCase {
  // The cases use designated initializers, which C++ accepts only in declaration order, so moving
  // a field here means moving it in the cases too.
  const char* name;
  Call call;
  // Becomes HTTP_PAUSE before the call; both the pause ahead of the request and the growth after
  // an unstated ban start from it.
  int httpPause = 0;
  int status = 0;  // 0: transport failure
  std::string body;
  std::map<std::string, std::string> headers;
  std::string then;  // a 400 answer to a second request, when there is one
  bool result = false;
  bool ntpAsked = false;
  std::vector<int64_t> sleeps;  // pause before the request, then any ban sleep
  // Compared in every case, so a case with a nonzero httpPause must state this as well, even when
  // the pause is expected to stay as it was.
  int httpPauseAfter = 0;
  std::vector<std::string> lines;  // console lines expected, in order
  // Whether " ! ERROR > " appears anywhere on the console. It is checked both ways, so an
  // unexpected report fails a case that leaves this out.
  bool exceptionReport = false;
};

const char* kBalances = R"({"balances":[{"asset":"BTC","free":"0.5","locked":"0"},)"
                        R"({"asset":"USDT","free":"100.25","locked":"1"}]})";

// A stated ban time is in seconds and is slept once, leaving HTTP_PAUSE alone: Retry-After 120
// with a pause of 100 gives sleeps of 100 and 120000 ms, and the pause stays 100. An unstated ban
// adds no sleep but raises the pause for later requests: GetBalance doubles it (100 to 200, 0
// stays 0), while GetLimit and TradeFee double it and add 2000 (100 to 2200, 0 to 2000).
std::vector<AnswerCase> Cases() {
  return {
      {.name = "200 read",
       .call = Call::kGetBalance,
       .status = 200,
       .body = kBalances,
       .result = true,
       .lines = {"  >>>>> Getting Balance ...", "  >>>>> Getting Balance: got http response"}},
      {.name = "400 -1021 syncs the clock, the call fails",
       .call = Call::kGetBalance,
       .status = 400,
       .body = R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})",
       .ntpAsked = true,
       .lines = {"  >>>>> HTTP Result Code : 400", "  >>>>> Get Balance : HTTP Error Code : -1021",
                 "  >>>>> Time Delta: 0"}},
      {.name = "400 -1021 on TradeFee syncs last",
       .call = Call::kTradeFee,
       .status = 400,
       .body = R"({"code":-1021,"msg":"x"})",
       .ntpAsked = true,
       .lines = {"  >>>>> HTTP Result Code : 400", "  >>>>> Get Fee : HTTP Error Code : -1021",
                 "  >>>>> Time Delta: 0"}},
      {.name = "400 -1021 on OrderCreate syncs first, then sends again",
       .call = Call::kOrderCreate,
       .status = 400,
       .body = R"({"code":-1021,"msg":"x"})",
       .then = R"({"code":-1013,"msg":"Filter failure: PRICE_FILTER"})",
       .ntpAsked = true,
       .lines = {"  >>>>> Time Delta: 0", "  >>>>> HTTP Result Code : 400",
                 "  >>>>> Order Create : HTTP Error Code : -1021",
                 " Order Create: time stamp outside the exchange's window; clock checked, "
                 "sending again with a fresh one",
                 "  >>>>> Order Create : HTTP Error Code : -1013"}},
      {.name = "400 -1021 on an unsigned call: no time check",
       .call = Call::kGetLimit,
       .status = 400,
       .body = R"({"code":-1021,"msg":"x"})",
       .lines = {"  >>>>> HTTP Result Code : 400", "  >>>>> Get Limit : HTTP Error Code : -1021"}},
      {.name = "400 other code: error lines only",
       .call = Call::kGetBalance,
       .status = 400,
       .body = R"({"code":-1022,"msg":"Signature for this request is not valid."})",
       .lines = {"  >>>>> HTTP Result Code : 400",
                 "  >>>>> Get Balance : HTTP Error Code : -1022"}},
      {.name = "429 Retry-After header",
       .call = Call::kGetBalance,
       .status = 429,
       .body = R"({"code":-1003,"msg":"x"})",
       .headers = {{"retry-after", "3"}},
       .sleeps = {3000},
       .lines = {"  >>>>> HTTP Result Code : 429", "  >>>>> Get Balance : HTTP Error Code : -1003",
                 "Exchange API ban. Pause 3 ms"}},
      {.name = "418 Retry-After header",
       .call = Call::kGetLimit,
       .httpPause = 100,
       .status = 418,
       .body = R"({"code":-1003,"msg":"x"})",
       .headers = {{"retry-after", "120"}},
       .sleeps = {100, 120000},
       .httpPauseAfter = 100,
       .lines = {"Exchange API ban. Pause 120 ms"}},
      {.name = "429 Retry-After body member",
       .call = Call::kGetLimit,
       .status = 429,
       .body = R"({"code":-1003,"Retry-After":3})",
       .sleeps = {3000},
       .lines = {"Exchange API ban. Pause 3 ms"}},
      {.name = "429 unstated, GetBalance doubles",
       .call = Call::kGetBalance,
       .httpPause = 100,
       .status = 429,
       .body = R"({"code":-1003})",
       .sleeps = {100},
       .httpPauseAfter = 200,
       .lines = {"Exchange API ban. Unknown ban time. Pause increased to 200 ms"}},
      {.name = "429 unstated, GetBalance with pause 0 stays 0",
       .call = Call::kGetBalance,
       .status = 429,
       .body = R"({"code":-1003})",
       .lines = {"Exchange API ban. Unknown ban time. Pause increased to 0 ms"}},
      {.name = "418 unstated, other calls x2+2000",
       .call = Call::kGetLimit,
       .httpPause = 100,
       .status = 418,
       .body = R"({"code":-1003})",
       .sleeps = {100},
       .httpPauseAfter = 2200,
       .lines = {"Exchange API ban. Unknown ban time. Pause increased to 2200 ms"}},
      {.name = "429 unstated, pause 0 becomes 2000",
       .call = Call::kTradeFee,
       .status = 429,
       .body = R"({"code":-1003})",
       .httpPauseAfter = 2000,
       .lines = {"Exchange API ban. Unknown ban time. Pause increased to 2000 ms"}},
      {.name = "Retry-After not a whole number: report after the pause line",
       .call = Call::kGetLimit,
       .status = 429,
       .body = R"({"Retry-After":"soon"})",
       .lines = {"Exchange API ban. Pause soon ms"},
       .exceptionReport = true},
      {.name = "429 HTML body still waits the header's time",
       .call = Call::kGetLimit,
       .status = 429,
       .body = "<html>blocked</html>",
       .headers = {{"retry-after", "2"}},
       .sleeps = {2000},
       .lines = {"  >>>>> HTTP Result Code : 429", "Exchange API ban. Pause 2 ms"},
       .exceptionReport = true},
      {.name = "transport failure",
       .call = Call::kGetBalance,
       .status = 0,
       .body = "",
       .lines = {"  >>>>> HTTP Result Code : 500"},
       .exceptionReport = true},
      {.name = "500 that is not JSON",
       .call = Call::kGetLimit,
       .status = 500,
       .body = "Internal error",
       .lines = {"  >>>>> HTTP Result Code : 500"},
       .exceptionReport = true},
      {.name = "200 that is not JSON",
       .call = Call::kGetBalance,
       .status = 200,
       .body = "<html></html>",
       .exceptionReport = true},
      {.name = "200 without the member",
       .call = Call::kGetBalance,
       .status = 200,
       .body = R"({"assets":[]})",
       .lines = {" ! ERROR > Member \"balances\" not found GetBalance"},
       .exceptionReport = true},
  };
}

// Adds nothing to ExchangeTest except a suite name of its own.
class ExchangeClassification : public ExchangeTest {};

TEST_F(ExchangeClassification, AnswersAreClassifiedAsTheirStatusAndBodySay) {
  for (const AnswerCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps queued answers, recorded sleeps, console lines and a raised
    // HTTP_PAUSE from leaking into the next one.
    TestRig fresh;
    Bot& b = fresh.bot;
    // This bot is made outside the fixture, so its credentials, host parts and output flags are
    // set by hand. LIC takes the API key in encoded form.
    b.SECRET = kDocSecret;
    b.LIC = EncodeLic(kDocApiKey);
    b.apiCluster = "api";
    b.apiDomain = "com";
    b.ExtentedInfo = 1;
    b.ExtentedErrors = 1;
    b.HTTP_PAUSE = c.httpPause;
    // The time server answers with the rig's own clock, which is why the expected line reads "Time
    // Delta: 0". It is queued for every case; whether it was asked for is checked below.
    fresh.ntp.answers.push_back(fresh.clock.UtcMillis());
    if (c.status == 0) {
      fresh.http.FailTransport("Couldn't connect to server");
    } else {
      fresh.http.Reply(c.status, c.body, c.headers);
    }
    // Queued after the first answer, so a resend gets this one: the OrderCreate case sees -1021
    // first and -1013 on its second try.
    if (!c.then.empty()) fresh.http.Reply(400, c.then);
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
        // OrderCreate returns an outcome, not a bool, so it is folded into one: anything but
        // kUnconfirmed counts as true. The resent order that ends in -1013 is expected to be
        // unconfirmed, hence false.
        result =
            OrderCreate(b, "LIMIT", "BUY", "1", "2", "", "L1700000000B1699999999N001").outcome !=
            PlaceOutcome::kUnconfirmed;
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(!fresh.ntp.asked.empty(), c.ntpAsked);
    // The whole list is compared, so an extra sleep, a missing one or a different order fails the
    // case.
    EXPECT_EQ(fresh.clock.sleeps, c.sleeps);
    EXPECT_EQ(b.HTTP_PAUSE, c.httpPauseAfter);
    const auto lines = fresh.console.Lines();
    auto from = lines.begin();
    // Expected lines must appear in this order, but other lines may stand between them. Each
    // search starts just past the last match, so one printed line cannot satisfy two expectations.
    // This is what tells a time check made before the error lines (OrderCreate) from one made
    // after them (GetBalance, TradeFee).
    for (const std::string& expected : c.lines) {
      auto found = std::find(from, lines.end(), expected);
      EXPECT_NE(found, lines.end()) << "missing or out of order: " << expected << "\n"
                                    << fresh.console.Text();
      // After a miss the position stays put, so the remaining lines are still looked for and
      // reported.
      if (found != lines.end()) from = found + 1;
    }
    const bool reported = fresh.console.Text().find(" ! ERROR > ") != std::string::npos;
    EXPECT_EQ(reported, c.exceptionReport) << fresh.console.Text();
  }
}

TEST_F(ExchangeTest, SecretsNeverReachAnyLineWhateverFails) {
  // The transport's own error text carries the full URL with its query and signature as well as
  // both credentials, so printing it unchanged would fail the checks below.
  rig.http.FailTransport(std::string("Failed https://api.binance.com/api/v3/account?recvWindow=5000"
                                     "&timestamp=1&signature=0123abcd with key ") +
                         kDocApiKey + " and " + kDocSecret);
  EXPECT_FALSE(GetBalance(bot()));
  // Here the exchange's answer echoes the key inside a well-formed JSON message, a second way for
  // it to reach the output.
  rig.http.Reply(
      400, std::string(R"({"code":-2014,"msg":"API-key format invalid: )") + kDocApiKey + "\"}");
  EXPECT_EQ(OrderCreate(bot(), "LIMIT", "BUY", "1", "2", "", "x"),
            NotPlaced(PlaceOutcome::kUnconfirmed));
  const std::string all = Everything();
  // Proves that a failure was reported at all; without it, the absence checks below would also
  // pass on empty output.
  EXPECT_NE(all.find(" ! ERROR > "), std::string::npos);
  EXPECT_EQ(all.find(kDocApiKey), std::string::npos) << all;
  EXPECT_EQ(all.find(kDocSecret), std::string::npos) << all;
  EXPECT_EQ(all.find("0123abcd"), std::string::npos) << all;
  // The parameter name must be gone too, which shows that the query is dropped and not just its
  // secret values.
  EXPECT_EQ(all.find("recvWindow"), std::string::npos) << all;
}

TEST_F(ExchangeTest, CheckOrderIsSilentWhenNoAnswerArrived) {
  // Each call consumes one queued failure, so another is queued before the second call.
  rig.http.FailTransport();
  EXPECT_EQ(CheckOrder(bot(), "id"), CheckOutcome::kFailed);
  rig.http.FailTransport();
  EXPECT_EQ(CheckOrderStatus(bot(), "id"), OrderState::kOther);
  for (const auto& line : rig.console.Lines()) {
    // GetBalance, by contrast, prints a result code of 500 and an error report for the same kind
    // of failure.
    EXPECT_EQ(line.find("HTTP Result Code"), std::string::npos) << line;
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  }
  // The total over both calls.
  EXPECT_EQ(Separators(), 2);
  EXPECT_TRUE(rig.ntp.asked.empty());
}

struct PauseCase {
  int weight;
  int divisor;
  int httpPause;
  // In milliseconds; 0 means that no sleep is recorded, not a sleep of zero length.
  int64_t expected;
};

TEST_F(ExchangeTest, PauseIsWeightTimesPauseOverDivisorHalvesToEven) {
  // Ties go to the even neighbour: 1 x 15 / 10 = 1.5 gives 2, 1 x 25 / 10 = 2.5 also gives 2, 3 x
  // 15 / 10 = 4.5 gives 4, and 1 x 50 / 100 = 0.5 gives 0. A divisor of 0 means no pause instead
  // of a division.
  const PauseCase cases[] = {{10, 10, 1500, 1500}, {1, 100, 1500, 15}, {1, 10, 15, 2},
                             {1, 10, 25, 2},       {3, 10, 15, 4},     {1, 100, 50, 0},
                             {1, 100, 150, 2},     {0, 10, 1500, 0},   {5, 0, 1500, 0}};
  for (const PauseCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.weight) + " x " + std::to_string(c.httpPause) + " / " +
                 std::to_string(c.divisor));
    // The rows share one rig, so the previous row's sleep has to go before this one is compared.
    rig.clock.sleeps.clear();
    bot().HTTP_PAUSE = c.httpPause;
    const CallSpec spec{"Test ...", c.weight, c.divisor, "GET", false, false, "Test : ", " Test"};
    // A plain 200 adds no ban sleep, so whatever is recorded is the pause itself.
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
  // An empty cluster and domain fall back to "api" and "com".
  bot().apiCluster.clear();
  bot().apiDomain.clear();
  EXPECT_EQ(ApiBaseUrl(bot()), "https://api.binance.com");
  bot().testnet = true;
  EXPECT_EQ(ApiBaseUrl(bot()), "https://testnet.binance.vision");
  // Choosing a host must not move a testnet bot off the testnet address.
  SelectApiHost(bot());
  EXPECT_EQ(ApiBaseUrl(bot()), "https://testnet.binance.vision");
  struct Override {
    const char* value;
    const char* expected;  // null: refused
  };
  // Plain http is accepted for loopback hosts only, while https may name any host; a trailing
  // slash is dropped. The name 127.0.0.1.example.com merely begins like a loopback address, so the
  // whole host has to be compared, not a prefix.
  const Override cases[] = {{"http://127.0.0.1:18080/", "http://127.0.0.1:18080"},
                            {"http://localhost:9", "http://localhost:9"},
                            {"http://[::1]:8080", "http://[::1]:8080"},
                            {"https://sim.example:8443", "https://sim.example:8443"},
                            {"http://sim.example:8080", nullptr},
                            {"http://127.0.0.1.example.com", nullptr},
                            {"ftp://127.0.0.1", nullptr}};
  for (const Override& c : cases) {
    SCOPED_TRACE(c.value);
    // The bot is still set to testnet here, so these rows also show that the override outranks it.
    // The last argument lets each row replace the value before it.
    setenv("VANTREL_API_URL", c.value, 1);
    if (c.expected != nullptr) {
      EXPECT_EQ(ApiBaseUrl(bot()), c.expected);
    } else {
      EXPECT_THROW(ApiBaseUrl(bot()), std::invalid_argument);
    }
  }
  // A refused override fails the call before anything is sent.
  setenv("VANTREL_API_URL", "http://sim.example:8080", 1);
  // The exception ApiBaseUrl throws does not escape the call; the caller just sees false.
  EXPECT_FALSE(GetBalance(bot()));
  EXPECT_TRUE(rig.http.requests.empty());
  // The environment belongs to the whole process, so a value left here would redirect or fail
  // later tests.
  unsetenv("VANTREL_API_URL");
}

}  // namespace
}  // namespace vantrel::testing
