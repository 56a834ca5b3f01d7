/*
 * Counts request weight and orders in fixed windows and answers each charge with a verdict, whose
 * status 0 means go on. A window is the number of its time slot plus a count; nothing runs on a
 * timer, and a stale count is dropped when a charge meets a new slot or is read as 0 by the const
 * getters. Request weight is charged up front and may be refunded, while orders are tested with
 * OrderRoom first and counted with OrderAccepted afterwards. Callers pass the time in, and it has
 * to come from one clock for the windows to agree.
 */
#include "rest/rate_limiter.h"

#include <algorithm>

namespace sim {
namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kTenSecondsMs = 10000;
constexpr int64_t kDayMs = 86400000;

// Plain division rounds toward zero, which would put times just before and just after 0 into one
// window. Here -1 / 60000 gives -1 and 59999 / 60000 gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The window's count, started afresh when the clock has moved into a new one.
int& Current(int64_t& index, int& used, int64_t nowMs, int64_t length) {
  int64_t now = FloorDiv(nowMs, length);
  if (now != index) {
    index = now;
    used = 0;
  }
  return used;
}

// The read-only twin of Current: a count from another window reads as 0 and the stored state stays
// as it is.
int Peek(int64_t index, int used, int64_t nowMs, int64_t length) {
  return FloorDiv(nowMs, length) == index ? used : 0;
}

// Rounds up so that a client waiting this long does not return early: 1500 ms left gives 2. The
// floor of 1 keeps the result positive.
int64_t SecondsUntil(int64_t untilMs, int64_t nowMs) {
  return std::max<int64_t>(1, (untilMs - nowMs + 999) / 1000);
}

}  // namespace

LimitVerdict RateLimiter::ChargeApi(const std::string& address, int weight, int64_t nowMs) {
  Address& state = addresses_[address];
  // This returns before the window is touched, so requests sent during a ban add no weight and do
  // not lengthen it.
  if (nowMs < state.bannedUntilMs) {
    ++state.answered418;
    return {418, -1003,
            "Way too much request weight used; IP banned until " +
                std::to_string(state.bannedUntilMs) +
                ". Please use WebSocket Streams for live updates to avoid bans.",
            SecondsUntil(state.bannedUntilMs, nowMs)};
  }
  // Current overwrites the index, so the old one is kept to notice a new minute, which also clears
  // the tally of rejections.
  int64_t before = state.minute.index;
  int& used = Current(state.minute.index, state.minute.used, nowMs, kMinuteMs);
  if (state.minute.index != before) state.rejectedInWindow = 0;
  // Weight is added before the test, so a rejected request still counts. Reaching the limit
  // exactly is allowed.
  used += weight;
  state.weightCharged += weight;
  if (used <= config_.weightPerMinute) return {};

  // With ignoredLimitsBeforeBan at 2, the first two rejections in a minute answer 429 and the
  // third starts a ban.
  if (++state.rejectedInWindow > config_.ignoredLimitsBeforeBan) {
    ++state.answered418;
    int64_t seconds = config_.firstBanSeconds;
    // Each earlier ban doubles the length up to the maximum: from 120 seconds, the third ban (bans
    // == 2) lasts 480. Stopping at the maximum also keeps the doubling from overflowing after many
    // bans.
    for (int i = 0; i < state.bans && seconds < config_.maxBanSeconds; ++i) seconds *= 2;
    seconds = std::min(seconds, config_.maxBanSeconds);
    ++state.bans;
    state.bannedUntilMs = nowMs + seconds * 1000;
    state.rejectedInWindow = 0;
    return {418, -1003,
            "Way too much request weight used; IP banned until " +
                std::to_string(state.bannedUntilMs) +
                ". Please use WebSocket Streams for live updates to avoid bans.",
            seconds};
  }
  // The wait runs to the start of the next minute: at 61500 ms the index is 1, the window ends at
  // 120000, and the client is told 59 seconds.
  int64_t windowEnd = (state.minute.index + 1) * kMinuteMs;
  ++state.answered429;
  return {429, -1003,
          "Too much request weight used; current limit is " +
              std::to_string(config_.weightPerMinute) +
              " request weight per 1 MINUTE. Please use WebSocket Streams for live updates to "
              "avoid polling the API.",
          SecondsUntil(windowEnd, nowMs)};
}

void RateLimiter::RefundApi(const std::string& address, int weight, int64_t nowMs) {
  Address& state = addresses_[address];
  // If the minute has turned since the charge, that weight went with the old window, and taking it
  // off the new one would hide other requests. The running total weightCharged is corrected either
  // way.
  if (FloorDiv(nowMs, kMinuteMs) == state.minute.index) {
    state.minute.used = std::max(0, state.minute.used - weight);
  }
  state.weightCharged -= weight;
}

int RateLimiter::UsedApiWeight(const std::string& address, int64_t nowMs) const {
  auto it = addresses_.find(address);
  if (it == addresses_.end()) return 0;
  return Peek(it->second.minute.index, it->second.minute.used, nowMs, kMinuteMs);
}

