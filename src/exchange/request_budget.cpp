/*
 * Paces requests to the exchange by booking their cost in a ledger that bots on one machine share
 * through a locked file. Time is cut into numbered windows, one series per limit length, and
 * Acquire loops over Update and Reserve until a request fits its window and is booked there. After
 * an answer, Observe compares the usage headers with the remembered sums and, when they tell
 * something new, has RecordReported enter the excess. When the store fails, Update runs the same
 * changes on a private ledger and carries this bot's own bookings over once the store works again.
 * The window numbers come from ExchangeNowMs, so the time given to Observe must be on that clock
 * too.
 */
#include "exchange/request_budget.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>

#include "output/output.h"
#include "platform/locked_file.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "state/bot.h"

namespace vantrel {

namespace {

// ParseLedger demands this exact first line. Changing it makes existing ledgers unreadable, and
// Update then starts a new one in their place.
constexpr const char* kLedgerHeader = "vantrel-request-budget 1";
// A ledger bigger than this was not written by bots: thousands of them would
// still fit.
constexpr size_t kLargestLedger = 1 << 20;
// Another bot's likely demand beyond what it used last window: about the
// heaviest call a bot makes.
constexpr int64_t kDemandSlack = 20;
// Requests booked this close to a window's end may reach the exchange after
// it turned, so they are booked in the next window as well; reported figures
// this close after a turn may still be the last window's.
constexpr int64_t kStraddleMs = 1000;
// A waiting bot wakes this long after the window turns, so the exchange's
// clock has surely turned too.
constexpr int64_t kWakeAfterTurnMs = 50;

// Rounds toward minus infinity, where plain division rounds toward zero. With b = 60000, a = -1
// gives window -1 and not 0, so windows on both sides of zero keep the same length. b must not be
// 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Room kept free below each limit: clocks a little apart and requests in
// flight at a window's turn.
int64_t Margin(int64_t limit) {
  // A limit of 6000 keeps 120 free. A limit of 10 would give 0 by integer division, so at least 1
  // is kept.
  return std::max<int64_t>(1, limit / 50);
}

// Short windows get a tenth of their length: 100 ms for a 1 s window, while a minute gets the full
// 1000 ms. A fixed second would cover the whole of a 1 s window.
int64_t Straddle(int64_t windowMs) {
  return std::min(kStraddleMs, windowMs / 10);
}

// The ledger separates its fields by blanks and its entries by line ends, so a name may contain
// neither. "*" is allowed because Raise writes it as the owner of reported figures.
bool ValidWho(const std::string& who) {
  if (who.empty() || who.size() > 80) return false;
  for (const char c : who) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c == '*';
    if (!ok) return false;
  }
  return true;
}

// The whole text must be one number: "12x", " 12", "+12" and an empty text give false, and so does
// a number too big for 64 bits. Use the value only after true, since "12x" has already stored 12
// in it.
bool ReadInt(const std::string& text, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// Without who this counts every bot's entries of that kind in the window. The window number means
// nothing without its length, so both are compared.
int64_t Sum(const std::vector<BudgetEntry>& ledger, char kind, int64_t windowMs, int64_t window,
            const std::string* who = nullptr) {
  int64_t sum = 0;
  for (const BudgetEntry& e : ledger) {
    if (e.kind == kind && e.windowMs == windowMs && e.window == window &&
        (who == nullptr || e.who == *who)) {
      sum += e.amount;
    }
  }
  return sum;
}

// Keeps one entry per kind, window and bot, so the ledger grows with the number of bots and not
// with the number of requests.
void Add(std::vector<BudgetEntry>& ledger, char kind, int64_t windowMs, int64_t window,
         const std::string& who, int64_t amount) {
  for (BudgetEntry& e : ledger) {
    if (e.kind == kind && e.windowMs == windowMs && e.window == window && e.who == who) {
      e.amount += amount;
      return;
    }
  }
  ledger.push_back({kind, windowMs, window, who, amount});
}

// For figures that are running totals, not increments: two answers showing excesses of 50 and 70
// leave 70, where adding would give 120. The entry belongs to the machine as a whole, so the owner
// is not compared.
void Raise(std::vector<BudgetEntry>& ledger, char kind, int64_t windowMs, int64_t window,
           int64_t amount) {
  for (BudgetEntry& e : ledger) {
    if (e.kind == kind && e.windowMs == windowMs && e.window == window) {
      e.amount = std::max(e.amount, amount);
      return;
    }
  }
  ledger.push_back({kind, windowMs, window, "*", amount});
}

// Keeps the current and the last window of every length (the last one tells
// each bot's demand) and the next one (bookings near a window's end go there
// too). Bookings beyond the next window were made by no bot: they are dropped.
void Prune(std::vector<BudgetEntry>& ledger, int64_t nowMs) {
  ledger.erase(std::remove_if(ledger.begin(), ledger.end(),
                              [nowMs](const BudgetEntry& e) {
                                // The current window is worked out per entry because lengths
                                // differ. If now lies in minute 100, the minute entries 99, 100
                                // and 101 stay.
                                const int64_t current = FloorDiv(nowMs, e.windowMs);
                                return e.window < current - 1 || e.window > current + 1;
                              }),
               ledger.end());
}

std::string Term(int64_t windowMs) {
  if (windowMs == 60000) return "this minute";
  if (windowMs == 86400000) return "today";
  if (windowMs % 1000 == 0) return "in this " + std::to_string(windowMs / 1000) + " s window";
  return "in this " + std::to_string(windowMs) + " ms window";
}

std::string BotsText(size_t bots) {
  return std::to_string(bots) + (bots == 1 ? " bot" : " bots");
}

// 0 marks an unknown unit, which ReadLimit turns into a limit that is skipped.
int64_t IntervalMs(const std::string& interval) {
  if (interval == "SECOND") return 1000;
  if (interval == "MINUTE") return 60000;
  if (interval == "HOUR") return 3600000;
  if (interval == "DAY") return 86400000;
  return 0;
}

// A limit entry, or a zero window when it does not read cleanly.
WindowLimit ReadLimit(const nlohmann::json& entry) {
  if (!entry.is_object()) return {};
  const auto interval = entry.find("interval");
  const auto number = entry.find("intervalNum");
  const auto limit = entry.find("limit");
  if (interval == entry.end() || !interval->is_string()) return {};
  if (number == entry.end() || !number->is_number_integer()) return {};
  if (limit == entry.end() || !limit->is_number_integer()) return {};
  const int64_t unit = IntervalMs(interval->get<std::string>());
  const int64_t n = number->get<int64_t>();
  const int64_t l = limit->get<int64_t>();
  // The upper bounds keep the results in range: the limit fits an int, and unit * n stays far
  // inside 64 bits.
  if (unit == 0 || n < 1 || n > 1000 || l < 1 || l > 1000000000) return {};
  return {unit * n, static_cast<int>(l)};
}

}  // namespace

// Starts from the current limits and replaces what the answer states readably, so a missing or
// malformed list leaves the pacing as it was.
RateLimits ReadRateLimits(const nlohmann::json& exchangeInfo, const RateLimits& current) {
  RateLimits limits = current;
  if (!exchangeInfo.is_object()) return limits;
  const auto list = exchangeInfo.find("rateLimits");
  if (list == exchangeInfo.end() || !list->is_array()) return limits;
  std::vector<WindowLimit> orders;
  bool weightSeen = false;
  for (const nlohmann::json& entry : *list) {
    const WindowLimit limit = ReadLimit(entry);
    if (limit.windowMs == 0) continue;
    const auto type = entry.find("rateLimitType");
    if (type == entry.end() || !type->is_string()) continue;
    // The tightest weight limit if there are several.
    if (*type == "REQUEST_WEIGHT" && !weightSeen) {
      limits.weight = limit;
      weightSeen = true;
    }
    if (*type == "ORDERS") orders.push_back(limit);
  }
  // The order limits are replaced as a set, so a length the exchange no longer lists disappears.
  // With no readable order entry the old set stays.
  if (!orders.empty()) limits.orders = orders;
  return limits;
}

// Picks the largest unit that divides the length evenly, so the units must stay in descending
// order: 60000 gives "1m", 90000 gives "90s". The name must match the key in the header map
// exactly, including its lower case.
std::string UsageHeader(const std::string& prefix, int64_t windowMs) {
  const std::pair<int64_t, char> units[] = {
      {86400000, 'd'}, {3600000, 'h'}, {60000, 'm'}, {1000, 's'}};
  for (const auto& [ms, letter] : units) {
    if (windowMs % ms == 0) return prefix + std::to_string(windowMs / ms) + letter;
  }
  return prefix + std::to_string(windowMs) + "ms";
}

// Empty text is a new ledger and gives no entries. Anything else is taken whole or refused by an
// exception, so no caller works with half a ledger.
std::vector<BudgetEntry> ParseLedger(const std::string& text) {
  std::vector<BudgetEntry> ledger;
  if (text.empty()) return ledger;
  if (text.size() > kLargestLedger) throw std::runtime_error("larger than a ledger can be");
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  if (line != kLedgerHeader) throw std::runtime_error("not a request budget ledger");
  int number = 1;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string kind, windowMs, window, who, amount, extra;
    fields >> kind >> windowMs >> window >> who >> amount;
    BudgetEntry e;
    // w and o are booked weight and orders, h marks a bot that had to wait, and X and Y hold what
    // the exchange reported beyond w and o. The length test must come before kind[0], and a sixth
    // field makes the line invalid.
    const bool ok = kind.size() == 1 && std::string("wohXY").find(kind[0]) != std::string::npos &&
                    ReadInt(windowMs, e.windowMs) && e.windowMs > 0 &&
                    e.windowMs <= 7LL * 86400000 && ReadInt(window, e.window) && e.window >= 0 &&
                    ValidWho(who) && ReadInt(amount, e.amount) && e.amount >= 0 &&
                    e.amount <= 1000000000 && !(fields >> extra);
    if (!ok) throw std::runtime_error("line " + std::to_string(number) + " is not a booking");
    e.kind = kind[0];
    e.who = who;
    ledger.push_back(e);
  }
  return ledger;
}

