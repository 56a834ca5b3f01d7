#include "backtest/run.h"

#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "backtest/quiet_cycles.h"
#include "backtest/simulation.h"
#include "backtest/virtual_services.h"
#include "config/ini_file.h"
#include "config/key_file.h"
#include "config/settings.h"
#include "engine/engine.h"
#include "platform/version.h"
#include "report/report_svg.h"
#include "rest/rest_api.h"
#include "rest/wire_json.h"
#include "state/bot.h"
#include "strategy/long_work_loop.h"
#include "strategy/loop_common.h"
#include "strategy/short_work_loop.h"

namespace backtest {

namespace fs = std::filesystem;

namespace {

// Runs in a folder of its own and goes back where it was, whatever happens.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
};

std::string Hex(const unsigned char* bytes, unsigned int length) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, length);
}

// The keys of an INI file → value (the bot's keys are unique across its
// sections), the bot's own [SAVE] section left out (it is state, not a
// setting).
std::map<std::string, std::string> ReadSettings(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
    if (line[first] == '[') {
      section = line.substr(first + 1, line.find(']') - first - 1);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || section == "SAVE") continue;
    auto trim = [](const std::string& s) {
      const size_t a = s.find_first_not_of(" \t");
      const size_t b = s.find_last_not_of(" \t");
      return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    out[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return out;
}

struct LedgerWave {
  std::string wave;
  double profit = 0;
  int64_t closedMs = 0;  // the last fill's time
};

// The bot's booking rule applied to the engine's own fills, wave by wave: a
// LONG wave earns its sells' quote less its buys' and the sells' quote fees;
// a SHORT wave its buys' base less the buys' base fees and its sells' base.
// Only waves with both sides count, as the bot books them; in the order they
// closed.
std::vector<LedgerWave> ProfitFromLedger(const sim::Engine& engine, const std::string& apiKey,
                                         const std::string& quote, const std::string& base,
                                         bool isLong) {
  struct Sums {
    double buy = 0, sell = 0;
    bool bought = false, sold = false;
    int64_t lastMs = 0;
  };
  std::map<std::string, Sums> waves;
  for (const auto& entry : engine.Ledger()) {
    const sim::Trade& t = entry.trade;
    if (t.apiKey != apiKey || t.clientOrderId.empty()) continue;
    Sums& s = waves[WaveOfClientId(t.clientOrderId)];
    const bool buy = t.side == sim::Side::kBuy;
    (buy ? s.bought : s.sold) = true;
    s.lastMs = t.time;
    if (isLong) {
      const double amount = t.quoteQty.ToDouble();
      if (buy) {
        s.buy += amount;
      } else {
        s.sell += amount - (t.commissionAsset == quote ? t.commission.ToDouble() : 0.0);
      }
    } else {
      const double qty = t.qty.ToDouble();
      if (buy) {
        s.buy += qty - (t.commissionAsset == base ? t.commission.ToDouble() : 0.0);
      } else {
        s.sell += qty;
      }
    }
  }
  std::vector<LedgerWave> out;
  for (const auto& [wave, s] : waves) {
    if (!s.bought || !s.sold) continue;
    out.push_back(
        {wave, std::round((isLong ? s.sell - s.buy : s.buy - s.sell) * 1e8) / 1e8, s.lastMs});
  }
  std::sort(out.begin(), out.end(),
            [](const LedgerWave& a, const LedgerWave& b) { return a.closedMs < b.closedMs; });
  return out;
}

// Thrown from a sleep when a bot held inside one cycle outlives the data.
struct EndOfData {};

// Edits the working folder's settings file as an operator would.
void EditSettings(const std::string& path, const std::string& section, const std::string& key,
                  const std::string& value) {
  vantrel::IniFile ini;
  ini.Load(path);
  ini.Set(section, key, value);
  ini.SaveAtomic(path);
}

std::string IsoTime(int64_t ms) {
  const std::time_t seconds = ms / 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Picks up the lines the bot prints when it books a wave.
class BookingWatch : public QuietConsole {
 public:
  BookingWatch(const VirtualTime& time, std::vector<WaveBooking>* waves)
      : time_(time), waves_(waves) {}
  void Write(std::string_view text) override {
    QuietConsole::Write(text);
    for (char c : text) {
      if (c != '\n') {
        line_ += c;
        continue;
      }
      static constexpr std::string_view kBooked = " LAST PROFIT : ";
      if (line_.starts_with(kBooked))
        waves_->push_back({time_.Now(), std::strtod(line_.c_str() + kBooked.size(), nullptr),
                           bot == nullptr || bot->TimeFirstOrder != 0});
      line_.clear();
    }
  }
  const vantrel::Bot* bot = nullptr;  // the bot now running

 private:
  const VirtualTime& time_;
  std::vector<WaveBooking>* waves_;
  std::string line_;
};

constexpr const char* kWorkMarker = ".vantrel-backtest";

// The tape the engine keeps: the 24-hour ticker's window and an hour more.
constexpr int64_t kTapeKeepMs = int64_t{25} * 3600 * 1000;
// Time buckets of the chart's lines (a few points each), about two a pixel.
constexpr int kChartBuckets = 2048;

std::string AccountKey(uint64_t seed) {
  return "backtest" + std::to_string(seed);
}

// A progress line on a terminal: simulated date, share done, speed
// (simulated time over wall time), peak memory, waves, profit.
class Progress {
 public:
  Progress(bool show, int64_t fromMs, int64_t toMs)
      : show_(show), from_(fromMs), to_(toMs), started_(std::chrono::steady_clock::now()) {}
  void Update(int64_t nowMs, size_t waves, double profit, bool last = false) {
    if (!show_) return;
    const auto wall = std::chrono::steady_clock::now();
    if (!last && wall - shown_ < std::chrono::milliseconds(250)) return;
    shown_ = wall;
    const double share =
        to_ > from_ ? std::clamp(double(nowMs - from_) / double(to_ - from_), 0.0, 1.0) : 1.0;
    const int width = 30;
    const int filled = static_cast<int>(share * width);
    const std::time_t seconds = nowMs / 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tm);
    const double elapsed = std::chrono::duration<double>(wall - started_).count();
    const double speed = elapsed > 0 ? double(nowMs - from_) / 1000.0 / elapsed : 0.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);  // ru_maxrss: KiB on Linux
    std::fprintf(stderr, "\r %s [%s%s] %3d%%  %.0fx  %ld MB  waves %zu  profit %.8f ", date,
                 std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), '.').c_str(),
                 static_cast<int>(share * 100), speed, usage.ru_maxrss / 1024, waves, profit);
    if (last) std::fprintf(stderr, "\n");
  }

 private:
  bool show_;
  int64_t from_, to_;
  std::chrono::steady_clock::time_point started_, shown_{};
};