LimitVerdict RateLimiter::ChargeSapi(const std::string& address, const std::string& path,
                                     int weight, int64_t nowMs) {
  Window& window = sapi_[address + ' ' + path];
  int& used = Current(window.index, window.used, nowMs, kMinuteMs);
  // As in ChargeApi, rejected requests add their weight too, but here no rejections are tallied.
  used += weight;
  if (used <= config_.sapiWeightPerMinute) return {};
  return {429, -1003,
          "Too much request weight used; current limit is " +
              std::to_string(config_.sapiWeightPerMinute) +
              " request weight per 1 MINUTE. Please use WebSocket Streams for live updates to "
              "avoid polling the API.",
          SecondsUntil((window.index + 1) * kMinuteMs, nowMs)};
}

int RateLimiter::UsedSapiWeight(const std::string& address, const std::string& path,
                                int64_t nowMs) const {
  auto it = sapi_.find(address + ' ' + path);
  if (it == sapi_.end()) return 0;
  return Peek(it->second.index, it->second.used, nowMs, kMinuteMs);
}

// Rolls both windows forward but adds nothing to them. The counts do not include the order being
// asked about, hence >= and not >: with a limit of 100, a count of 99 still has room.
LimitVerdict RateLimiter::OrderRoom(const std::string& account, int64_t nowMs) {
  Account& state = accounts_[account];
  int& day = Current(state.day.index, state.day.used, nowMs, kDayMs);
  int& tenSeconds = Current(state.tenSeconds.index, state.tenSeconds.used, nowMs, kTenSecondsMs);
  // The day is tested first, so when both limits are reached the client gets the wait until the
  // next day window.
  if (day >= config_.ordersPerDay) {
    ++state.answered429;
    return {429, -1015,
            "Too many new orders; current limit is " + std::to_string(config_.ordersPerDay) +
                " orders per 1 DAY.",
            SecondsUntil((state.day.index + 1) * kDayMs, nowMs)};
  }
  if (tenSeconds >= config_.ordersPer10Seconds) {
    ++state.answered429;
    return {429, -1015,
            "Too many new orders; current limit is " + std::to_string(config_.ordersPer10Seconds) +
                " orders per 10 SECOND.",
            SecondsUntil((state.tenSeconds.index + 1) * kTenSecondsMs, nowMs)};
  }
  return {};
}

void RateLimiter::OrderAccepted(const std::string& account, int64_t nowMs) {
  Account& state = accounts_[account];
  ++Current(state.day.index, state.day.used, nowMs, kDayMs);
  ++Current(state.tenSeconds.index, state.tenSeconds.used, nowMs, kTenSecondsMs);
}

// Gives one order back in each window that is still the current one. The fill may come after the
// window of the order has ended, so each is checked on its own and the count stops at 0.
void RateLimiter::OrderFilled(const std::string& account, int64_t nowMs) {
  Account& state = accounts_[account];
  for (auto [window, length] :
       {std::pair{&state.tenSeconds, kTenSecondsMs}, std::pair{&state.day, kDayMs}}) {
    if (FloorDiv(nowMs, length) == window->index) window->used = std::max(0, window->used - 1);
  }
}

int RateLimiter::OrderCount10s(const std::string& account, int64_t nowMs) const {
  auto it = accounts_.find(account);
  if (it == accounts_.end()) return 0;
  return Peek(it->second.tenSeconds.index, it->second.tenSeconds.used, nowMs, kTenSecondsMs);
}

int RateLimiter::OrderCount1d(const std::string& account, int64_t nowMs) const {
  auto it = accounts_.find(account);
  if (it == accounts_.end()) return 0;
  return Peek(it->second.day.index, it->second.day.used, nowMs, kDayMs);
}

// Drops counts, bans and totals; config_ stays as it was.
void RateLimiter::Reset() {
  addresses_.clear();
  sapi_.clear();
  accounts_.clear();
}

nlohmann::json RateLimiter::State(int64_t nowMs) const {
  nlohmann::json state = nlohmann::json::object();
  state["weightPerMinute"] = config_.weightPerMinute;
  state["addresses"] = nlohmann::json::object();
  for (const auto& [address, entry] : addresses_) {
    state["addresses"][address] = {
        {"usedWeight1m", UsedApiWeight(address, nowMs)},
        {"bannedUntil", entry.bannedUntilMs > nowMs ? entry.bannedUntilMs : 0},
        {"bans", entry.bans},
        {"weightCharged", entry.weightCharged},
        {"answered429", entry.answered429},
        {"answered418", entry.answered418}};
  }
  state["accounts"] = nlohmann::json::object();
  for (const auto& [account, entry] : accounts_) {
    state["accounts"][account] = {{"orderCount10s", OrderCount10s(account, nowMs)},
                                  {"orderCount1d", OrderCount1d(account, nowMs)},
                                  {"answered429", entry.answered429}};
  }
  return state;
}

}  // namespace sim
