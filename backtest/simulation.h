// Simulation testing inside a backtest: faults on requests, crashes of the
// bot process, outside events, all drawn from seeds so a failing run replays
// exactly; and the invariants checked all along.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "rest/rest_api.h"

namespace backtest {

// Thrown through the bot's code to end its process as `kill -9` would: the
// bot's memory is dropped, its files stay as they are. Not a std::exception,
// so no handler of the bot's catches it.
struct SimulatedCrash {};

// "RATE[:SEED]" / "MINUTES[:SEED]": a positive number and an optional seed
// (default: the run's seed). Nothing on malformed text.
struct RateAndSeed {
  double value = 0;
  std::optional<uint64_t> seed;
};
std::optional<RateAndSeed> ParseRateAndSeed(const std::string& text);

// The exchange's troubles, one drawn per faulty request.
enum class FaultType {
  kServerError,      // 500/502/503, the request never reaching the engine
  kTimeout,          // handled, the answer later than the client waits
  kDropped,          // the connection dropped before the request got through
  kMalformed,        // handled, the answer cut off
  kLostAnswer,       // an order accepted, its answer lost (-1007 or a drop)
  kHiddenOrder,      // a new order left out of queries for a few seconds
  kBanRetryAfter,    // 429 with Retry-After
  kBanNoRetryAfter,  // 429 without it
  kClockShift,       // -1021: the timestamp outside the receive window
};
const char* FaultName(FaultType type);

class FaultInjector {
 public:
  FaultInjector(double rate, uint64_t seed) : rate_(rate), rng_(seed) {}
  // Schedules on `rest` the fault this request meets, if any.
  std::optional<FaultType> Draw(const sim::RestRequest& request, sim::RestApi& rest);
  const std::map<std::string, int64_t>& Counts() const { return counts_; }

 private:
  double rate_;
  std::mt19937_64 rng_;
  std::map<std::string, int64_t> counts_;
};

// When the next crash comes and where it strikes.
enum class CrashPoint {
  kBetweenRequests,  // in a sleep
  kBeforeHandled,    // the request sent, never reaching the exchange
  kAfterHandled,     // the exchange acted, the answer never read
};

class CrashSchedule {
 public:
  CrashSchedule(double meanMinutes, uint64_t seed, int64_t startMs);
  bool Enabled() const { return meanMs_ > 0; }
  // The point at which a crash due at nowMs strikes, once, when one is due.
  std::optional<CrashPoint> Due(int64_t nowMs);
  // After a crash: the next one drawn. Also says whether the crash left the
  // settings file's temporary copy behind (killed between write and rename).
  bool Next(int64_t nowMs);

 private:
  double meanMs_;
  std::mt19937_64 rng_;
  int64_t nextMs_;
  bool armed_ = false;
  CrashPoint point_ = CrashPoint::kBetweenRequests;
};

// Outside events: an order cancelled from outside, a partial fill, the
// settings file edited (PAUSE, STOP, PROFIT).
class EventSchedule {
 public:
  EventSchedule(double meanMinutes, uint64_t seed, int64_t startMs);
  bool Enabled() const { return meanMs_ > 0; }
  bool Due(int64_t nowMs) const { return Enabled() && nowMs >= nextMs_; }
  // Which event (0 cancel, 1 partial fill, 2 pause, 3 stop, 4 profit) and a
  // number to pick with; draws the next time.
  std::pair<int, uint64_t> Take(int64_t nowMs);

 private:
  double meanMs_;
  std::mt19937_64 rng_;
  int64_t nextMs_;
};

struct Violation {
  int64_t timeMs = 0;
  std::string what;
  std::vector<std::string> lastRequests;
};

// Keeps the last requests for a violation's record.
class RequestTrail {
 public:
  void Add(std::string line);
  std::vector<std::string> Last() const { return {lines_.begin(), lines_.end()}; }

 private:
  std::deque<std::string> lines_;
};

// The invariants the exchange's books must show at every moment of a run.
struct BookRules {
  std::string apiKey, symbol;
  char directionLetter = 'L';
  bool isLong = true;
  int openOrdersLimit = 0;  // OPEN_ORDERS
  sim::Decimal minNotional, stepSize;
};

// The wave an order of the bot belongs to: the wave's stamp in its client id
// ("L1700000000B1700000300N001" → "1700000300"), the same across restarts.
std::string WaveOfClientId(const std::string& clientOrderId);

// Checks the open orders: never more entries than OPEN_ORDERS, never two at
// one price or under one client id, no order of an older wave beside the
// newest wave's grid. Appends what it finds (once per kind and order).
void CheckOpenOrders(const sim::Engine& engine, const BookRules& rules, int64_t nowMs,
                     const RequestTrail& trail, std::set<std::string>* reported,
                     std::vector<Violation>* found);

// What the bot holds that no take-profit covers, in the quote asset (LONG:
// free base at the bid; SHORT: free quote, once it exceeds the smallest order
// by two steps' worth at the price).
double UncoveredValue(const sim::Engine& engine, const BookRules& rules, sim::Decimal bid);

}  // namespace backtest