// Must write the field order that ParseLedger reads. The header is written even without entries.
std::string WriteLedger(const std::vector<BudgetEntry>& entries) {
  std::string text = std::string(kLedgerHeader) + "\n";
  for (const BudgetEntry& e : entries) {
    text += std::string(1, e.kind) + " " + std::to_string(e.windowMs) + " " +
            std::to_string(e.window) + " " + e.who + " " + std::to_string(e.amount) + "\n";
  }
  return text;
}

// Grants the whole cost or none of it: weight and order limits are both checked before anything is
// booked. A refusal can still change the ledger, by pruning and by the h mark, so a caller that
// only asks must pass a copy.
BudgetVerdict Reserve(std::vector<BudgetEntry>& ledger, const std::string& self,
                      const RateLimits& limits, const BudgetOptions& options, int64_t nowMs,
                      ExchangeCost cost) {
  Prune(ledger, nowMs);
  BudgetVerdict verdict;
  const int64_t W = limits.weight.windowMs;
  const int64_t c = FloorDiv(nowMs, W);
  // With a limit of 6000, the margin of 120 leaves 5880 for an urgent call. A routine call also
  // leaves the reserve of 300 and stops at 5580.
  const int64_t cap =
      std::max<int64_t>(1, limits.weight.limit - Margin(limits.weight.limit) -
                               (cost.routine ? RoutineReserve(limits.weight.limit, false) : 0));

  // This bot is counted even before its first booking, so the division below never has a zero
  // divisor. Others count if they booked weight or waited in this window or the last; with a cap
  // of 5580, two bots get 2790 each.
  std::set<std::string> bots{self};
  for (const BudgetEntry& e : ledger) {
    if ((e.kind == 'w' || e.kind == 'h') && e.windowMs == W && (e.window == c || e.window == c - 1))
      bots.insert(e.who);
  }
  const int64_t share = cap / static_cast<int64_t>(bots.size());
  const int64_t sum = Sum(ledger, 'w', W, c);
  const int64_t own = Sum(ledger, 'w', W, c, &self);
  // Adds usage the exchange reported but no bot booked, such as that of other programs on the same
  // address.
  const int64_t machine = sum + Sum(ledger, 'X', W, c);
  verdict.bots = static_cast<int>(bots.size());
  verdict.ownWeight = static_cast<int>(own);
  verdict.machineWeight = static_cast<int>(machine);

  if (cost.weight > 0) {
    // A call heavier than the cap would otherwise wait forever. Cut to the cap, it passes in a
    // window where nothing is counted yet, and is still booked with its full weight below.
    const int64_t w = std::min<int64_t>(cost.weight, cap);
    int64_t owed = 0;  // what the other bots are likely still to want
    for (const std::string& b : bots) {
      if (b == self) continue;
      const int64_t used = Sum(ledger, 'w', W, c, &b);
      const bool waited = Sum(ledger, 'h', W, c, &b) > 0 || Sum(ledger, 'h', W, c - 1, &b) > 0;
      // A bot that had to wait wanted more than it got: twice as much, so a
      // bot crowded out at first reaches its full share within a few windows
      // while one that asks little does not tie up a whole share.
      const int64_t seen = std::max(Sum(ledger, 'w', W, c - 1, &b), used);
      // Say the share is 2790 and a bot used 500 last window and 100 so far. Its demand is 520 and
      // 420 is held back for it; had it waited, the demand would be 1020 and 920 held back.
      const int64_t demand = std::min(share, (waited ? 2 * seen : seen) + kDemandSlack);
      owed += std::max<int64_t>(0, demand - used);
    }
    const bool fits = machine + w <= cap;
    // However small the share, one call per window.
    const bool withinShare = own + w <= std::max(share, w);
    // Lets a bot go beyond its share with room the others are not expected to claim.
    const bool lendable = machine + w + owed <= cap;
    if (!fits || !(withinShare || lendable)) {
      // The sum is tested first because Acquire calls again after each sleep; one mark per window
      // is enough, as readers only ask whether it is above 0.
      if (Sum(ledger, 'h', W, c, &self) == 0) Add(ledger, 'h', W, c, self, 1);
      // The next window's start minus now: 10 s into a minute this is 50000 + 50 = 50050 ms.
      verdict.waitMs = (c + 1) * W - nowMs + kWakeAfterTurnMs;
      verdict.why = fits ? "this bot at its share: " + GroupedNumber(own) + " of " +
                               GroupedNumber(limits.weight.limit) + " weight " + Term(W) + ", " +
                               BotsText(bots.size())
                         : "machine at " + GroupedNumber(machine) + " of " +
                               GroupedNumber(limits.weight.limit) + " weight " + Term(W) + ", " +
                               BotsText(bots.size());
      return verdict;
    }
  }

  if (cost.orders > 0) {
    const int percent = std::clamp(options.orderSharePercent, 1, 100);
    // Each order limit must have room by itself, for instance a short one and a daily one. The
    // first without room sets the wait, and the others are looked at again on the next try.
    for (const WindowLimit& limit : limits.orders) {
      const int64_t ow = FloorDiv(nowMs, limit.windowMs);
      // With a limit of 100, a routine order stops at 100 - 2 - 10 = 88. A share of 50 percent
      // then allows this machine 44.
      const int64_t orderCap =
          std::max<int64_t>(1, limit.limit - Margin(limit.limit) -
                                   (cost.routine ? RoutineReserve(limit.limit, true) : 0));
      const int64_t ours = Sum(ledger, 'o', limit.windowMs, ow);
      // Orders reported beyond the ledger count against the exchange's limit but not against the
      // machine's share, which compares booked orders alone.
      const int64_t counted = ours + Sum(ledger, 'Y', limit.windowMs, ow);
      const int64_t machineCap = std::max<int64_t>(1, orderCap * percent / 100);
      if (counted + cost.orders > orderCap || ours + cost.orders > machineCap) {
        verdict.waitMs = (ow + 1) * limit.windowMs - nowMs + kWakeAfterTurnMs;
        verdict.why = "machine at " + GroupedNumber(counted) + " of " +
                      GroupedNumber(ours + cost.orders > machineCap ? machineCap : limit.limit) +
                      " new orders " + Term(limit.windowMs) +
                      (percent < 100 ? ", its share " + std::to_string(percent) + " %" : "");
        return verdict;
      }
    }
  }

  // A request booked 800 ms before a minute ends is entered in full in both minutes, because it is
  // not known which one the exchange will charge.
  auto book = [&](char kind, int64_t windowMs, int64_t amount) {
    const int64_t window = FloorDiv(nowMs, windowMs);
    Add(ledger, kind, windowMs, window, self, amount);
    if ((window + 1) * windowMs - nowMs <= Straddle(windowMs)) {
      Add(ledger, kind, windowMs, window + 1, self, amount);
    }
  };
  if (cost.weight > 0) book('w', W, cost.weight);
  if (cost.orders > 0) {
    for (const WindowLimit& limit : limits.orders) book('o', limit.windowMs, cost.orders);
  }
  verdict.granted = true;
  verdict.ownWeight = static_cast<int>(own + cost.weight);
  verdict.machineWeight = static_cast<int>(machine + cost.weight);
  return verdict;
}

