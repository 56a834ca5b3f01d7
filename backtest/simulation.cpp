/*
 * Draws the troubles of a simulated run and checks the simulated exchange's open orders and free
 * balances for states the bot should not leave behind. Each source of trouble owns a generator, so
 * its results follow from its seed and the sequence of calls; adding, removing or reordering one
 * draw changes the later ones for the same seed. Crashes and outside events work in two steps: Due
 * says whether the time has come, then Next or Take sets the following time. The checks only read
 * the engine, and the caller keeps the set of findings already reported between calls.
 */
#include "backtest/simulation.h"

#include <charconv>
#include <cmath>

namespace backtest {

namespace {

constexpr const char* kBanBody =
    R"({"code":-1003,"msg":"Too many requests; current limit of IP(127.0.0.1) request weight per 1 MINUTE is 6000. Please use WebSocket Streams for live updates to avoid polling the API."})";
constexpr const char* kClockBody =
    R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})";
constexpr const char* kLostBody =
    R"({"code":-1007,"msg":"Timeout waiting for response from backend server. Send status unknown; execution status unknown."})";

// The mean must be positive, since it is inverted into a rate. The wait is cut to whole
// milliseconds and raised to at least 1, so a next time always lies after the moment it is counted
// from.
int64_t Exponential(std::mt19937_64& rng, double meanMs) {
  std::exponential_distribution<double> wait(1.0 / meanMs);
  return std::max<int64_t>(1, static_cast<int64_t>(wait(rng)));
}

// cancelReplace counts because it places an order too; a GET or DELETE on the order path does not.
bool IsNewOrder(const sim::RestRequest& r) {
  return r.method == "POST" &&
         (r.path == "/api/v3/order" || r.path == "/api/v3/order/cancelReplace");
}

}  // namespace

// "0.01:7" gives 0.01 with seed 7, and "0.01" leaves the seed unset. "0.01:" is refused, because a
// colon promises a seed.
std::optional<RateAndSeed> ParseRateAndSeed(const std::string& text) {
  RateAndSeed out;
  const size_t colon = text.find(':');
  const std::string number = text.substr(0, colon);
  char* end = nullptr;
  out.value = std::strtod(number.c_str(), &end);
  // The end pointer must reach the end of the text, which refuses "5x"; the finite test refuses
  // "inf", "nan" and overflow such as "1e999".
  if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(out.value) ||
      out.value <= 0)
    return std::nullopt;
  if (colon != std::string::npos) {
    const std::string seed = text.substr(colon + 1);
    uint64_t value = 0;
    // from_chars takes no sign or leading space for an unsigned value and reports one beyond 64
    // bits as an error.
    auto [ptr, ec] = std::from_chars(seed.data(), seed.data() + seed.size(), value);
    if (seed.empty() || ec != std::errc() || ptr != seed.data() + seed.size()) return std::nullopt;
    out.seed = value;
  }
  return out;
}

const char* FaultName(FaultType type) {
  switch (type) {
    case FaultType::kServerError:
      return "server_error";
    case FaultType::kTimeout:
      return "timeout";
    case FaultType::kDropped:
      return "dropped";
    case FaultType::kMalformed:
      return "malformed";
    case FaultType::kLostAnswer:
      return "lost_answer";
    case FaultType::kHiddenOrder:
      return "hidden_order";
    case FaultType::kBanRetryAfter:
      return "ban_retry_after";
    case FaultType::kBanNoRetryAfter:
      return "ban_no_retry_after";
    case FaultType::kClockShift:
      return "clock_shift";
  }
  return "unknown";
}

