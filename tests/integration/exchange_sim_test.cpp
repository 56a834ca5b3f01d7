// Every exchange call against a running exchange-sim over real HTTP and SNTP:
// HMAC and RSA signing, a clock out of step corrected through the sim's time
// server, and a ban from its rate limit.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "config/key_file.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "platform/curl_http.h"
#include "platform/system_clock.h"
#include "platform/system_ntp.h"
#include "sim_process.h"
#include "state/numbers.h"
#include "support/doubles.h"
#include "support/outcome_printers.h"

namespace vantrel::testing {
namespace {

constexpr const char* kDemoApiKey =
    "vantrelDemoKey00000000000000000000000000000000000000000000000001";
constexpr const char* kDemoSecret =
    "vantrelDemoSecret00000000000000000000000000000000000000000000002";

// Sleeps are recorded, not waited: a ban of a minute must not stall the test.
class RecordingSleeper : public Sleeper {
 public:
  void SleepMs(int64_t ms) override { sleeps.push_back(ms); }
  std::vector<int64_t> sleeps;
};

class AgainstSim : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}) {
    sim = std::make_unique<SimProcess>(std::move(args));
    setenv("VANTREL_API_URL", sim->apiUrl().c_str(), 1);
    setenv("VANTREL_NTP_SERVERS", sim->ntpServer().c_str(), 1);
    bot = std::make_unique<Bot>(Services{&clock, &sleeper, &console, &http, &ntp});
    bot->val_1 = "USDT";
    bot->val_2 = "BTC";
    bot->strategy = "LONG";
    bot->SECRET = kDemoSecret;
    bot->LIC = EncodeLic(kDemoApiKey);
    bot->ExtentedErrors = 1;
    SelectApiHost(*bot);
    bot->startTime = NowLocal(clock);
    bot->TimeFirstOrder = clock.UtcMillis() - 1000;
  }
  void TearDown() override {
    unsetenv("VANTREL_API_URL");
    unsetenv("VANTREL_NTP_SERVERS");
  }
  std::string NewId(const char* side, int n) {
    return MakeClientOrderId(*bot, "LONG", side, std::to_string(bot->TimeFirstOrder),
                             std::to_string(n));
  }
  // Every call of the client once, in the order a LONG wave uses them.
  void RunEveryCall() {
    Bot& b = *bot;
    ASSERT_TRUE(GetLimit(b)) << console.Text();
    EXPECT_DOUBLE_EQ(b.tickSize, 0.01);
    EXPECT_GT(b.minNotional, 0);
    ASSERT_TRUE(TradeFee(b)) << console.Text();
    EXPECT_GT(b.makerCommission, 0);
    ASSERT_TRUE(GetBalance(b)) << console.Text();
    EXPECT_DOUBLE_EQ(b.val_1_balans, 10000);
    ASSERT_TRUE(GetMarketSummary(b)) << console.Text();
    EXPECT_GT(b.bidPrice, 0);
    EXPECT_GE(b.askPrice, b.bidPrice);
    ASSERT_TRUE(GetPriceChangeStatistics(b)) << console.Text();
    EXPECT_GE(GetRSI(b), 0) << console.Text();

    const std::string buy = NewId("BUY", 1);
    ASSERT_EQ(OrderCreate(b, "LIMIT", "BUY", "0.01000", "20000.00", "", buy), Placed(buy))
        << console.Text();
    ASSERT_EQ(b.val1_orderDataArray.size(), 1u);
    EXPECT_EQ(CheckOrder(b, buy), CheckOutcome::kWorking);
    EXPECT_EQ(CheckOrderStatus(b, buy), OrderState::kNew);
    EXPECT_EQ(SearchOrder(b, "BUY"), Found(buy));
    ASSERT_TRUE(CheckOpenOrders(b));
    EXPECT_EQ(b.val_1_orders, std::vector<std::string>{buy});
    EXPECT_EQ(SearchOrder(b, "BUY"), NotFound(SearchOutcome::kNone));
    ASSERT_TRUE(LoadOpenOrders(b, "LONG"));
    EXPECT_EQ(b.val_1_orders_count, 2);
    ASSERT_EQ(b.val1_orderDataArray.size(), 1u);
    EXPECT_DOUBLE_EQ(b.val1_orderDataArray[0].price, 20000);

    const std::string moved = NewId("BUY", 2);
    EXPECT_EQ(CancelReplace(b, "LIMIT", "BUY", "0.01000", "20100.00", "", buy, moved),
              Placed(moved))
        << console.Text();
    ASSERT_EQ(b.val1_orderDataArray.size(), 1u);
    EXPECT_EQ(b.val1_orderDataArray[0].clientOrderId, moved);
    EXPECT_EQ(CancelReplace(b, "LIMIT", "BUY", "0.01000", "20100.00", "", buy, NewId("BUY", 3)),
              NotPlaced(PlaceOutcome::kReplaceFailed))
        << console.Text();
    sim->Admin("POST", "/admin/fill", R"({"clientOrderId":")" + moved + R"(","qty":"0.004"})");
    EXPECT_EQ(CheckOrderStatus(b, moved), OrderState::kPartiallyFilled);
    EXPECT_EQ(CheckOrder(b, moved), CheckOutcome::kWorking);
    EXPECT_EQ(OrderCancel(b, moved), CancelOutcome::kPartiallyFilled);
    const std::string last = NewId("BUY", 5);
    ASSERT_EQ(OrderCreate(b, "LIMIT", "BUY", "0.01000", "20000.00", "", last), Placed(last));
    sim->Admin("POST", "/admin/fill", R"({"clientOrderId":")" + last + R"("})");
    EXPECT_EQ(CheckOrderStatus(b, last), OrderState::kFilled);
    EXPECT_EQ(CheckOrder(b, last), CheckOutcome::kDone);
    EXPECT_EQ(OrderCancel(b, "L0000000000B0000000000N999"),
              CancelOutcome::kCancelled);  // unknown: gone

    // Too small: the exchange's notional filter.
    EXPECT_EQ(OrderCreate(b, "LIMIT", "BUY", "0.00010", "20000.00", "", NewId("BUY", 4)),
              NotPlaced(PlaceOutcome::kMinNotional))
        << console.Text();
    // An IOC sell with nothing held: refused by the balance check.
    EXPECT_EQ(OrderCreateIOC(b, "LIMIT", "SELL", "1.00000", "20000.00", "", NewId("SELL", 0)),
              NotPlaced(PlaceOutcome::kWrongOrderId))
        << console.Text();
    EXPECT_EQ(console.Text().find(" ! ERROR > "), std::string::npos) << console.Text();
  }

  SystemClock clock;
  RecordingSleeper sleeper;
  RecordingConsole console;
  CurlHttpClient http;
  SystemNtpClient ntp;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<Bot> bot;
};

