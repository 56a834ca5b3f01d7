#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/ansi_console.h"
#include "platform/system_clock.h"
#include "platform/version.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

TEST(AnsiColors, SixteenCodesMapToTerminalColours) {
  // Console order is black, blue, green, cyan, red, magenta, brown, grey, then
  // the light ones; ANSI numbers red 1, green 2, blue 4.
  const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int code = 0; code < 16; ++code) {
    const int base = code < 8 ? 30 : 90;
    EXPECT_EQ(AnsiTextColor(code), "\x1b[" + std::to_string(base + ansi[code & 7]) + ";25m")
        << code;
    EXPECT_EQ(AnsiBackground(code), "\x1b[" + std::to_string(40 + ansi[code & 7]) + "m") << code;
  }
  EXPECT_EQ(AnsiTextColor(12 | 128), "\x1b[91;5m");  // the blink bit is kept
  EXPECT_EQ(AnsiTextColor(16 + 12), "\x1b[91;25m");  // bits outside 143 are dropped
  EXPECT_EQ(AnsiBackground(12), "\x1b[41m");         // light red shows as dark red
}

TEST(AnsiColors, EscapesOnlyOnATerminalWithoutNoColor) {
  EXPECT_TRUE(UseEscapes(true, nullptr));
  EXPECT_TRUE(UseEscapes(true, ""));
  EXPECT_FALSE(UseEscapes(true, "1"));
  EXPECT_FALSE(UseEscapes(false, nullptr));
}

TEST(AnsiColors, TitleCannotCarryEscapes) {
  EXPECT_EQ(AnsiTitle("Vantrel : USDT-BTC : LONG : v. 1.0.0.1"),
            "\x1b]0;Vantrel : USDT-BTC : LONG : v. 1.0.0.1\x07");
  EXPECT_EQ(AnsiTitle("A\x1b]0;x\x07"
                      "B\n"),
            "\x1b]0;A]0;xB\x07");
}

TEST(TimeZoneHours, StandardOffsetTruncatedTowardZero) {
  struct Case {
    int minutes, hours;
  } cases[] = {{180, 3}, {-300, -5}, {330, 5}, {-210, -3}, {0, 0}, {-30, 0}, {345, 5}};
  for (const auto& c : cases) EXPECT_EQ(TimeZoneHours(c.minutes), c.hours) << c.minutes;
}

// Runs with TZ set, restoring the previous zone afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  ZoneTest() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    had_ = std::getenv("TZ") != nullptr;
  }
  ~ZoneTest() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(ZoneTest, StandardOffsetLeavesDaylightSavingOut) {
  const std::time_t july = 1782907200;     // 2026-07-01 12:00 UTC
  const std::time_t january = 1767268800;  // 2026-01-01 12:00 UTC
  struct Case {
    const char* tz;
    std::time_t when;
    int local, standard;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", july, -240, -300},
      {"EST5EDT,M3.2.0,M11.1.0", january, -300, -300},
      {"CET-1CEST,M3.5.0,M10.5.0/3", july, 120, 60},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", january, 660, 600},  // southern summer
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", july, 600, 600},
      {"<+0530>-5:30", july, 330, 330},
      {"<+03>-3", january, 180, 180},
      {"UTC0", july, 0, 0},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    const ZoneOffsets offsets = ZoneOffsetsAt(c.when);
    EXPECT_EQ(offsets.localMinutes, c.local) << c.tz;
    EXPECT_EQ(offsets.standardMinutes, c.standard) << c.tz;
  }
}

TEST_F(ZoneTest, SystemClockIsTrueUtc) {
  setenv("TZ", "<+05>-5", 1);
  SystemClock clock;
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  const int64_t now = clock.UtcMillis();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 60000);  // the zone does not shift it
  EXPECT_EQ(clock.LocalOffsetMinutes(), 300);
  EXPECT_EQ(clock.StandardOffsetMinutes(), 300);
}

TEST(ProgramVersion, FourParts) {
  const std::string v = ProgramVersion();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 3) << v;
  EXPECT_EQ(v.find_first_not_of("0123456789."), std::string::npos) << v;
}

}  // namespace
}  // namespace vantrel