void RecordReported(std::vector<BudgetEntry>& ledger, const RateLimits& limits,
                    const std::map<std::string, std::string>& headers, int64_t sentMs,
                    int64_t answeredMs) {
  // A report is used when the request was sent and answered in the same window and not just after
  // its start; otherwise it may describe another window. If 150 is reported and 100 is booked, 50
  // is raised as excess.
  auto note = [&](const std::string& header, char used, char excess, int64_t windowMs) {
    const auto it = headers.find(header);
    if (it == headers.end()) return;
    int64_t reported = 0;
    if (!ReadInt(it->second, reported) || reported < 0) return;
    const int64_t window = FloorDiv(sentMs, windowMs);
    if (FloorDiv(answeredMs, windowMs) != window) return;
    if (sentMs - window * windowMs < Straddle(windowMs)) return;
    const int64_t beyond = reported - Sum(ledger, used, windowMs, window);
    if (beyond > 0) Raise(ledger, excess, windowMs, window, beyond);
  };
  note(UsageHeader("x-mbx-used-weight-", limits.weight.windowMs), 'w', 'X', limits.weight.windowMs);
  for (const WindowLimit& limit : limits.orders) {
    note(UsageHeader("x-mbx-order-count-", limit.windowMs), 'o', 'Y', limit.windowMs);
  }
}