TEST_F(AgainstSim, EveryCallWithHmacSigning) {
  Start();
  RunEveryCall();
  bot->testnet = true;
  bot->makerCommission = 0;
  EXPECT_TRUE(TradeFee(*bot)) << console.Text();
  EXPECT_GT(bot->makerCommission, 0);
}

TEST_F(AgainstSim, EveryCallWithRsaSigning) {
  TempDir dir;
  EVP_PKEY* pair = EVP_RSA_gen(2048);
  ASSERT_NE(pair, nullptr);
  BIO* bio = BIO_new_file("Private_key.pem", "w");
  PEM_write_bio_PrivateKey(bio, pair, nullptr, nullptr, 0, nullptr, nullptr);
  BIO_free(bio);
  const std::string pub = (dir.path() / "public.pem").string();
  bio = BIO_new_file(pub.c_str(), "w");
  PEM_write_bio_PUBKEY(bio, pair);
  BIO_free(bio);
  EVP_PKEY_free(pair);
  Start({"--rsa-public-key", pub});
  bot->SECRET.clear();
  RunEveryCall();
}

TEST_F(AgainstSim, ClockOutOfStepIsCorrectedThroughTheTimeServer) {
  Start();
  // The exchange and its time server both run 90 s ahead of this machine.
  sim->Admin("POST", "/admin/clock", R"({"shiftMs":90000})");
  sim->Admin("POST", "/admin/ntp", R"({"offsetMs":90000})");
  EXPECT_FALSE(GetBalance(*bot));
  EXPECT_NE(console.Text().find("Get Balance : HTTP Error Code : -1021"), std::string::npos)
      << console.Text();
  EXPECT_NEAR(bot->timeDelta * kMsPerDay, 90000, 2000);
  EXPECT_TRUE(GetBalance(*bot)) << console.Text();
  EXPECT_EQ(CheckOrder(*bot, NewId("BUY", 1)),
            CheckOutcome::kFailed);  // known clock, unknown order
}

