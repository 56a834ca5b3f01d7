#include <windows.h>

#include <chrono>

#include "platform/system_clock.h"

namespace vantrel {

ZoneOffsets ZoneOffsetsAt(std::time_t /*when*/) {
  // Windows gives the zone's rules as biases (minutes to add to local time to
  // get UTC) and which of them is in force now; the bot only asks about now.
  TIME_ZONE_INFORMATION zone{};
  const DWORD state = GetTimeZoneInformation(&zone);
  ZoneOffsets result;
  if (state == TIME_ZONE_ID_INVALID) return result;
  result.standardMinutes = -static_cast<int>(zone.Bias);
  const LONG extra = state == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                     : state == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                      : 0;
  result.localMinutes = -static_cast<int>(zone.Bias + extra);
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
  return ZoneOffsetsAt(0).localMinutes;
}

int SystemClock::StandardOffsetMinutes() const {
  return ZoneOffsetsAt(0).standardMinutes;
}

void SystemSleeper::SleepMs(int64_t ms) {
  // Sleep takes a DWORD; INFINITE (all bits set) must never be reached.
  constexpr int64_t kLongest = 24LL * 3600 * 1000;
  while (ms > 0) {
    const int64_t step = ms < kLongest ? ms : kLongest;
    Sleep(static_cast<DWORD>(step));
    ms -= step;
  }
}

}  // namespace vantrel