void FileBudgetStore::Update(const std::function<void(std::string&)>& change) {
  // Reading, changing and replacing go through this one locked file object, so that two bots
  // cannot both start from the same old text and lose a booking.
  LockedFile file(path_, lockWaitMs_);
  std::string content = file.ReadAll(kLargestLedger);
  const std::string before = content;
  change(content);
  // Unchanged text costs no write. If change throws, this line is not reached and the file keeps
  // its content.
  if (content != before) file.ReplaceAll(content);
}

// One ledger per host and port. The default port is filled in so that an address with and without
// it leads to the same file: "name" over https becomes "name_443".
std::string SharedBudgetPath(const std::string& apiBaseUrl) {
  std::string host = apiBaseUrl;
  const size_t scheme = host.find("://");
  const bool https = host.rfind("https", 0) == 0;
  if (scheme != std::string::npos) host = host.substr(scheme + 3);
  host = host.substr(0, host.find('/'));
  // A bracketed IPv6 host contains colons without having a port, so the colon alone does not
  // decide.
  if (host.find(':') == std::string::npos || (host[0] == '[' && host.back() == ']')) {
    host += https ? ":443" : ":80";
  }
  std::string name;
  for (const char c : host) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.';
    name += keep ? c : '_';
  }
  return InFolder(PrivateFolderPath(), "vantrel-budget-" + name + ".txt");
}

