// The machine's shared request budget: every bot on one machine that talks to
// one exchange host books the weight and new orders of each request in one
// small shared ledger before sending it, and waits when the request would
// cross one of the exchange's limits. The exchange counts in fixed windows
// aligned to its clock (minute, 10 seconds, UTC day); so does the ledger, by
// the bot's corrected time. Each booking names its bot and window and is
// dropped once its window is past, so a bot that dies leaks nothing.
//
// Fair shares: a bot may always use limit / (bots active this or the last
// window). It may go beyond that only while what it takes leaves room for
// every other bot's likely demand, up to that bot's share: what it used last
// window plus a little, twice that if it had to wait. So no bot starves while
// another runs at full speed, and quiet bots lend their room to a busy one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "exchange/exchange_weight.h"
#include "platform/locked_file.h"

namespace vantrel {

struct Bot;

struct WindowLimit {
  int64_t windowMs = 0;
  int limit = 0;
};

// Until exchangeInfo says otherwise, the exchange's published limits.
struct RateLimits {
  WindowLimit weight{60000, 6000};
  std::vector<WindowLimit> orders{{10000, 100}, {86400000, 200000}};
};

// The rateLimits of an exchangeInfo answer over `current`: REQUEST_WEIGHT and
// ORDERS entries that read cleanly replace it; anything malformed is ignored.
RateLimits ReadRateLimits(const nlohmann::json& exchangeInfo, const RateLimits& current);

// One booking line of the ledger. Kinds: 'w' weight, 'o' new orders, 'h' the
// bot had to wait for weight, 'X' / 'Y' weight / orders the exchange reported
// beyond the ledger's sum (other programs on the IP or the account).
struct BudgetEntry {
  char kind = 'w';
  int64_t windowMs = 0;
  int64_t window = 0;  // time / windowMs, floored
  std::string who;     // bot id; "*" for X and Y
  int64_t amount = 0;
};

// Throws std::runtime_error saying what is wrong on anything that is not a
// well-formed ledger of ours; empty text is an empty ledger.
std::vector<BudgetEntry> ParseLedger(const std::string& text);
std::string WriteLedger(const std::vector<BudgetEntry>& entries);

struct BudgetOptions {
  // This machine's share of the account's order limits, in percent, for an
  // account that trades from several machines.
  int orderSharePercent = 100;
};

inline constexpr int64_t kWaitSliceMs = 1000;

struct BudgetVerdict {
  bool granted = false;
  int64_t waitMs = 0;  // when refused: until the blocking window turns
  std::string why;     // when refused: "machine at 5,980 of 6,000 weight this minute, 6 bots"
  int ownWeight = 0;   // after the booking, this window
  int machineWeight = 0;
  int bots = 0;
};

// The arithmetic on one ledger, no I/O: drops past windows, then books cost
// for `self` at nowMs or refuses it (and notes that `self` waits).
BudgetVerdict Reserve(std::vector<BudgetEntry>& ledger, const std::string& self,
                      const RateLimits& limits, const BudgetOptions& options, int64_t nowMs,
                      ExchangeCost cost);

// Notes what an answer's usage headers say the exchange counted, where it is
// above the ledger's sum. Figures whose window is unclear (sent and answered
// in different windows, or sent in a window's first moments, when the
// exchange's clock may still be in the last one) are ignored, as are
// malformed ones.
void RecordReported(std::vector<BudgetEntry>& ledger, const RateLimits& limits,
                    const std::map<std::string, std::string>& headers, int64_t sentMs,
                    int64_t answeredMs);

// "x-mbx-used-weight-1m", "x-mbx-order-count-10s": the header that reports a
// window of that length.
std::string UsageHeader(const std::string& prefix, int64_t windowMs);

// Where the ledger lives. Update reads it, lets change edit it and writes the
// result back, all under one lock.
class BudgetStore {
 public:
  virtual ~BudgetStore() = default;
  virtual void Update(const std::function<void(std::string& content)>& change) = 0;
  virtual std::string Name() const = 0;
};

class MemoryBudgetStore : public BudgetStore {
 public:
  void Update(const std::function<void(std::string&)>& change) override { change(content); }
  std::string Name() const override { return "memory"; }
  std::string content;
};

// A file in the user's private folder, locked for each update
// (platform/locked_file.h: checked, never through a link, the lock tried for
// lockWaitMs at most; read no further than a ledger can be long). Throws
// when any of that fails.
class FileBudgetStore : public BudgetStore {
 public:
  explicit FileBudgetStore(std::string path, int lockWaitMs = kLockedFileWaitMs)
      : path_(std::move(path)), lockWaitMs_(lockWaitMs) {}
  void Update(const std::function<void(std::string&)>& change) override;
  std::string Name() const override { return path_; }

