/*
 * Builds the simulated market from its config and drives its clock. The constructor checks and
 * normalises the config, then Reset builds a new State from it, as it does for later restarts.
 * AdvanceTo plays scripted moves, replayed points and random-walk steps in time order, handing
 * each price to MovePrice. The lookups read the current State, so pointers and references they
 * return last no longer than the next Reset.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/internal.h"

namespace sim {

SymbolState* Engine::State::Sym(std::string_view name) {
  for (auto& sym : symbols)
    if (sym.cfg.symbol == name) return &sym;
  return nullptr;
}

const SymbolState* Engine::State::Sym(std::string_view name) const {
  for (const auto& sym : symbols)
    if (sym.cfg.symbol == name) return &sym;
  return nullptr;
}

AccountState* Engine::State::Acct(std::string_view key) {
  auto it = accounts.find(key);
  return it == accounts.end() ? nullptr : &it->second;
}

// ------------------------------------------------------------------ setup

namespace {

// Starts from a new AccountState, so locked amounts and profit held under the same key do not
// carry over. Reads s.now, which Reset must therefore set first.
void OpenAccount(Engine::State& s, const AccountConfig& account) {
  AccountState state;
  state.cfg = account;
  for (const auto& [asset, free] : account.balances) state.balances[asset] = {free, Decimal()};
  state.updateTime = s.now;
  s.accounts[account.apiKey] = std::move(state);
}

}  // namespace

Engine::Engine(EngineConfig config, int64_t startMs) : s_(std::make_unique<State>()) {
  if (config.symbols.empty()) throw std::invalid_argument("the market needs at least one symbol");
  // Without a supplied source, the candles are loaded here and wrapped in one, with in-memory
  // candles taking precedence over the file. A supplied source skips these checks.
  if (config.path.kind == PathKind::kCsv && !config.path.source) {
    std::vector<PathCandle> candles;
    std::string error;
    if (!config.path.candles.empty()) {
      candles = std::move(config.path.candles);
      config.path.candles.clear();
      for (size_t i = 1; i < candles.size(); ++i)
        if (candles[i].openTime <= candles[i - 1].openTime)
          throw std::invalid_argument("path candles must ascend by open time");
    } else if (!ReadCsvCandles(config.path.csvFile, &candles, &error)) {
      throw std::invalid_argument(error);
    }
    // Since candles ascend, a start past the last one would leave nothing to replay; a start equal
    // to its open time is accepted.
    if (config.path.csvStartAt > candles.back().openTime)
      throw std::invalid_argument("path startAt lies after the last candle of " +
                                  config.path.csvFile);
    config.path.source = std::make_shared<CandleVector>(std::move(candles));
  }
  if (config.path.kind == PathKind::kCsv) {
    if (!config.path.symbol.empty()) {
      bool known = false;
      for (const auto& sym : config.symbols) known = known || sym.symbol == config.path.symbol;
      if (!known)
        throw std::invalid_argument("path symbol " + config.path.symbol + " is not in the market");
    }
  }
  // Reset takes its config out of s_, so it has to be stored there first.
  s_->config = std::move(config);
  Reset(startMs);
}

Engine::~Engine() = default;

// Replaces the whole State, so whatever must survive (config, observer, update ids, generation) is
// taken out of the old one first. On the constructor's call there are no old symbols, and update
// ids start at their default.
void Engine::Reset(int64_t nowMs) {
  EngineConfig config = std::move(s_->config);
  auto observer = std::move(s_->tapeObserver);
  // Update ids keep counting across a reset: a client keeping a book from the
  // diff stream must never see them go back.
  std::map<std::string, int64_t, std::less<>> updateIds;
  for (const SymbolState& old : s_->symbols) updateIds[old.cfg.symbol] = old.updateId + 1;
  const int64_t generation = s_->generation + 1;
  s_ = std::make_unique<State>();
  State& s = *s_;
  s.generation = generation;
  s.config = std::move(config);
  s.tapeObserver = std::move(observer);
  s.now = nowMs;
  // Reseeding both generators makes a reset repeat the same walk and the same generated ids for
  // the same sequence of calls.
  s.walkRng.seed(s.config.path.seed);
  s.idRng.seed(s.config.options.clientIdSeed);
  for (const auto& cfg : s.config.symbols) {
    SymbolState sym;
    sym.cfg = cfg;
    sym.bid = cfg.initialPrice;
    if (auto it = updateIds.find(cfg.symbol); it != updateIds.end()) sym.updateId = it->second;
    // One opening point with no quantity gives the tape a price from the start; Top reads
    // history.back() and needs it.
    sym.history.push_back(PricePoint{nowMs, cfg.initialPrice, Decimal(), -1, false, false});
    s.symbols.push_back(std::move(sym));
  }
  for (const auto& acct : s.config.accounts) OpenAccount(s, acct);
  // At least 1 ms, or the walk would never move past its own time: tickMs 1000 at speed 4 gives
  // 250, and at speed 5000 the 0.2 rounds to 0 and becomes 1.
  s.nextWalkMs =
      nowMs + std::max<int64_t>(
                  1, std::llround(static_cast<double>(s.config.path.tickMs) / s.config.path.speed));
  InitHistory(s, nowMs);
  InitPaths(s, nowMs);
}

void Engine::AddAccount(const AccountConfig& account) {
  // Kept in the config too, so a reset brings the account back as it started.
  auto& configured = s_->config.accounts;
  // Replacing in place keeps one config entry for this key.
  auto same = std::find_if(configured.begin(), configured.end(),
                           [&](const AccountConfig& a) { return a.apiKey == account.apiKey; });
  if (same != configured.end())
    *same = account;
  else
    configured.push_back(account);
  OpenAccount(*s_, account);
}

int64_t Engine::Now() const {
  return s_->now;
}

const std::vector<SymbolConfig>& Engine::Symbols() const {
  return s_->config.symbols;
}

const SymbolConfig* Engine::FindSymbol(std::string_view symbol) const {
  const SymbolState* sym = s_->Sym(symbol);
  return sym ? &sym->cfg : nullptr;
}

const std::vector<PricePoint>* Engine::History(std::string_view symbol) const {
  const SymbolState* sym = s_->Sym(symbol);
  return sym ? &sym->history : nullptr;
}

int64_t Engine::TapePoints(std::string_view symbol) const {
  const SymbolState* sym = s_->Sym(symbol);
  // Counting the dropped points keeps the total from shrinking when old tape is trimmed.
  return sym ? sym->tapeDropped + static_cast<int64_t>(sym->history.size()) : 0;
}

void Engine::ObserveTape(std::function<void(std::string_view, const PricePoint&)> observer) {
  s_->tapeObserver = std::move(observer);
}

std::optional<int64_t> Engine::UpdateId(std::string_view symbol) const {
  const SymbolState* sym = s_->Sym(symbol);
  if (!sym) return std::nullopt;
  return sym->updateId;
}

int64_t Engine::Generation() const {
  return s_->generation;
}

Result<BookTop> Engine::Top(std::string_view symbol, int64_t nowMs) {
  // Runs before the symbol lookup, so even a request for an unknown symbol moves the clock.
  AdvanceTo(nowMs);
  SymbolState* sym = s_->Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  return BookTop{sym->bid, sym->Ask(), sym->history.back().price};
}

const AccountConfig* Engine::FindAccount(std::string_view apiKey) const {
  auto it = s_->accounts.find(apiKey);
  return it == s_->accounts.end() ? nullptr : &it->second.cfg;
}

std::vector<std::string> Engine::ApiKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, acct] : s_->accounts) keys.push_back(key);
  return keys;
}

// An unknown account and an asset never held both give zeros, so the caller cannot tell them
// apart.
std::pair<Decimal, Decimal> Engine::Balance(std::string_view apiKey, std::string_view asset) const {
  auto it = s_->accounts.find(apiKey);
  if (it == s_->accounts.end()) return {};
  auto b = it->second.balances.find(asset);
  return b == it->second.balances.end() ? std::pair<Decimal, Decimal>{} : b->second;
}

// Takes the earliest of the walk, replay and script times, with INT64_MAX meaning none. Being
// const it cannot feed the path, so it sees only points already laid out and relies on AdvanceTo
// feeding at its end.
std::optional<int64_t> Engine::NextPathEventMs() const {
  const State& s = *s_;
  int64_t t = INT64_MAX;
  if (!s.frozen && s.config.path.kind == PathKind::kRandom) t = s.nextWalkMs;
  for (const auto& sym : s.symbols) {
    if (!s.frozen && sym.csvNext < sym.csv.size()) t = std::min(t, sym.csv[sym.csvNext].time);
    if (!sym.script.empty()) t = std::min(t, sym.script.front().first);
  }
  if (t == INT64_MAX) return std::nullopt;
  // An event already due is reported as now, not as a time in the past.
  return std::max(t, s.now);
}

std::optional<PathView> Engine::PathAhead(std::string_view symbol, int64_t throughMs) {
  State& s = *s_;
  if (s.frozen || s.config.path.kind == PathKind::kRandom) return std::nullopt;
  // A script on any symbol rules out looking ahead, not just one on the symbol asked for.
  for (const auto& sym : s.symbols) {
    if (!sym.script.empty()) return std::nullopt;
  }
  for (auto& sym : s.symbols) {
    if (sym.cfg.symbol != symbol) continue;
    // Feeding may change csv, so it has to come before the span is taken.
    FeedPath(s, sym, throughMs);
    // Only the symbol the feed drives can still receive points, and only while the feed has a
    // current candle.
    const bool fed = &sym == &s.symbols[s.feed.symbol] && s.feed.current;
    return PathView{
        std::span<const CsvPoint>(sym.csv.data() + sym.csvNext, sym.csv.size() - sym.csvNext),
        !fed};
  }
  return std::nullopt;
}

void Engine::AdvanceTo(int64_t nowMs) {
  State& s = *s_;
  int64_t target = std::max(nowMs, s.now);
  const PathConfig& path = s.config.path;
  // Frozen, only the admin's own moves (SetPrice, scripts) still play.
  const bool walking = path.kind == PathKind::kRandom && !s.frozen;
  const bool replaying = !s.frozen;
  int64_t interval =
      std::max<int64_t>(1, std::llround(static_cast<double>(path.tickMs) / path.speed));
  // After a long gap, the oldest steps are skipped and the last maxStepsPerAdvance are walked.
  // With interval 1000, next step at 1000, target 10000 and a limit of 4, steps is 10, so
  // nextWalkMs moves on by 6000 and steps run at 7000 to 10000.
  if (walking && s.nextWalkMs <= target) {
    int64_t steps = (target - s.nextWalkMs) / interval + 1;
    if (steps > path.maxStepsPerAdvance)
      s.nextWalkMs += (steps - path.maxStepsPerAdvance) * interval;
  }
  // Each pass plays one instant, the earliest pending, so moves on different symbols stay in time
  // order. Within it, each symbol's script goes before its replayed points, and the walk comes
  // last.
  for (;;) {
    if (replaying && s.feed.current) FeedPath(s, s.symbols[s.feed.symbol]);
    // The earliest pending event up to the target.
    int64_t t = INT64_MAX;
    if (walking) t = std::min(t, s.nextWalkMs);
    for (const auto& sym : s.symbols) {
      if (replaying && sym.csvNext < sym.csv.size()) t = std::min(t, sym.csv[sym.csvNext].time);
      if (!sym.script.empty()) t = std::min(t, sym.script.front().first);
    }
    if (t > target) break;
    // The clock moves to the event before prices do, so MovePrice gets the event's time and not
    // the target; max keeps an overdue event from turning it back.
    s.now = std::max(s.now, t);
    for (auto& sym : s.symbols) {
      while (!sym.script.empty() && sym.script.front().first <= t) {
        Decimal price = sym.script.front().second;
        sym.script.pop_front();
        MovePrice(s, sym, price, Decimal(), s.now);
      }
      while (replaying && sym.csvNext < sym.csv.size() && sym.csv[sym.csvNext].time <= t) {
        const CsvPoint& p = sym.csv[sym.csvNext++];
        MovePrice(s, sym, p.price, p.qty, s.now);
      }
    }
    if (walking && s.nextWalkMs <= t) {
      for (auto& sym : s.symbols) {
        // All symbols draw from one generator, in symbol order and z before v, so changing that
        // order or the number of draws changes every later price of a seeded run.
        std::normal_distribution<double> step(0.0, 1.0);
        std::uniform_real_distribution<double> volume(0.0, 2.0);
        double z = step(s.walkRng);
        double v = volume(s.walkRng);
        // The exponential keeps the price positive. At 30000 with volatility 0.0005, z = 1 gives
        // about 30015.
        double next = sym.bid.ToDouble() * std::exp(path.volatility * z);
        next = std::clamp(next, sym.cfg.tickSize.ToDouble(), 1e10);  // keeps wild settings in range
        Decimal price = RoundToTick(Decimal::FromDouble(next), sym.cfg.tickSize);
        if (!sym.cfg.minPrice.IsZero()) price = std::max(price, sym.cfg.minPrice);
        if (!sym.cfg.maxPrice.IsZero()) price = std::min(price, sym.cfg.maxPrice);
        // v averages 1, so the mean is stepVolume before rounding down to the step: 0.01 × 1.5 is
        // 0.015.
        Decimal qty = Decimal::FromDouble(path.stepVolume * v).FloorTo(sym.cfg.stepSize);
        MovePrice(s, sym, price, qty, s.now);
      }
      s.nextWalkMs += interval;
    }
  }
  // The clock reaches the target even when no event fell on it.
  s.now = target;
  // Feeds again after the last points were played, so that NextPathEventMs can read what comes
  // next.
  if (replaying && s.feed.current) FeedPath(s, s.symbols[s.feed.symbol]);
}

// ------------------------------------------------------------------ ledger

const std::vector<LedgerEntry>& Engine::Ledger() const {
  return s_->ledger;
}

// Unknown accounts and symbols without an entry both give an empty Profit.
Profit Engine::ProfitOf(std::string_view apiKey, std::string_view symbol) const {
  auto it = s_->accounts.find(apiKey);
  if (it == s_->accounts.end()) return {};
  auto p = it->second.profit.find(symbol);
  return p == it->second.profit.end() ? Profit{} : p->second;
}

}  // namespace sim