// Room that routine calls leave to urgent ones: a tenth of an order limit, at least 1, and a
// twentieth of a weight limit, which is 0 for limits below 20.
int64_t RoutineReserve(int64_t limit, bool orders) {
  return orders ? std::max<int64_t>(1, limit / 10) : limit / 20;
}

// A counter and not a flag, so nested scopes work: the inner one's end does not cancel the outer
// one's urgency. The bot must outlive this object.
UrgentRequests::UrgentRequests(Bot& bot) : bot_(bot) {
  ++bot_.urgentRequests;
}

UrgentRequests::~UrgentRequests() {
  --bot_.urgentRequests;
}

// timeDelta is in days, so 2 s is stored as 2/86400. Bots whose own clocks differ still agree on
// window numbers through this correction.
int64_t ExchangeNowMs(const Bot& bot) {
  return bot.clock().UtcMillis() + std::llround(bot.timeDelta * kMsPerDay);
}

// Works from the right so that positions still to come do not shift: 1234567 becomes 1234,567 and
// then 1,234,567.
std::string GroupedNumber(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return value < 0 ? "-" + digits : digits;
}

// The id is written into the ledger as it is, so it must pass ValidWho; a blank in it would make
// ParseLedger refuse the whole text.
RequestBudget::RequestBudget(std::shared_ptr<BudgetStore> store, std::string botId,
                             BudgetOptions options)
    : store_(std::move(store)), id_(std::move(botId)), options_(options) {}