 private:
  std::string path_;
  int lockWaitMs_;
};

// vantrel-budget-<host>_<port>.txt in the user's private folder
// (platform/private_folder.h), for an API base address; the host and port
// only, sanitised.
std::string SharedBudgetPath(const std::string& apiBaseUrl);

// One bot's side of the budget.
class RequestBudget {
 public:
  RequestBudget(std::shared_ptr<BudgetStore> store, std::string botId, BudgetOptions options = {});

  // Books cost before a request, waiting through the bot's sleeper while it
  // does not fit, in slices of at most kWaitSliceMs each followed by a new
  // look at the ledger; one console and log line per wait. Keeps bot.budgetShare.
  void Acquire(Bot& bot, ExchangeCost cost);
  // Without booking: 0 when `orders` routine placements fit every order
  // window now, else how long until the window that holds them back turns.
  int64_t RoutineOrdersWaitMs(Bot& bot, int orders);
  // After every answer (any status): the exchange's own figures.
  void Observe(Bot& bot, const std::map<std::string, std::string>& headers, int64_t sentMs);

  void SetLimits(const RateLimits& limits) { limits_ = limits; }
  const RateLimits& Limits() const { return limits_; }
  const std::string& Id() const { return id_; }

 private:
  // Runs change on the shared ledger under the store's lock, or on alone_
  // while the store fails. Lines about the store are printed after its lock
  // is let go, never while it is held.
  void Update(Bot& bot, const std::function<void(std::vector<BudgetEntry>&)>& change);

  std::shared_ptr<BudgetStore> store_;
  std::string id_;
  BudgetOptions options_;
  RateLimits limits_;
  // While the store fails (cannot be opened, checked or locked in time), the
  // bot books here alone and tries the store again kStoreRetryMs later; back
  // in it, it carries its own bookings over.
  static constexpr int64_t kStoreRetryMs = 10000;
  std::vector<BudgetEntry> alone_;
  bool storeFailed_ = false;
  std::string storeFailure_;  // the failure last said, so a repeat is not said again
  int64_t retryStoreAtMs_ = 0;
  // Sums seen at the last booking: a reported figure at or below them adds
  // nothing, so most answers need no second visit to the store.
  std::map<std::pair<char, int64_t>, std::pair<int64_t, int64_t>> lastSums_;
};

// The exchange's clock as this bot knows it (machine UTC + timeDelta), in ms.
int64_t ExchangeNowMs(const Bot& bot);

// While one lives, the bot's requests are the take-profit's or the stop-loss's:
// they may use the reserve routine requests leave in every window.
class UrgentRequests {
 public:
  explicit UrgentRequests(Bot& bot);
  ~UrgentRequests();
  UrgentRequests(const UrgentRequests&) = delete;
  UrgentRequests& operator=(const UrgentRequests&) = delete;

 private:
  Bot& bot_;
};

// What a routine request may not take of a window's limit: 5 % of the
// weight, 10 % of each order window (at least one order).
int64_t RoutineReserve(int64_t limit, bool orders);

// Thousands separated by commas: 5980 -> "5,980".
std::string GroupedNumber(int64_t value);

}  // namespace vantrel
