// The real clock and sleep: true UTC from the system clock, offsets from the
// machine's time zone.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/services.h"

namespace vantrel {

struct ZoneOffsets {
  int localMinutes = 0;     // daylight saving included
  int standardMinutes = 0;  // the zone's offset without daylight saving
};

// The zone's offsets (as set by TZ or the system) at the given instant.
ZoneOffsets ZoneOffsetsAt(std::time_t when);

// The local offset from UTC in whole hours: standard minutes / 60, truncated
// toward zero (UTC+5:30 gives 5), daylight saving not counted.
int TimeZoneHours(int standardOffsetMinutes);

class SystemClock : public Clock {
 public:
  int64_t UtcMillis() const override;
  int LocalOffsetMinutes() const override;
  int StandardOffsetMinutes() const override;
};

class SystemSleeper : public Sleeper {
 public:
  void SleepMs(int64_t ms) override;
};

}  // namespace vantrel