// change may run twice in one call: if the store fails after it ran, its result is dropped and it
// runs again on the private ledger. It must therefore overwrite what it captures, as the callers
// here do, and never add to it.
void RequestBudget::Update(Bot& bot, const std::function<void(std::vector<BudgetEntry>&)>& change) {
  const int64_t now = ExchangeNowMs(bot);
  if (!storeFailed_ || now >= retryStoreAtMs_) {
    // Said once the store has let go of its lock: a console that blocks (a
    // stopped terminal) must never hold the other bots.
    std::string replaced;
    try {
      store_->Update([&](std::string& content) {
        std::vector<BudgetEntry> ledger;
        try {
          ledger = ParseLedger(content);
        } catch (const std::exception& e) {
          // Never trusted: another program's file, or a damaged one.
          replaced = e.what();
        }
        if (storeFailed_) {
          // Back in the shared ledger: what this bot booked alone still counts.
          Prune(alone_, now);
          for (const BudgetEntry& e : alone_) {
            if ((e.kind == 'w' || e.kind == 'o') && e.who == id_)
              Add(ledger, e.kind, e.windowMs, e.window, e.who, e.amount);
          }
        }
        change(ledger);
        content = WriteLedger(ledger);
      });
    } catch (const std::exception& e) {
      // Not final: this bot paces itself alone and tries the store again later.
      const bool news = !storeFailed_ || e.what() != storeFailure_;
      storeFailed_ = true;
      storeFailure_ = e.what();
      retryStoreAtMs_ = now + kStoreRetryMs;
      if (news) {
        const std::string line = std::string("Request budget: ") + e.what() +
                                 "; this bot paces itself alone and tries again every " +
                                 std::to_string(kStoreRetryMs / 1000) + " s";
        WriteLine(bot, kLightRed, line);
        WriteLog(bot, line);
      }
      change(alone_);
      return;
    }
    if (!replaced.empty()) {
      const std::string line = "Request budget: \"" + store_->Name() + "\" " + replaced +
                               "; it is replaced by a new ledger";
      WriteLine(bot, kYellow, line);
      WriteLog(bot, line);
    }
    // Cleared only after the store's update returned. If that attempt fails, the private bookings
    // are still there for the next one.
    if (storeFailed_) {
      storeFailed_ = false;
      storeFailure_.clear();
      alone_.clear();
      const std::string line = "Request budget: \"" + store_->Name() +
                               "\" is usable again; shared with the machine's bots";
      WriteLine(bot, kWhite, line);
      WriteLog(bot, line);
    }
    return;
  }
  change(alone_);
}

