#include "platform/system_clock.h"

#include <chrono>
#include <thread>

namespace vantrel {

namespace {

bool LocalTm(std::time_t when, std::tm& out) {
  return localtime_r(&when, &out) != nullptr;
}

}  // namespace

ZoneOffsets ZoneOffsetsAt(std::time_t when) {
  ZoneOffsets result;
  tzset();  // localtime_r need not notice a changed TZ on its own
  std::tm now{};
  if (!LocalTm(when, now)) return result;
  result.localMinutes = static_cast<int>(now.tm_gmtoff / 60);
  result.standardMinutes = result.localMinutes;
  if (now.tm_isdst <= 0) return result;
  // In daylight saving now: the standard offset is the one in force at some
  // other time of the year that is not daylight saving.
  constexpr std::time_t kMonth = std::time_t{31} * 24 * 3600;
  for (int months = 1; months <= 11; ++months) {
    std::tm other{};
    if (LocalTm(when + months * kMonth, other) && other.tm_isdst == 0) {
      result.standardMinutes = static_cast<int>(other.tm_gmtoff / 60);
      return result;
    }
  }
  result.standardMinutes = result.localMinutes - 60;
  return result;
}

int TimeZoneHours(int standardOffsetMinutes) {
  return standardOffsetMinutes / 60;
}

int64_t SystemClock::UtcMillis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int SystemClock::LocalOffsetMinutes() const {
  return ZoneOffsetsAt(std::time(nullptr)).localMinutes;
}

int SystemClock::StandardOffsetMinutes() const {
  return ZoneOffsetsAt(std::time(nullptr)).standardMinutes;
}

void SystemSleeper::SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vantrel
