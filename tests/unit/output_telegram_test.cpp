#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "output/telegram.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::TestRig;

// Sets or clears VANTREL_TELEGRAM_URL for one test, restoring it after.
class TelegramUrl {
 public:
  explicit TelegramUrl(const char* value) {
    if (const char* old = std::getenv(kName)) saved_ = old;
    had_ = std::getenv(kName) != nullptr;
    if (value) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
  }
  ~TelegramUrl() {
    if (had_) {
      setenv(kName, saved_.c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "VANTREL_TELEGRAM_URL";
  std::string saved_;
  bool had_ = false;
};

TEST(SendTelegram, RequestShapeAndSilentFlag) {
  TelegramUrl publicAddress(nullptr);
  struct Case {
    int silent;
    const char* flag;
  } cases[] = {{1, "true"}, {0, "false"}, {2, "false"}};
  for (const auto& c : cases) {
    TestRig rig;
    rig.bot.KEY_TELEGRAM = "123:ABC";
    rig.bot.CHAT_TELEGRAM = "-42";
    rig.http.Reply(400, "{\"ok\":false}");  // a refusal is not examined
    SendTelegram(rig.bot, "a b%0A%23c", c.silent);
    ASSERT_EQ(rig.http.requests.size(), 1u);
    const HttpRequest& r = rig.http.requests[0];
    EXPECT_EQ(r.url, std::string("https://api.telegram.org/bot123:ABC/sendMessage?chat_id=-42"
                                 "&disable_notification=") +
                         c.flag + "&parse_mode=html&text=a%20b%0A%23c")
        << c.silent;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.timeoutMs, 5000);
    EXPECT_EQ(r.connectTimeoutMs, 5000);
    EXPECT_FALSE(r.keepAlive);
    EXPECT_TRUE(rig.console.pieces.empty());
  }
}

TEST(SendTelegram, BaseAddressOverrideAndEmptyCredentials) {
  TelegramUrl local("http://127.0.0.1:9/");
  TestRig rig;
  rig.http.Reply(200, "");
  SendTelegram(rig.bot, "x", 0);
  ASSERT_EQ(rig.http.requests.size(), 1u);
  EXPECT_TRUE(rig.http.requests[0].url.starts_with("http://127.0.0.1:9/bot/sendMessage?chat_id=&"))
      << rig.http.requests[0].url;
}

TEST(SendTelegram, TransportFailurePrintsLineAndReturns) {
  TestRig rig;
  rig.bot.KEY_TELEGRAM = "123:SECRET";
  rig.http.FailTransport("Couldn't connect to server (host api.telegram.org)");
  SendTelegram(rig.bot, "x", 0);
  EXPECT_EQ(rig.console.Lines(),
            std::vector<std::string>{"Telegramm send error : Couldn't connect to server (host "
                                     "api.telegram.org)"});
  EXPECT_EQ(rig.console.Text().find("SECRET"), std::string::npos);
}

TEST(AlertWindow, Table) {
  struct Case {
    int start, stop, zone;
    int startHour, stopHour;
    std::vector<int> inside, outside;
  } cases[] = {
      {8, 20, 3, 5, 17, {5, 11, 17}, {4, 18, 0}},
      {22, 6, 0, 22, 6, {22, 23, 0, 6}, {7, 12, 21}},
      {9, 9, 0, 9, 9, {0, 9, 23}, {}},
      {0, 24, 0, 0, 24, {0, 12, 23}, {}},
      {24, 10, 0, 0, 10, {0, 10}, {11, 23}},
      {2, 30, 5, 21, 1, {21, 0, 1}, {2, 20}},  // both shifted across midnight
      {26, 28, 0, 2, 4, {2, 4}, {1, 5}},
      // Hours far outside a day (a broken alerts.ini) wrap instead of overflowing.
      {INT_MIN, 10, 1, 15, 9, {15, 0, 9}, {10, 14}},
      {5, INT_MAX, -1, 6, 8, {6, 8}, {5, 9}},
  };
  for (const auto& c : cases) {
    TestRig rig;
    rig.clock.SetOffsets(120, 60);  // the local clock decides, offsets included
    rig.bot.alertTimeStart = c.start;
    rig.bot.alertTimeStop = c.stop;
    rig.bot.alertTimeZone = c.zone;
    CalcAlertWindow(rig.bot);
    const std::string label =
        std::to_string(c.start) + "/" + std::to_string(c.stop) + "/" + std::to_string(c.zone);
    EXPECT_EQ(rig.bot.alertStartHour, c.startHour) << label;
    EXPECT_EQ(rig.bot.alertStopHour, c.stopHour) << label;
    for (int h : c.inside) {
      rig.clock.SetLocal(2026, 7, 1, h, 30);
      EXPECT_TRUE(InAlertWindow(rig.bot)) << label << " hour " << h;
    }
    for (int h : c.outside) {
      rig.clock.SetLocal(2026, 7, 1, h, 30);
      EXPECT_FALSE(InAlertWindow(rig.bot)) << label << " hour " << h;
    }
  }
}

}  // namespace
}  // namespace vantrel
