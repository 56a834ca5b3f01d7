// Calls that are repeated "until they succeed". An outage must not become a
// hot loop, so after 3 failures in a row each further try waits first:
// 100 ms, doubling per failure, at most 10 s. A success starts afresh.
#pragma once

#include <cstdint>

#include "state/bot.h"

namespace vantrel {

class Backoff {
 public:
  explicit Backoff(Sleeper& sleeper) : sleeper_(sleeper) {}

  // Counts one failure and waits when the count calls for it.
  void Failed();
  void Succeeded() { failures_ = 0; }
  int failures() const { return failures_; }

  // The wait after the n-th failure in a row (0 for the first two).
  static int64_t DelayAfter(int failures);

 private:
  Sleeper& sleeper_;
  int failures_ = 0;
};

// Calls `call` until `done(result)` holds and returns that result.
template <class Call, class Done>
auto RepeatUntil(Bot& bot, Call call, Done done) -> decltype(call()) {
  Backoff backoff(bot.sleeper());
  for (;;) {
    auto result = call();
    if (done(result)) return result;
    backoff.Failed();
  }
}

// For the calls that report success as a flag.
template <class Call>
void RepeatUntilOk(Bot& bot, Call call) {
  RepeatUntil(bot, call, [](bool ok) { return ok; });
}

}  // namespace vantrel
