// One backtest run: the bot's own start sequence and work loop against
// exchange-sim's engine and REST layer in-process, on one virtual clock, in a
// scratch working folder; then the figures, the trades and the report.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backtest/simulation.h"
#include "engine/config.h"

namespace backtest {

struct DataGaps {
  int64_t count = 0;
  int64_t longestMs = 0;
};

// What a candle source holds from start to end.
struct CandleSpan {
  int64_t firstOpenMs = 0, lastOpenMs = 0;
  sim::Decimal firstOpen, lastClose;
};

struct RunOptions {
  std::string quote, base, direction;    // "USDT", "BTC", "LONG"
  std::vector<sim::PathCandle> candles;  // ascending, at least one
  // Or, when `candles` is empty, read as the run goes: a run of any length
  // holds only the candles ahead of the clock. `span` says what it holds.
  std::shared_ptr<sim::CandleSource> source;
  CandleSpan span;
  int64_t intervalMs = 60000;  // of the candles (the last one's length)
  DataGaps gaps;
  sim::EngineConfig market;                      // symbols; accounts are replaced
  std::string settingsFile;                      // copied into the working folder
  std::string alertsFile;                        // optional, copied likewise
  std::map<std::string, sim::Decimal> balances;  // replace the market's start balances
  std::optional<sim::Decimal> makerRate, takerRate;
  bool feesInBnb = false;
  uint64_t seed = 1;
  std::string outDir = "backtest-out";
  bool quiet = false;
  bool echoConsole = false;  // the bot's console on standard error
  // Skip ahead over cycles in which nothing can change (no order placed or
  // cancelled, no fill, no price step): the bot's next cycle would only
  // repeat its last one.
  bool skipIdle = true;
  int64_t latencyMs = 20;  // one request's round trip, in virtual time

  // Simulation testing, each drawn from its own seed: a fault on a request
  // with this probability; a crash of the bot (restarted in the same folder
  // with ON_LOAD 1) on average every so many simulated minutes; an outside
  // event (an order cancelled or partly filled from outside, the settings
  // edited) likewise. 0: none.
  double faultRate = 0;
  uint64_t faultSeed = 1;
  double restartEveryMinutes = 0;
  uint64_t restartSeed = 1;
  double eventEveryMinutes = 0;
  uint64_t eventSeed = 1;
};

struct WaveBooking {
  int64_t timeMs = 0;
  double profit = 0;  // as the bot printed it
  // False for a position the bot took over from the trade history with no
  // wave of its own (nothing saved): its ids carry no wave and its booking
  // covers the whole history, so no wave of the ledger can match it.
  bool ownWave = true;
};

// New orders the run placed against the exchange's order limits.
struct OrderRate {
  int64_t placed = 0;
  double perDayMean = 0;   // the run's pace over a whole day
  int64_t perDayPeak = 0;  // the most in one UTC day of the run
  int64_t peakPer10s = 0;  // the most in one of the exchange's 10 s windows
  int64_t limitPer10s = 0, limitPerDay = 0;
  // Empty when the run kept within the limits; else what would happen live.
  std::string warning;
};

// The run's order figures against the limits; a pace over the day's limit
// counts as crossing it, as it would on any longer run.
OrderRate RateOfOrders(int64_t placed, int64_t peakPer10s, const std::map<int64_t, int64_t>& perDay,
                       int64_t simulatedMs, int64_t limitPer10s, int64_t limitPerDay);

struct RunResult {
  int64_t cycles = 0;
  int64_t requests = 0;
  int64_t orderRequests = 0;
  OrderRate orders;
  int64_t skippedMs = 0;  // virtual time the idle shortcut jumped over
  std::vector<WaveBooking> waves;
  double profit = 0;
  double ledgerProfit = 0;
  int64_t ledgerWaves = 0;
  double maxDrawdown = 0;
  double maxCapital = 0;
  double endValue = 0, holdValue = 0;
  std::map<std::string, std::pair<std::string, std::string>> startBalances, endBalances;
  std::map<std::string, std::string> fees;  // asset → total commission
  int64_t simulatedMs = 0;
  double wallSeconds = 0;
  std::string ledgerSha256;
  std::vector<Violation> violations;
  int64_t restarts = 0;
  int64_t stops = 0;                      // ends by STOP, after which the bot was started again
  int64_t autoStops = 0;                  // ends by the bot's own stop rules, likewise
  int64_t wavesTakenOver = 0;  // booked positions taken over from the trade history
  std::map<std::string, int64_t> faults;  // by kind
  std::map<std::string, int64_t> events;  // by kind
  int64_t longestUncoveredMs = 0;
  bool botEnded = false;   // the bot left its loop by itself (not by STOP)
  std::string botFailure;  // what ended the bot when it failed
  std::map<std::string, std::string> settings;
};

// Runs the bot over the candles and writes result.json, trades.csv and
// report.svg into outDir (the bot's own files under outDir/work). False with
// *error when the run could not be set up; nothing is written then.
bool RunBacktest(const RunOptions& options, RunResult* result, std::string* error);

}  // namespace backtest