std::optional<FaultType> FaultInjector::Draw(const sim::RestRequest& request, sim::RestApi& rest) {
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  // A rate of 0 returns before any draw. The chance lies below 1, so a rate of 1 faults every
  // request.
  if (rate_ <= 0 || chance(rng_) >= rate_) return std::nullopt;
  std::vector<FaultType> kinds = {FaultType::kServerError,   FaultType::kTimeout,
                                  FaultType::kDropped,       FaultType::kMalformed,
                                  FaultType::kBanRetryAfter, FaultType::kBanNoRetryAfter,
                                  FaultType::kClockShift};
  // Orders are few beside the queries: half of their faults are the two
  // that only orders meet, so the money paths see them often enough.
  std::uniform_int_distribution<size_t> pick(0, kinds.size() - 1);
  FaultType type = kinds[pick(rng_)];
  if (IsNewOrder(request)) {
    std::uniform_int_distribution<int> orderOnly(0, 3);
    // Of the four equally likely draws, 2 and 3 keep the general kind picked above. A new order
    // thus meets a lost answer or a hidden order in a quarter of its faults each, and each of the
    // seven general kinds in one of fourteen.
    const int draw = orderOnly(rng_);
    if (draw == 0) type = FaultType::kLostAnswer;
    if (draw == 1) type = FaultType::kHiddenOrder;
  }
  // The fault is for the very request that drew it, so Draw has to run before that request is
  // handed to `rest`.
  sim::Fault f;
  f.count = 1;
  f.path = request.path;
  switch (type) {
    case FaultType::kServerError: {
      static constexpr int kStatuses[] = {500, 502, 503};
      std::uniform_int_distribution<int> which(0, 2);
      f.kind = sim::FaultKind::kStatus;
      f.status = kStatuses[which(rng_)];
      break;
    }
    case FaultType::kTimeout:
      f.kind = sim::FaultKind::kDelay;
      f.delayMs = 20000;  // beyond the bot's 15 s
      break;
    case FaultType::kDropped:
      f.kind = sim::FaultKind::kDrop;
      break;
    case FaultType::kMalformed:
      f.kind = sim::FaultKind::kMalformedJson;
      break;
    case FaultType::kLostAnswer: {
      f.kind = sim::FaultKind::kLostAfterAccept;
      std::bernoulli_distribution drop(0.5);
      // Half of the lost answers end in a dropped connection, the other half in a 500 whose body
      // says the execution status is unknown.
      f.drop = drop(rng_);
      f.status = 500;
      if (!f.drop) f.body = kLostBody;
      break;
    }
    case FaultType::kHiddenOrder: {
      std::uniform_int_distribution<int64_t> hidden(2000, 8000);
      f.kind = sim::FaultKind::kHiddenNewOrder;
      f.delayMs = hidden(rng_);
      break;
    }
    case FaultType::kBanRetryAfter: {
      std::uniform_int_distribution<int64_t> seconds(1, 60);
      f.kind = sim::FaultKind::kStatus;
      f.status = 429;
      f.body = kBanBody;
      f.retryAfterSeconds = seconds(rng_);
      break;
    }
    case FaultType::kBanNoRetryAfter:
      f.kind = sim::FaultKind::kStatus;
      f.status = 429;
      f.body = kBanBody;
      break;
    case FaultType::kClockShift:
      f.kind = sim::FaultKind::kStatus;
      f.status = 400;
      f.body = kClockBody;
      break;
  }
  rest.ScheduleFault(f);
  // The entry is created on first use, so Counts lists only the kinds that were drawn.
  ++counts_[FaultName(type)];
  return type;
}

CrashSchedule::CrashSchedule(double meanMinutes, uint64_t seed, int64_t startMs)
    : meanMs_(meanMinutes * 60000.0), rng_(seed), nextMs_(INT64_MAX) {
  // When disabled, the next time stays at INT64_MAX and nothing is drawn.
  if (meanMs_ > 0) nextMs_ = startMs + Exponential(rng_, meanMs_);
}

std::optional<CrashPoint> CrashSchedule::Due(int64_t nowMs) {
  if (!Enabled() || nowMs < nextMs_) return std::nullopt;
  // The point is drawn once per crash and then kept: repeated calls give the same answer, without
  // touching the generator, until Next is called.
  if (!armed_) {
    std::uniform_int_distribution<int> where(0, 2);
    point_ = static_cast<CrashPoint>(where(rng_));
    armed_ = true;
  }
  return point_;
}

bool CrashSchedule::Next(int64_t nowMs) {
  armed_ = false;
  // The wait counts from the crash itself, not from the time it was due, so a late crash does not
  // bring the next one closer.
  nextMs_ = nowMs + Exponential(rng_, meanMs_);
  std::bernoulli_distribution midRename(1.0 / 3.0);
  return midRename(rng_);
}

EventSchedule::EventSchedule(double meanMinutes, uint64_t seed, int64_t startMs)
    : meanMs_(meanMinutes * 60000.0), rng_(seed), nextMs_(INT64_MAX) {
  if (meanMs_ > 0) nextMs_ = startMs + Exponential(rng_, meanMs_);
}

std::pair<int, uint64_t> EventSchedule::Take(int64_t nowMs) {
  // Outside cancels and partial fills come more often than settings edits.
  std::discrete_distribution<int> kind({3, 3, 1, 1, 2});
  // The weights add up to 10: cancels and partial fills 30% each, pause and stop 10% each, profit
  // 20%.
  const int event = kind(rng_);
  const uint64_t pick = rng_();
  nextMs_ = nowMs + Exponential(rng_, meanMs_);
  return {event, pick};
}

void RequestTrail::Add(std::string line) {
  lines_.push_back(std::move(line));
  if (lines_.size() > 12) lines_.pop_front();
}

