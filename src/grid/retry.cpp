/*
 * Turns the number of failures in a row into a wait and sleeps it on the bot's sleeper.
 */
#include "grid/retry.h"

#include <algorithm>

namespace vantrel {

namespace {
constexpr int kFreeTries = 3;
constexpr int64_t kFirstDelayMs = 100;
constexpr int64_t kMaxDelayMs = 10000;
}  // namespace

int64_t Backoff::DelayAfter(int failures) {
  if (failures < kFreeTries) return 0;
  int64_t delay = kFirstDelayMs;
  // The tenth failure gives 12800, cut to 10000; ending the doubling there keeps a long outage
  // from overflowing delay.
  for (int i = kFreeTries; i < failures && delay < kMaxDelayMs; ++i) delay *= 2;
  return std::min(delay, kMaxDelayMs);
}

void Backoff::Failed() {
  ++failures_;
  const int64_t delay = DelayAfter(failures_);
  if (delay > 0) sleeper_.SleepMs(delay);
}

}  // namespace vantrel