// Returns once the cost is booked, however long that takes; a cost without weight and orders
// returns at once. The time is read anew in each round, since the window may have turned during
// the sleep.
void RequestBudget::Acquire(Bot& bot, ExchangeCost cost) {
  if (cost.weight <= 0 && cost.orders <= 0) return;
  bool told = false;
  for (;;) {
    const int64_t now = ExchangeNowMs(bot);
    BudgetVerdict verdict;
    Update(bot, [&](std::vector<BudgetEntry>& ledger) {
      verdict = Reserve(ledger, id_, limits_, options_, now, cost);
      if (!verdict.granted) return;
      const int64_t W = limits_.weight.windowMs;
      // Remembers the booked totals right after this booking, so that Observe can judge most
      // answers without opening the shared ledger.
      lastSums_[{'w', W}] = {FloorDiv(now, W), Sum(ledger, 'w', W, FloorDiv(now, W))};
      for (const WindowLimit& l : limits_.orders) {
        const int64_t ow = FloorDiv(now, l.windowMs);
        lastSums_[{'o', l.windowMs}] = {ow, Sum(ledger, 'o', l.windowMs, ow)};
      }
    });
    bot.budgetShare = {verdict.ownWeight, verdict.machineWeight, limits_.weight.limit};
    if (verdict.granted) return;
    if (!told) {
      // Rounded up, so 50050 ms is shown as 51 s and a short wait never as 0 s.
      const int64_t seconds = (verdict.waitMs + 999) / 1000;
      const std::string line =
          "Request budget: waiting " + std::to_string(seconds) + " s (" + verdict.why + ")";
      WriteLine(bot, kWhite, line);
      WriteLog(bot, line);
      told = true;
    }
    // In slices: bookings of bots that died, or that the window turned
    // early on the exchange's figures, free room before the computed end.
    // The odd part goes first, so the last look still falls just after the
    // window turns rather than on the turn itself.
    const int64_t odd = verdict.waitMs % kWaitSliceMs;
    // If the slice were 1000 ms, a wait of 50050 ms would sleep 50 ms first and whole slices after
    // that. The lower bound of 1 keeps the loop from spinning without a pause.
    bot.sleeper().SleepMs(odd > 0 ? odd : std::clamp<int64_t>(verdict.waitMs, 1, kWaitSliceMs));
  }
}

// Gives the milliseconds until routine orders could be booked, 0 if they could be now. It holds no
// room: another bot may book before the caller does, so Acquire is still needed.
int64_t RequestBudget::RoutineOrdersWaitMs(Bot& bot, int orders) {
  if (orders <= 0) return 0;
  const int64_t now = ExchangeNowMs(bot);
  int64_t wait = 0;
  Update(bot, [&](std::vector<BudgetEntry>& ledger) {
    // A trial booking on a copy: nothing is written back.
    std::vector<BudgetEntry> trial = ledger;
    // With a weight of 0 the weight check is skipped, so the answer depends on the order limits
    // alone.
    const BudgetVerdict verdict = Reserve(trial, id_, limits_, options_, now, {0, orders, true});
    wait = verdict.granted ? 0 : verdict.waitMs;
  });
  return wait;
}

void RequestBudget::Observe(Bot& bot, const std::map<std::string, std::string>& headers,
                            int64_t sentMs) {
  const int64_t answered = ExchangeNowMs(bot);
  // Most answers report no more than this bot last saw booked: nothing to note.
  bool news = false;
  auto check = [&](const std::string& header, char kind, int64_t windowMs) {
    const auto it = headers.find(header);
    if (it == headers.end()) return;
    int64_t reported = 0;
    if (!ReadInt(it->second, reported)) return;
    const auto seen = lastSums_.find({kind, windowMs});
    // Worth a ledger update if this window has no remembered total or the report is higher. With
    // 100 remembered, a report of 95 is passed over and one of 150 is looked at.
    if (seen == lastSums_.end() || seen->second.first != FloorDiv(sentMs, windowMs) ||
        reported > seen->second.second) {
      news = true;
    }
  };
  check(UsageHeader("x-mbx-used-weight-", limits_.weight.windowMs), 'w', limits_.weight.windowMs);
  for (const WindowLimit& l : limits_.orders) {
    check(UsageHeader("x-mbx-order-count-", l.windowMs), 'o', l.windowMs);
  }
  if (!news) return;
  Update(bot, [&](std::vector<BudgetEntry>& ledger) {
    // RecordReported does not prune by itself, so old windows are dropped here first.
    Prune(ledger, answered);
    RecordReported(ledger, limits_, headers, sentMs, answered);
  });
}

}  // namespace vantrel