// In "L1700000000B1700000300N001" the digit scan stops at the B, index 11, and the last N is at
// 22, so the ten characters between them are the wave. An id of another shape comes back whole and
// so stands as a wave of its own.
std::string WaveOfClientId(const std::string& clientOrderId) {
  size_t side = 1;
  while (side < clientOrderId.size() &&
         std::isdigit(static_cast<unsigned char>(clientOrderId[side])))
    ++side;
  const size_t level = clientOrderId.rfind('N');
  if (side >= clientOrderId.size() || level == std::string::npos || level <= side)
    return clientOrderId;
  return clientOrderId.substr(side + 1, level - side - 1);
}

void CheckOpenOrders(const sim::Engine& engine, const BookRules& rules, int64_t nowMs,
                     const RequestTrail& trail, std::set<std::string>* reported,
                     std::vector<Violation>* found) {
  const sim::Side entrySide = rules.isLong ? sim::Side::kBuy : sim::Side::kSell;
  std::vector<const sim::Order*> open;
  std::string newestEntryWave;
  for (const sim::Order& o : engine.Orders()) {
    if (o.apiKey != rules.apiKey || o.symbol != rules.symbol) continue;
    if (o.clientOrderId.empty() || o.clientOrderId[0] != rules.directionLetter) continue;
    // Closed entries count as well, and the last one listed wins, so this relies on Orders()
    // listing older orders first.
    if (o.side == entrySide) newestEntryWave = WaveOfClientId(o.clientOrderId);
    if (o.IsOpen()) open.push_back(&o);
  }
  auto report = [&](const std::string& key, const std::string& what) {
    // The key, not the message, decides what is a repeat: a finding that persists over many calls
    // is recorded once, with the request trail of its first sighting.
    if (!reported->insert(key).second) return;
    found->push_back(Violation{nowMs, what, trail.Last()});
  };
  int entries = 0;
  bool newestWaveOpen = false;
  std::map<std::string, const sim::Order*> byPrice, byId;
  for (const sim::Order* o : open) {
    if (o->side == entrySide) {
      ++entries;
      newestWaveOpen = newestWaveOpen || WaveOfClientId(o->clientOrderId) == newestEntryWave;
    }
    // The side is part of the key, so a buy and a sell at one price do not clash.
    const std::string price =
        std::string(o->side == sim::Side::kBuy ? "BUY " : "SELL ") + o->price.ToPlainString();
    if (auto [it, fresh] = byPrice.emplace(price, o); !fresh)
      report("price " + price + " " + o->clientOrderId, "two open orders at " + price + ": " +
                                                            it->second->clientOrderId + " and " +
                                                            o->clientOrderId);
    if (auto [it, fresh] = byId.emplace(o->clientOrderId, o); !fresh)
      report("id " + o->clientOrderId, "two open orders under the client id " + o->clientOrderId);
  }
  // The key holds the minute, so a lasting excess is recorded at most once per virtual minute. A
  // limit of 0 turns this check off.
  if (rules.openOrdersLimit > 0 && entries > rules.openOrdersLimit)
    report("entries " + std::to_string(nowMs / 60000),
           std::to_string(entries) + " open entry orders, more than OPEN_ORDERS " +
               std::to_string(rules.openOrdersLimit));
  // Without an open entry of the newest wave there is no current grid to compare with, so older
  // orders are not judged.
  if (!newestWaveOpen) return;
  for (const sim::Order* o : open) {
    const std::string wave = WaveOfClientId(o->clientOrderId);
    // Stamps are compared as text, which matches their order in time only while they have the same
    // number of digits.
    if (wave < newestEntryWave)
      report("orphan " + o->clientOrderId, "order " + o->clientOrderId + " of an ended wave open " +
                                               "beside the grid of wave " + newestEntryWave);
  }
}

double UncoveredValue(const sim::Engine& engine, const BookRules& rules, sim::Decimal bid) {
  const sim::SymbolConfig* symbol = engine.FindSymbol(rules.symbol);
  if (!symbol) return 0;
  const std::string& asset = rules.isLong ? symbol->base : symbol->quote;
  const sim::Decimal free = engine.Balance(rules.apiKey, asset).first;
  if (rules.isLong) {
    // With a step of 0.00001, a minimum of 5 and a bid of 50000, 0.00008 free is worth 4 and
    // counts as nothing, while 0.0002 gives 10.
    if (free < rules.stepSize || free.Mul(bid) < rules.minNotional) return 0;
    return free.Mul(bid).ToDouble();
  }
  // Quote that cannot buy the smallest order once the quantity is rounded down
  // to the step cannot carry a take-profit either. The bot judges that at the
  // ask it read; a second step's worth keeps a price that moved since then from
  // reporting quote the bot rightly left to its next wave.
  if (free - rules.stepSize.Mul(bid) - rules.stepSize.Mul(bid) < rules.minNotional) return 0;
  // With the same figures two steps cost 1, so 5.9 free counts as nothing and 6 is reported in
  // full, without the margin taken off.
  return free.ToDouble();
}

}  // namespace backtest