std::string CsvTrades(const sim::Engine& engine, const std::string& apiKey) {
  std::string out =
      "time,side,price,qty,quote_qty,commission,commission_asset,maker,client_order_id\n";
  for (const sim::Trade& t : engine.Trades()) {
    if (t.apiKey != apiKey) continue;
    out += std::to_string(t.time) + "," + (t.side == sim::Side::kBuy ? "BUY" : "SELL") + "," +
           t.price.ToPlainString() + "," + t.qty.ToPlainString() + "," +
           t.quoteQty.ToPlainString() + "," + t.commission.ToPlainString() + "," +
           t.commissionAsset + "," + (t.isMaker ? "true" : "false") + "," + t.clientOrderId + "\n";
  }
  return out;
}

void WriteFile(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

// The SHA-256 of the ledger's lines, one JSON object a line, hashed a line
// at a time.
std::string LedgerSha256(const sim::Engine& engine) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  for (const auto& entry : engine.Ledger()) {
    const std::string line = sim::LedgerEntryJson(entry).dump() + "\n";
    EVP_DigestUpdate(context.get(), line.data(), line.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return Hex(digest, length);
}

// The first wave the bot booked otherwise than the ledger shows it. The
// newest wave may still be open when the data ends (its take-profit partly
// filled, or filled but not booked yet).
std::optional<Violation> FirstWaveMismatch(const std::vector<LedgerWave>& ledger,
                                           const std::vector<WaveBooking>& waves,
                                           const std::string& newestWave, int64_t nowMs) {
  for (size_t i = 0; i < std::max(ledger.size(), waves.size()); ++i) {
    if (i >= waves.size() && i + 1 == ledger.size() && ledger[i].wave == newestWave) break;
    const bool same = i < ledger.size() && i < waves.size() &&
                      std::fabs(ledger[i].profit - waves[i].profit) < 1.5e-8;
    if (same) continue;
    const std::string booked =
        i < waves.size() ? std::to_string(waves[i].profit) : std::string("nothing");
    const std::string ledgers =
        i < ledger.size() ? std::to_string(ledger[i].profit) + " (wave " + ledger[i].wave + ")"
                          : std::string("nothing");
    return Violation{i < waves.size() ? waves[i].timeMs : nowMs,
                     std::string("wave ")
                         .append(std::to_string(i + 1))
                         .append(": the bot booked ")
                         .append(booked)
                         .append(", the ledger shows ")
                         .append(ledgers),
                     {}};
  }
  return std::nullopt;
}

// result.json: the run's figures, violations with the seeds that replay
// them, and the settings.
nlohmann::ordered_json ResultJson(const RunOptions& o, const RunResult& r,
                                  const std::string& symbol, bool isLong) {
  nlohmann::ordered_json j;
  j["pair"] = symbol;
  j["direction"] = o.direction;
  j["waves_closed"] = r.waves.size();
  j["profit"] = r.profit;
  j["profit_asset"] = isLong ? o.quote : o.base;
  j["ledger_profit"] = r.ledgerProfit;
  j["ledger_waves"] = r.ledgerWaves;
  j["fees"] = r.fees;
  j["max_drawdown"] = r.maxDrawdown;
  j["max_capital"] = r.maxCapital;
  for (const auto& [name, balances] :
       {std::pair{"start_balances", &r.startBalances}, std::pair{"end_balances", &r.endBalances}}) {
    nlohmann::ordered_json b = nlohmann::ordered_json::object();
    for (const auto& [asset, amounts] : *balances)
      b[asset] = {{"free", amounts.first}, {"locked", amounts.second}};
    j[name] = b;
  }
  j["end_value"] = r.endValue;
  j["hold_value"] = r.holdValue;
  j["cycles"] = r.cycles;
  j["requests"] = r.requests;
  j["order_requests"] = r.orderRequests;
  j["orders_placed"] = {{"total", r.orders.placed},
                        {"per_day_mean", r.orders.perDayMean},
                        {"per_day_peak", r.orders.perDayPeak},
                        {"peak_per_10s", r.orders.peakPer10s},
                        {"limit_per_10s", r.orders.limitPer10s},
                        {"limit_per_day", r.orders.limitPerDay},
                        {"over_limits", !r.orders.warning.empty()}};
  if (!r.orders.warning.empty()) j["orders_warning"] = r.orders.warning;
  j["simulated_seconds"] = static_cast<double>(r.simulatedMs) / 1000.0;
  j["skipped_seconds"] = static_cast<double>(r.skippedMs) / 1000.0;
  j["wall_seconds"] = r.wallSeconds;
  j["gaps"] = {{"count", o.gaps.count},
               {"longest_seconds", static_cast<double>(o.gaps.longestMs) / 1000.0}};
  nlohmann::ordered_json violations = nlohmann::ordered_json::array();
  for (const Violation& v : r.violations)
    violations.push_back({{"time", IsoTime(v.timeMs)},
                          {"time_ms", v.timeMs},
                          {"what", v.what},
                          {"seeds",
                           {{"run", o.seed},
                            {"faults", o.faultSeed},
                            {"restarts", o.restartSeed},
                            {"events", o.eventSeed}}},
                          {"last_requests", v.lastRequests}});
  j["violations"] = violations;
  j["restarts"] = r.restarts;
  j["stops"] = r.stops;
  j["auto_stops"] = r.autoStops;
  j["waves_taken_over"] = r.wavesTakenOver;
  j["faults"] = r.faults;
  j["events"] = r.events;
  j["longest_uncovered_seconds"] = static_cast<double>(r.longestUncoveredMs) / 1000.0;
  j["bot_ended"] = r.botEnded;
  if (!r.botFailure.empty()) j["bot_failure"] = r.botFailure;
  j["ledger_sha256"] = r.ledgerSha256;
  j["seed"] = o.seed;
  j["settings"] = r.settings;
  return j;
}

// What can be refused before anything is set up: the direction, the asset
// names, the symbol, the files.
bool CheckOptions(const RunOptions& o, std::string* error) {
  if (o.direction != "LONG" && o.direction != "SHORT") {
    *error = "the direction must be LONG or SHORT";
    return false;
  }
  // Asset names become file names in the working folder.
  for (const std::string& asset : {o.quote, o.base}) {
    if (asset.empty() || !std::all_of(asset.begin(), asset.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0;
        })) {
      *error = "asset names are letters and digits (got \"" + asset + "\")";
      return false;
    }
  }
  const std::string symbol = o.base + o.quote;
  const auto symbolConfig =
      std::find_if(o.market.symbols.begin(), o.market.symbols.end(),
                   [&](const sim::SymbolConfig& s) { return s.symbol == symbol; });
  if (symbolConfig == o.market.symbols.end()) {
    *error = "the market has no symbol " + symbol + " (give one with --config)";
    return false;
  }
  if (symbolConfig->base != o.base || symbolConfig->quote != o.quote) {
    *error = symbol + " trades " + symbolConfig->base + " against " + symbolConfig->quote;
    return false;
  }
  std::error_code exists;
  if (!fs::is_regular_file(o.settingsFile, exists)) {
    *error = "settings file " + o.settingsFile + " not found";
    return false;
  }
  if (!o.alertsFile.empty() && !fs::is_regular_file(o.alertsFile, exists)) {
    *error = "alerts file " + o.alertsFile + " not found";
    return false;
  }
  return true;
}

// The engine's market for the run: the options' symbols, one account of the
// run's own (*account), the candles as the path, fills only through a price.
sim::EngineConfig ReplayMarket(const RunOptions& o, sim::AccountConfig* accountOut) {
  // The account: a key of the run's own, the market's start balances unless given.
  sim::EngineConfig config = o.market;
  sim::AccountConfig& account = *accountOut;
  if (!config.accounts.empty()) account = config.accounts.front();
  account.apiKey = AccountKey(o.seed);
  account.secret = Sha256Hex("vantrel-backtest/" + std::to_string(o.seed));
  account.rsaPublicKeyPem.clear();
  if (!o.balances.empty()) account.balances = o.balances;
  account.balances.try_emplace(o.quote, sim::Decimal());
  account.balances.try_emplace(o.base, sim::Decimal());
  if (o.makerRate) account.makerRate = *o.makerRate;
  if (o.takerRate) account.takerRate = *o.takerRate;
  account.payFeesInBnb = o.feesInBnb;
  config.accounts = {account};
  config.path.kind = sim::PathKind::kCsv;
  config.path.candles = o.candles;
  if (o.candles.empty()) config.path.source = o.source;
  config.path.csvFile.clear();
  config.path.symbol = o.base + o.quote;
  config.path.speed = 1.0;
  config.path.csvStartAt = 0;
  config.options.fillThrough = true;
  config.options.clientIdSeed = o.seed;
  // Enough for the 24-hour ticker and the bot's klines (15 of 5 minutes).
  config.options.tapeKeepMs = kTapeKeepMs;
  return config;
}

// A fresh working folder, laid out as an operator's, in out/work.
bool MakeWorkingFolder(const RunOptions& o, const fs::path& out, const fs::path& work,
                       std::string* error) {
  try {
    fs::create_directories(out);
    // Only a working folder an earlier backtest made is cleared.
    if (fs::exists(work) && !fs::is_empty(work) && !fs::exists(work / kWorkMarker)) {
      *error = work.string() + " exists and was not made by vantrel-backtest; give another --out";
      return false;
    }
    for (const char* stale : {"result.json", "trades.csv", "report.svg"}) fs::remove(out / stale);
    fs::remove_all(work);
    fs::create_directories(work / "SETTINGS");
    std::ofstream(work / kWorkMarker) << "made by vantrel-backtest; cleared by its next run\n";
    fs::copy_file(o.settingsFile,
                  work / "SETTINGS" / (o.quote + "_" + o.base + "_" + o.direction + ".ini"));
    if (!o.alertsFile.empty()) fs::copy_file(o.alertsFile, work / "alerts.ini");
  } catch (const std::exception& e) {
    *error = std::string("cannot set up the working folder: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace

OrderRate RateOfOrders(int64_t placed, int64_t peakPer10s, const std::map<int64_t, int64_t>& perDay,
                       int64_t simulatedMs, int64_t limitPer10s, int64_t limitPerDay) {
  OrderRate rate;
  rate.placed = placed;
  rate.peakPer10s = peakPer10s;
  rate.limitPer10s = limitPer10s;
  rate.limitPerDay = limitPerDay;
  for (const auto& [day, count] : perDay) rate.perDayPeak = std::max(rate.perDayPeak, count);
  if (simulatedMs > 0)
    rate.perDayMean = static_cast<double>(placed) * 86400000.0 / static_cast<double>(simulatedMs);
  std::vector<std::string> over;
  if (limitPer10s > 0 && peakPer10s > limitPer10s)
    over.push_back(std::to_string(peakPer10s) + " new orders in 10 s, over the exchange's " +
                   std::to_string(limitPer10s));
  const double worstDay = std::max(rate.perDayMean, static_cast<double>(rate.perDayPeak));
  if (limitPerDay > 0 && worstDay > static_cast<double>(limitPerDay)) {
    const double hours = 24.0 * static_cast<double>(limitPerDay) / worstDay;
    char text[200];
    std::snprintf(text, sizeof text,
                  "%.0f new orders a day, over the exchange's %lld: live the day's orders "
                  "would be gone after %.1f h and no take-profit could be placed until "
                  "midnight UTC",
                  worstDay, static_cast<long long>(limitPerDay), hours);
    over.push_back(text);
  }
  for (const std::string& o : over) rate.warning += (rate.warning.empty() ? "" : "; ") + o;
  return rate;
}

bool RunBacktest(const RunOptions& o, RunResult* r, std::string* error) {
  const auto wallStart = std::chrono::steady_clock::now();
  *r = RunResult{};
  CandleSpan span = o.span;
  if (!o.candles.empty()) {
    span = {o.candles.front().openTime, o.candles.back().openTime, o.candles.front().open,
            o.candles.back().close};
  } else if (!o.source) {
    *error = "no candles to replay";
    return false;
  }
  if (!CheckOptions(o, error)) return false;
  const bool isLong = o.direction == "LONG";
  const std::string symbol = o.base + o.quote;
  sim::AccountConfig account;
  const sim::EngineConfig config = ReplayMarket(o, &account);

  const int64_t startMs = span.firstOpenMs;
  const int64_t endMs = span.lastOpenMs + std::max<int64_t>(1, o.intervalMs);
  std::unique_ptr<sim::Engine> enginePtr;
  try {
    enginePtr = std::make_unique<sim::Engine>(config, startMs);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  sim::Engine& engine = *enginePtr;
  sim::RestApi rest(engine);
  const sim::SymbolConfig* symbolConfig = engine.FindSymbol(symbol);

  const fs::path out = fs::absolute(o.outDir);
  const fs::path work = out / "work";
  if (!MakeWorkingFolder(o, out, work, error)) return false;
  r->settings = ReadSettings(o.settingsFile);

  VirtualTime time(startMs);
  InProcessHttp http(rest, time, o.latencyMs);
  VirtualNtp ntp(time);
  BookingWatch console(time, &r->waves);
  console.echo = o.echoConsole;
  Progress progress(!o.quiet && isatty(STDERR_FILENO) == 1, startMs, endMs);

  auto totalOf = [&](const std::string& asset) {
    const auto [free, locked] = engine.Balance(account.apiKey, asset);
    return free + locked;
  };
  const double startQuote = totalOf(o.quote).ToDouble();
  const double startBase = totalOf(o.base).ToDouble();
  auto lastPrice = [&] { return engine.History(symbol)->back().price.ToDouble(); };

  // The chart's lines and the drawdown, kept as the run goes: the engine
  // keeps only the last day of its tape.
  sim::report::ReducedSeries chartPrices(startMs, endMs, kChartBuckets);
  sim::report::ReducedSeries chartEquity(startMs, endMs, kChartBuckets);
  sim::report::EquityRecorder equity(symbolConfig->base, symbolConfig->quote, startBase, startQuote,
                                     [&](int64_t t, double v) { chartEquity.Add(t, v); });
  size_t ledgerSeen = 0;
  auto newFills = [&] {
    const auto& ledger = engine.Ledger();
    for (; ledgerSeen < ledger.size(); ++ledgerSeen) {
      const sim::Trade& t = ledger[ledgerSeen].trade;
      if (t.apiKey == account.apiKey && t.symbol == symbol)
        equity.Fill(sim::report::ReportFillOf(engine, t, symbolConfig->base, symbolConfig->quote));
    }
  };
  auto observe = [&](std::string_view name, const sim::PricePoint& p) {
    if (name != symbol) return;
    newFills();  // the fills so far come before this price
    chartPrices.Add(p.time, p.price.ToDouble());
    equity.Price(p.time, p.price.ToDouble());
  };
  for (const sim::PricePoint& p : *engine.History(symbol))
    if (!p.fromAccount) observe(symbol, p);
  engine.ObserveTape(observe);

  // Simulation testing: faults, crashes, outside events, invariants.
  const std::string settingsPath =
      (work / "SETTINGS" / (o.quote + "_" + o.base + "_" + o.direction + ".ini")).string();
  FaultInjector faults(o.faultRate, o.faultSeed);
  CrashSchedule crashes(o.restartEveryMinutes, o.restartSeed, startMs);
  EventSchedule events(o.eventEveryMinutes, o.eventSeed, startMs);
  RequestTrail trail;
  std::set<std::string> reported;
  BookRules rules;
  rules.apiKey = account.apiKey;
  rules.symbol = symbol;
  rules.directionLetter = o.direction[0];
  rules.isLong = isLong;
  rules.openOrdersLimit = std::atoi(r->settings["OPEN_ORDERS"].c_str());
  rules.minNotional = symbolConfig->minNotional;
  rules.stepSize = symbolConfig->stepSize;
  auto violation = [&](const std::string& what) {
    r->violations.push_back(Violation{time.Now(), what, trail.Last()});
  };
  bool paused = false, stopAsked = false;
  int64_t pauseEndsMs = 0;
  std::optional<int64_t> uncoveredSince;
  int uncoveredCycles = 0;

  time.onMove = [&](int64_t now) {
    if (paused && now >= pauseEndsMs) {
      EditSettings(settingsPath, "BOT", "PAUSE", "0");
      paused = false;
    }
    if (now >= endMs + 3600000) throw EndOfData{};
    if (crashes.Due(now) == CrashPoint::kBetweenRequests) throw SimulatedCrash{};
  };
  // What the current cycle asked and saw, for the idle shortcut.
  CycleShape shape, lastNoop, lastIdle;
  int64_t cycleStart = time.Now();
  http.beforeHandle = [&](const sim::RestRequest& request) {
    if (crashes.Due(time.Now()) == CrashPoint::kBeforeHandled) {
      trail.Add(IsoTime(time.Now()) + " " + request.method + " " + request.path + " (crash)");
      throw SimulatedCrash{};
    }
    const auto fault = faults.Draw(request, rest);
    if (o.echoConsole && fault) std::cerr << "  [fault " << FaultName(*fault) << "]\n";
  };
  http.afterHandle = [&](const sim::RestRequest& request, const sim::RestResponse& answer) {
    shape.requestOffsets.push_back(time.Now() - cycleStart);
    // The bid the bot was shown, not the last print: a fill at an order's own
    // price prints after the walk has moved the book past it, and taken for
    // a price the bot sat at, it would stretch the quiet prices over levels
    // the bot never saw (and over the entries it placed meanwhile).
    if (request.path == "/api/v3/depth") {
      const auto top = engine.Top(symbol, time.Now());
      shape.SawBook(top.ok() ? top.value().bid.ToDouble() : lastPrice());
    }
    trail.Add(IsoTime(time.Now()) + " " + request.method + " " + request.path + " " +
              (answer.dropConnection ? std::string("dropped") : std::to_string(answer.status)));
    if (o.echoConsole && request.method != "GET")
      std::cerr << "  [" << trail.Last().back() << " " << answer.body.substr(0, 300) << "]\n";
    if (request.method != "GET")
      CheckOpenOrders(engine, rules, time.Now(), trail, &reported, &r->violations);
    if (crashes.Due(time.Now()) == CrashPoint::kAfterHandled) throw SimulatedCrash{};
  };

  // An outside event, at the top of a cycle.
  auto outsideEvent = [&] {
    const auto [kind, pick] = events.Take(time.Now());
    std::vector<const sim::Order*> open;
    for (const sim::Order& order : engine.Orders())
      if (order.apiKey == account.apiKey && order.IsOpen()) open.push_back(&order);
    switch (kind) {
      case 0:
        if (open.empty()) return;
        engine.CancelOrderExternally(open[pick % open.size()]->clientOrderId, account.apiKey,
                                     symbol, time.Now());
        ++r->events["cancelled_outside"];
        return;
      case 1: {
        if (open.empty()) return;
        const sim::Order& order = *open[pick % open.size()];
        const sim::Decimal half = (order.origQty - order.executedQty)
                                      .Div(sim::Decimal::FromInt(2), sim::Decimal::Round::kDown)
                                      .FloorTo(rules.stepSize);
        if (half < symbolConfig->minQty || half.IsZero()) return;
        engine.FillOrder(order.clientOrderId, half, account.apiKey, symbol, time.Now());
        ++r->events["partial_fill"];
        return;
      }
      case 2:
        if (paused) return;
        EditSettings(settingsPath, "BOT", "PAUSE", "1");
        paused = true;
        pauseEndsMs = time.Now() + static_cast<int64_t>(pick % 10 + 1) * 60000;
        ++r->events["pause"];
        return;
      case 3:
        EditSettings(settingsPath, "BOT", "STOP", "1");
        stopAsked = true;
        ++r->events["stop"];
        return;
      default: {
        static constexpr const char* kProfits[] = {"0.3", "0.5", "0.8", "1.2"};
        EditSettings(settingsPath, "SETTINGS", "PROFIT", kProfits[pick % 4]);
        ++r->events["profit_changed"];
        return;
      }
    }
  };

  vantrel::LoopHooks hooks;
  const vantrel::Bot* liveBot = nullptr;
  QuietPrices quiet;
  std::string lastState;
  int64_t lastOrderCalls = -1;
  size_t lastTrades = 0;
  int64_t lastPoints = 0;
  int quietCycles = 0;
  constexpr int64_t kLongestSkipMs = 60000;
  // A position left without a take-profit this many cycles in a row is a fault.
  constexpr int kUncoveredCyclesAllowed = 10;
  constexpr int64_t kOperatorBackMs = 3600000;
  hooks.endBeforeCycle = [&] {
    ++r->cycles;
    const double price = lastPrice();
    const double committed =
        isLong ? startQuote - engine.Balance(account.apiKey, o.quote).first.ToDouble()
               : (startBase - engine.Balance(account.apiKey, o.base).first.ToDouble()) * price;
    r->maxCapital = std::max(r->maxCapital, committed);
    double booked = 0;
    for (const auto& w : r->waves) booked += w.profit;
    progress.Update(time.Now(), r->waves.size(), booked);
    if (time.Now() >= endMs) return true;

    CheckOpenOrders(engine, rules, time.Now(), trail, &reported, &r->violations);
    const double uncovered =
        paused ? 0 : UncoveredValue(engine, rules, engine.History(symbol)->back().price);
    if (uncovered > 0) {
      if (!uncoveredSince) uncoveredSince = time.Now();
      if (++uncoveredCycles == kUncoveredCyclesAllowed)
        violation("a position worth " + std::to_string(uncovered) + " " + o.quote +
                  " without a take-profit for " + std::to_string(kUncoveredCyclesAllowed) +
                  " cycles");
    } else if (uncoveredSince) {
      r->longestUncoveredMs = std::max(r->longestUncoveredMs, time.Now() - *uncoveredSince);
      uncoveredSince.reset();
      uncoveredCycles = 0;
    }
    if (events.Due(time.Now())) outsideEvent();

    if (!o.skipIdle || o.faultRate > 0 || crashes.Enabled() || events.Enabled()) {
      shape.Clear();
      return false;
    }
    const int64_t orderCalls = http.Counts().orderCalls;
    const size_t trades = engine.Trades().size();
    const int64_t points = engine.TapePoints(symbol);
    const bool idle = orderCalls == lastOrderCalls && trades == lastTrades && points == lastPoints;
    quietCycles = idle ? quietCycles + 1 : 0;
    // A cycle that placed, cancelled and filled nothing, left the bot's state
    // as it was and read one price from the book changed nothing at that
    // price. Once two such cycles ran alike, the ones ahead run alike too,
    // and are skipped while every price in their span is a quiet one.
    std::string state = liveBot ? DecisionState(*liveBot) : std::string();
    shape.length = time.Now() - cycleStart;
    const bool sameState = liveBot && state == lastState;
    const bool noop =
        orderCalls == lastOrderCalls && trades == lastTrades && sameState && shape.OnePrice();
    lastOrderCalls = orderCalls;
    lastTrades = trades;
    lastPoints = points;
    lastState = std::move(state);
    const bool ahead = engine.PathAhead(symbol).has_value();
    // The first live cycle over the path ahead, laid out as the scan goes;
    // the market moves on to where each part of the scan ended.
    auto firstLiveCycle = [&](int64_t period, int64_t reach, const QuietPrices& prices) {
      int64_t from = time.Now();
      double current = price;
      for (;;) {
        const auto view = engine.PathAhead(symbol, from + period);
        ScanResume resume;
        if (const auto found = FirstLiveCycle(view->points, view->complete, current, from, period,
                                              reach, prices, &resume))
          return *found;
        engine.AdvanceTo(resume.start);
        from = resume.start;
        current = resume.inForce;
      }
    };
    auto skipTo = [&](int64_t target) {
      if (target <= time.Now()) return false;
      r->skippedMs += target - time.Now();
      time.JumpTo(target);
      engine.AdvanceTo(target);
      lastPoints = engine.TapePoints(symbol);
      return true;
    };
    bool skipped = false;
    if (noop && OnlyPriceRules(*liveBot, isLong, quiet.HighestWith(lastState, *shape.bookPrice))) {
      const bool repeat = quiet.Valid() && lastNoop.SameTiming(shape);
      quiet.Add(lastState, *shape.bookPrice);
      if (repeat && ahead) {
        skipped = skipTo(firstLiveCycle(shape.length, endMs, quiet));
      }
      lastNoop = shape;
    } else {
      quiet.Reset();
    }
    // A cycle that changed nothing, run alike twice: the next ones repeat it
    // until the price moves, so whole cycles are skipped up to the first
    // whose span holds a new price (within a minute, for the rules that
    // read the clock).
    if (!skipped && quietCycles >= 2 && sameState && ahead && shape.length > 0 &&
        lastIdle.SameTiming(shape)) {
      QuietPrices still;
      still.Add(std::string(), price);
      const int64_t reach =
          time.Now() + std::max<int64_t>(1, kLongestSkipMs / shape.length) * shape.length;
      skipTo(firstLiveCycle(shape.length, std::min(reach, endMs), still));
    }
    if (idle && !skipped) lastIdle = shape;
    shape.Clear();
    cycleStart = time.Now();
    return false;
  };

  {
    WorkingFolder folder(work);
    vantrel::WriteKeyFile("API.ini", account.apiKey, account.secret);
    // Started once, then again after every crash and every stop, in the same
    // folder, as a service manager would.
    for (bool first = true;; first = false) {
      vantrel::Bot bot(vantrel::Services{&time, &time, &console, &http, &ntp});
      liveBot = &bot;
      console.bot = &bot;
      quiet.Reset();
      bot.val_1 = o.quote;
      bot.val_2 = o.base;
      bot.strategy = o.direction;
      bot.version = vantrel::ProgramVersion();
      // A flushed file per virtual cycle would only slow the run down.
      bot.statusReport.enabled = false;
      try {
        vantrel::LoadKey(bot);
        if (!vantrel::LoadSettings(bot)) {
          if (first) {
            *error = "the bot refused the settings file " + o.settingsFile;
            return false;
          }
          violation("the bot refused its settings file after a restart");
          break;
        }
        if (isLong) {
          vantrel::RunLongWorkLoop(bot, hooks);
        } else {
          vantrel::RunShortWorkLoop(bot, hooks);
        }
        if (time.Now() >= endMs) break;
        if (stopAsked) {
          ++r->stops;
          stopAsked = false;
          EditSettings(settingsPath, "BOT", "STOP", "0");
          continue;
        }
        // The operator's own rules (auto-stop, bot timer, SHORT auto-sale)
        // end a bot as they should: the operator starts it again an hour
        // later, so the rest of the data is still run.
        const bool autoSold = !isLong && bot.AUTO_SELL == 1 && bot.auto_sell_price > 0;
        if (vantrel::StopWanted(bot, isLong ? bot.bidPrice : bot.askPrice) || autoSold) {
          ++r->autoStops;
          // What the bot's own rule left it holding (a SHORT auto-sale's quote)
          // is the operator's while it is stopped: the next start counts its
          // uncovered cycles afresh. Counted on, every hourly start that sold
          // again and stopped added one cycle to a run of "10 in a row".
          if (uncoveredSince) {
            r->longestUncoveredMs = std::max(r->longestUncoveredMs, time.Now() - *uncoveredSince);
            uncoveredSince.reset();
          }
          uncoveredCycles = 0;
          time.SleepMs(kOperatorBackMs);
          continue;
        }
        r->botEnded = true;
        violation("the bot ended by itself without STOP");
        break;
      } catch (const SimulatedCrash&) {
        ++r->restarts;
        if (crashes.Next(time.Now())) {
          // Killed between writing the settings' temporary copy and renaming it.
          std::ifstream in(settingsPath, std::ios::binary);
          const std::string text((std::istreambuf_iterator<char>(in)), {});
          std::ofstream(settingsPath + ".tmp", std::ios::binary) << text.substr(0, text.size() / 2);
        }
        vantrel::IniFile ini;
        try {
          ini.Load(settingsPath);
        } catch (const std::exception& e) {
          violation(std::string("the settings file is unreadable after a crash: ") + e.what());
          break;
        }
        if (!ini.Get("SETTINGS", "OPEN_ORDERS")) {
          violation("the settings file lost its settings in a crash");
          break;
        }
        EditSettings(settingsPath, "SAVE", "ON_LOAD", "1");
      } catch (const EndOfData&) {
        break;
      } catch (const std::exception& e) {
        r->botFailure = e.what();
        violation(std::string("the bot failed: ") + e.what());
        break;
      }
    }
  }
  time.onMove = nullptr;
  http.beforeHandle = nullptr;
  http.afterHandle = nullptr;
  double bookedTotal = 0;
  for (const auto& w : r->waves) bookedTotal += w.profit;
  progress.Update(time.Now(), r->waves.size(), bookedTotal, true);

  // The figures.
  r->profit = bookedTotal;
  std::vector<LedgerWave> ledger =
      ProfitFromLedger(engine, account.apiKey, o.quote, o.base, isLong);
  for (const LedgerWave& w : ledger) r->ledgerProfit += w.profit;
  r->ledgerWaves = static_cast<int64_t>(ledger.size());
  r->faults = faults.Counts();
  r->requests = http.Counts().total;
  r->orderRequests = http.Counts().orderCalls;
  r->simulatedMs = time.Now() - startMs;
  const PlacementTally& placed = http.Counts().placements;
  r->orders = RateOfOrders(placed.total, placed.peakPer10s, placed.perDay, r->simulatedMs,
                           rest.RateLimits().ordersPer10Seconds, rest.RateLimits().ordersPerDay);
  const sim::Result<sim::AccountInfo> info = engine.Account(account.apiKey, time.Now());
  for (const auto& [asset, free] : account.balances)
    r->startBalances[asset] = {free.ToPlainString(), "0"};
  double endValue = 0;
  if (info.ok()) {
    for (const auto& [asset, amounts] : info.value().balances) {
      r->endBalances[asset] = {amounts.first.ToPlainString(), amounts.second.ToPlainString()};
      const double total = (amounts.first + amounts.second).ToDouble();
      if (asset == o.quote) {
        endValue += total;
      } else if (asset == o.base) {
        endValue += total * lastPrice();
      }
    }
  }
  r->endValue = endValue;
  const double firstOpen = span.firstOpen.ToDouble();
  const double lastClose = span.lastClose.ToDouble();
  r->holdValue = (startQuote / firstOpen + startBase) * lastClose;
  std::map<std::string, sim::Decimal> fees;
  for (const sim::Trade& t : engine.Trades())
    if (t.apiKey == account.apiKey) fees[t.commissionAsset] += t.commission;
  for (const auto& [asset, amount] : fees) r->fees[asset] = amount.ToPlainString();
  r->ledgerSha256 = LedgerSha256(engine);
  // Wave by wave, as the bot booked them and as the ledger shows them.
  std::string newestWave;
  for (const sim::Order& order : engine.Orders())
    if (order.apiKey == account.apiKey) newestWave = WaveOfClientId(order.clientOrderId);
  // Positions taken over from the trade history are booked over all of it and
  // their orders carry no wave: neither side of them is compared.
  std::vector<WaveBooking> own;
  for (const WaveBooking& w : r->waves) {
    if (w.ownWave) {
      own.push_back(w);
    } else {
      ++r->wavesTakenOver;
    }
  }
  std::erase_if(ledger, [](const LedgerWave& w) { return w.wave.empty(); });
  if (auto mismatch = FirstWaveMismatch(ledger, own, newestWave, time.Now()))
    r->violations.push_back(std::move(*mismatch));
  if (uncoveredSince)
    r->longestUncoveredMs = std::max(r->longestUncoveredMs, time.Now() - *uncoveredSince);
  r->wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  // The drawdown is the report's: marked at every price point and fill, as
  // the chart draws it.
  sim::report::RunReport report;
  std::string reportError;
  const bool haveReport = sim::report::CollectRunReport(engine, account.apiKey, symbol, time.Now(),
                                                        &report, &reportError);
  newFills();
  equity.Finish();
  engine.ObserveTape(nullptr);
  r->maxDrawdown = equity.Figures().maxDrawdown;
  if (haveReport) {
    // The engine's tape is the last day only: the chart takes the run's own.
    report.prices = chartPrices.Points();
    report.fromMs = report.prices.empty() ? report.toMs : report.prices.front().first;
    report.equity = equity.Figures();
    report.equity->points = chartEquity.Points();
    report.startQuote = startQuote;
    report.startBase = startBase;
    char orders[160];
    std::snprintf(orders, sizeof orders,
                  "orders: %lld placed, %.0f a day (peak day %lld, limit %lld), peak %lld in 10 s "
                  "(limit %lld)",
                  static_cast<long long>(r->orders.placed), r->orders.perDayMean,
                  static_cast<long long>(r->orders.perDayPeak),
                  static_cast<long long>(r->orders.limitPerDay),
                  static_cast<long long>(r->orders.peakPer10s),
                  static_cast<long long>(r->orders.limitPer10s));
    report.note = orders;
    if (!r->orders.warning.empty()) {
      report.note += " - WARNING: " + r->orders.warning;
      report.warning = true;
    }
  }

  const nlohmann::ordered_json j = ResultJson(o, *r, symbol, isLong);

  try {
    WriteFile(out / "trades.csv", CsvTrades(engine, account.apiKey));
    if (haveReport) WriteFile(out / "report.svg", sim::report::RenderRunReportSvg(report));
    WriteFile(out / "result.json", j.dump(2) + "\n");
  } catch (const std::exception& e) {
    *error = std::string("cannot write the results: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace backtest