TEST_F(AgainstSim, RateLimitBanWaitsTheStatedTime) {
  Start();
  sim->Admin("POST", "/admin/rate-limit", R"({"weightPerMinute":30,"resetCounters":true})");
  bot->HTTP_PAUSE = 0;
  int refused = 0;
  for (int i = 0; i < 5 && refused == 0; ++i) {
    if (!GetBalance(*bot)) ++refused;
  }
  ASSERT_EQ(refused, 1) << console.Text();
  EXPECT_NE(console.Text().find("Exchange API ban. Pause "), std::string::npos) << console.Text();
  ASSERT_EQ(sleeper.sleeps.size(), 1u);
  EXPECT_GT(sleeper.sleeps[0], 0);
  EXPECT_EQ(sleeper.sleeps[0] % 1000, 0);
  EXPECT_EQ(bot->HTTP_PAUSE, 0);  // a stated length does not raise the pause
}

// The exchange took the order, then the connection died without a byte of
// answer. On a reused connection libcurl would send the request again by
// itself; an order that filled at once leaves no open order for the copy to
// clash with, so the copy would buy a second time.
TEST_F(AgainstSim, AnOrderWhoseConnectionDiesIsSentOnce) {
  Start();
  Bot& b = *bot;
  ASSERT_TRUE(GetMarketSummary(b)) << console.Text();  // leaves a live connection
  sim->Admin("POST", "/admin/faults",
             R"({"kind":"lost","drop":true,"path":"/api/v3/order","count":1})");
  const std::string id = NewId("BUY", 1);
  const std::string above = FixedText(RoundDecimals(b.askPrice * 1.02, 2), 2);
  EXPECT_EQ(OrderCreate(b, "LIMIT", "BUY", "0.01000", above, "", id).outcome,
            PlaceOutcome::kUnconfirmed)
      << console.Text();
  std::set<std::string> orders;
  for (const auto& trade : nlohmann::json::parse(sim->Admin("GET", "/admin/ledger")))
    if (trade["clientOrderId"] == id) orders.insert(trade["orderId"].dump());
  EXPECT_EQ(orders.size(), 1u) << "orders filled under " << id;
}

// A reply beyond any real answer is never read whole: the request fails as
// one that got no usable answer, and the next one works.
TEST_F(AgainstSim, OversizedReplyIsAFailedRequest) {
  Start();
  const std::string huge(kLargestReply + 1, 'x');
  sim->Admin(
      "POST", "/admin/faults",
      R"({"kind":"status","status":200,"path":"/api/v3/depth","body":"\")" + huge + R"(\""})");
  EXPECT_FALSE(GetMarketSummary(*bot));
  EXPECT_NE(console.Text().find("Reply larger than " + std::to_string(kLargestReply) +
                                " bytes refused (host 127.0.0.1) Get Market Summary"),
            std::string::npos)
      << console.Text().substr(0, 2000);
  EXPECT_TRUE(GetMarketSummary(*bot)) << console.Text().substr(0, 2000);
}

}  // namespace
}  // namespace vantrel::testing
