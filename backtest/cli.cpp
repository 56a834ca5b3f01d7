/*
 * Turns an argument list into one job: printing help, merging earlier outputs, a sweep over
 * settings values, or a single backtest. The arguments are first parsed into one plain struct,
 * then the run's options are filled from it step by step, and a failing step prints one message
 * and returns the exit status. A sweep branches off before the market data is scanned and hands
 * the collected arguments on for its runs. A single run scans the candle files once for totals,
 * then lets the run read them again through a source, and prints its summary from the results.
 */
#include "backtest/cli.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "backtest/market_data_files.h"
#include "backtest/run.h"
#include "backtest/simulation.h"
#include "backtest/sweep.h"
#include "config/config_file.h"
#include "engine/config.h"

namespace backtest {

namespace fs = std::filesystem;

namespace {

// What Parse gathered, before anything is checked against the disk. An empty string means the
// option was not given, except for out, which has a default. The fee rates are optional values so
// that a rate of 0 can be told from no rate at all.
struct CommandLine {
  std::vector<std::string> positional;
  std::vector<std::string> data;
  std::string settings, alerts, config, from, to, out = "backtest-out";
  std::string faults, restartEvery, events;
  // Keyed by asset, so a repeated --balance for the same asset keeps the last amount.
  std::map<std::string, sim::Decimal> balances;
  std::optional<sim::Decimal> maker, taker;
  bool feesInBnb = false, quiet = false, help = false, noSkip = false, sweepPlan = false;
  bool echo = false;
  uint64_t seed = 1;
  std::vector<std::string> sweeps;
  // Parse refuses an explicit 0, so 0 here means that --jobs was not given.
  int jobs = 0;
  std::vector<std::string> merge;
  // Arguments every run of a sweep gets again (all but the sweep's own).
  std::vector<std::string> passOn;
};

// Accepts digits only: from_chars takes neither a sign nor leading blanks for an unsigned type,
// and the end test refuses a tail, as in "12x". A number too large for 64 bits fails through ec.
// *value may have been written even when this returns false, so callers must look at the result
// first.
bool ParseUnsigned(const std::string& text, uint64_t* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// A fee rate lies in [0, 1): "0" and "0.001" pass, "1" and "-0.1" do not. The null test comes
// first because the other two look into the parsed value.
std::optional<sim::Decimal> Rate(const std::string& text) {
  auto d = sim::Decimal::Parse(text);
  if (!d || d->IsNegative() || *d >= sim::Decimal::FromInt(1)) return std::nullopt;
  return d;
}

// False with *error on a malformed command line.
bool Parse(const std::vector<std::string>& args, CommandLine* c, std::string* error) {
  // Only "--" with something after it counts as an option. A value such as "-5" is therefore taken
  // as a value and left to the option's own check, which can name it in its message.
  auto isOption = [](const std::string& a) { return a.size() > 2 && a.starts_with("--"); };
  for (size_t i = 0; i < args.size(); ++i) {
    // The helpers below move i past the values they take, so the option's own position is kept for
    // copying the whole group at the end of the loop body.
    const size_t start = i;
    const std::string& a = args[i];
    // Takes the next argument as the option's value and steps over it, so that the loop does not
    // see it again as a positional one. An option in that place counts as a missing value: "--out
    // --quiet" fails instead of naming a folder "--quiet".
    auto value = [&](std::string* into) {
      if (i + 1 >= args.size() || isOption(args[i + 1])) {
        *error = a + " needs a value";
        return false;
      }
      *into = args[++i];
      return true;
    };
    // Takes everything up to the next option. QUOTE, BASE and direction must therefore not follow
    // the paths directly: in "--data a.csv USDT BTC LONG" all four words become paths.
    auto list = [&](std::vector<std::string>* into) {
      // Compared with the size before, not with zero, so a repeated --data adds to the earlier
      // paths but still fails when it brings none of its own.
      const size_t before = into->size();
      while (i + 1 < args.size() && !isOption(args[i + 1])) into->push_back(args[++i]);
      if (into->size() == before) {
        *error = a + " needs at least one path";
        return false;
      }
      return true;
    };
    std::string v;
    // The number of positional arguments is not checked here, since help and a merge need none;
    // RunCommandLine checks it once those are out of the way.
    if (!isOption(a)) {
      c->positional.push_back(a);
    } else if (a == "--help" || a == "-h") {
      c->help = true;
    } else if (a == "--data") {
      if (!list(&c->data)) return false;
    } else if (a == "--merge") {
      if (!list(&c->merge)) return false;
    } else if (a == "--settings") {
      if (!value(&c->settings)) return false;
    } else if (a == "--alerts") {
      if (!value(&c->alerts)) return false;
    } else if (a == "--config") {
      if (!value(&c->config)) return false;
    } else if (a == "--from") {
      if (!value(&c->from)) return false;
    } else if (a == "--to") {
      if (!value(&c->to)) return false;
    } else if (a == "--out") {
      if (!value(&c->out)) return false;
    } else if (a == "--balance") {
      if (!value(&v)) return false;
      // Split at the first '=': "USDT=10000" gives eq 4, the asset "USDT" and the amount 10000.
      // Without '=' the amount stays empty, and "=5" has eq 0 and no asset; both end in the error
      // below.
      const size_t eq = v.find('=');
      auto amount = eq == std::string::npos ? std::nullopt : sim::Decimal::Parse(v.substr(eq + 1));
      if (eq == 0 || !amount || amount->IsNegative()) {
        *error = "--balance takes ASSET=AMOUNT, e.g. USDT=10000 (got " + v + ")";
        return false;
      }
      c->balances[v.substr(0, eq)] = *amount;
    } else if (a == "--maker" || a == "--taker") {
      if (!value(&v)) return false;
      auto rate = Rate(v);
      if (!rate) {
        *error = std::string(a)
                     .append(" takes a fee rate from 0 to below 1, e.g. 0.001 (got ")
                     .append(v)
                     .append(")");
        return false;
      }
      (a == "--maker" ? c->maker : c->taker) = rate;
    } else if (a == "--fees-in-bnb") {
      c->feesInBnb = true;
    } else if (a == "--seed") {
      if (!value(&v)) return false;
      if (!ParseUnsigned(v, &c->seed)) {
        *error = "--seed takes a whole number (got " + v + ")";
        return false;
      }
    } else if (a == "--faults") {
      if (!value(&c->faults)) return false;
    } else if (a == "--restart-every") {
      if (!value(&c->restartEvery)) return false;
    } else if (a == "--events") {
      if (!value(&c->events)) return false;
    } else if (a == "--quiet") {
      c->quiet = true;
    } else if (a == "--echo") {
      c->echo = true;
    } else if (a == "--no-skip") {
      c->noSkip = true;
    } else if (a == "--sweep") {
      if (!value(&v)) return false;
      c->sweeps.push_back(v);
    } else if (a == "--sweep-plan") {
      c->sweepPlan = true;
    } else if (a == "--jobs") {
      if (!value(&v)) return false;
      uint64_t jobs = 0;
      // The upper limit is tested on the 64-bit value, before the cast to int, so the cast cannot
      // overflow.
      if (!ParseUnsigned(v, &jobs) || jobs == 0 || jobs > 1024) {
        *error = "--jobs takes a number from 1 (got " + v + ")";
        return false;
      }
      c->jobs = static_cast<int>(jobs);
    } else {
      *error = "unknown option " + a + " (see --help)";
      return false;
    }
    // Every run of a sweep gets the same arguments, less the sweep's own
    // and those it sets per run.
    const bool perRun = a == "--sweep" || a == "--jobs" || a == "--out" || a == "--settings" ||
                        a == "--sweep-plan" || a == "--quiet" || a == "--merge";
    // Copies the option together with its values: for "--seed 7" at index 3, start is 3 and i is
    // now 4, so arguments 3 and 4 are appended. Positional arguments are kept the same way. A new
    // option that belongs to the sweep as a whole must be added to perRun, or each run would
    // receive it too.
    if (!perRun)
      c->passOn.insert(c->passOn.end(), args.begin() + static_cast<long>(start),
                       args.begin() + static_cast<long>(i) + 1);
  }
  return true;
}

// The settings file when none is given: the operator's own layout in the
// current folder, then the examples shipped with the program.
std::string DefaultSettings(const std::string& name, std::vector<std::string>* tried) {
  // Relative places come first, so a file in the current folder wins over one found near the
  // program. The places looked at are added to *tried for the caller's message, and an empty
  // result means that none of them holds the file.
  std::vector<fs::path> places = {fs::path("SETTINGS") / name,
                                  fs::path("examples") / "SETTINGS" / name};
  std::error_code ec;
  // The path of the running program. If it cannot be read, the search simply stays with the two
  // relative places.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Climbs from the program's folder, nearest first, and stops short of the root: for /a/b/bin/x
    // it adds places under /a/b/bin, /a/b and /a.
    for (fs::path dir = exe.parent_path(); !dir.empty() && dir != dir.root_path();
         dir = dir.parent_path())
      places.push_back(dir / "examples" / "SETTINGS" / name);
  }
  for (const auto& place : places) {
    tried->push_back(place.string());
    // The form with an error code does not throw, so a place that is missing or cannot be reached
    // just leads on to the next one.
    if (fs::is_regular_file(place, ec)) return place.string();
  }
  return {};
}

// Fixed notation with eight decimals, so small amounts do not turn into exponents. snprintf keeps
// within the buffer and ends the text even for a huge value, which is then cut.
std::string Money(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.8f", v);
  return text;
}

void Summary(const RunOptions& o, const RunResult& r, const DataSummary& data, std::ostream& out) {
  const std::string quote = o.quote;
  // Profit is counted in the quote asset for LONG and in the base asset otherwise. Drawdown,
  // capital and end value below are printed in the quote asset for both directions.
  const std::string profitAsset = o.direction == "LONG" ? o.quote : o.base;
  out << "\n Backtest " << o.quote << " " << o.base << " " << o.direction << "\n";
  out << "  data        " << data.rows << " candles from " << data.files << " file(s), "
      << data.gaps << " gap(s), longest " << data.longestGapMs / 1000 << " s\n";
  out << "  waves       " << r.waves.size() << " closed\n";
  out << "  profit      " << Money(r.profit) << " " << profitAsset << " (ledger "
      << Money(r.ledgerProfit) << ")\n";
  out << "  fees       ";
  for (const auto& [asset, amount] : r.fees) out << " " << amount << " " << asset;
  out << "\n";
  out << "  drawdown    " << Money(r.maxDrawdown) << " " << quote << " at most, capital "
      << Money(r.maxCapital) << " " << quote << " at most\n";
  out << "  end value   " << Money(r.endValue) << " " << quote << " (buy and hold "
      << Money(r.holdValue) << ")\n";
  // The speed is simulated time over real time: 86400 s simulated in 4 s prints 21600x. A measured
  // time of 0 prints 0x instead of dividing by zero.
  const double simulated = static_cast<double>(r.simulatedMs) / 1000.0;
  out << "  cycles      " << r.cycles << ", requests " << r.requests << ", "
      << static_cast<int64_t>(simulated) << " s simulated in " << Money(r.wallSeconds).substr(0, 6)
      << " s (" << static_cast<int64_t>(r.wallSeconds > 0 ? simulated / r.wallSeconds : 0)
      << "x)\n";
  out << "  orders      " << r.orders.placed << " placed, " << Money(r.orders.perDayMean)
      << " a day (peak day " << r.orders.perDayPeak << ", limit " << r.orders.limitPerDay
      << "), peak " << r.orders.peakPer10s << " in 10 s (limit " << r.orders.limitPer10s << ")\n";
  if (!r.orders.warning.empty()) out << "  WARNING     " << r.orders.warning << "\n";
  out << "  violations  " << r.violations.size() << "\n";
  for (const auto& v : r.violations)
    out << "    " << FormatTimeMs(v.timeMs) << " " << v.what << "\n";
  // One kind of simulation testing is enough to show the whole block, so counts of the kinds left
  // off can appear too.
  if (o.faultRate > 0 || o.restartEveryMinutes > 0 || o.eventEveryMinutes > 0) {
    out << "  faults     ";
    int64_t total = 0;
    for (const auto& [kind, count] : r.faults) {
      out << " " << kind << " " << count;
      total += count;
    }
    out << " (" << total << ")\n";
    out << "  restarts    " << r.restarts << ", stops " << r.stops << " (and " << r.autoStops
        << " by the bot's own stop rules), events";
    for (const auto& [kind, count] : r.events) out << " " << kind << " " << count;
    out << "\n  uncovered   " << r.longestUncoveredMs / 1000 << " s at most\n";
  }
  if (r.botEnded) out << "  the bot stopped by itself before the data ended\n";
  if (!r.botFailure.empty()) out << "  the bot failed: " << r.botFailure << "\n";
  out << "  results in  " << o.outDir << " (result.json, trades.csv, report.svg)\n";
}

}  // namespace

// One raw string, printed as it stands. The defaults it names are copies: a change to seed or out
// in CommandLine must be made here as well. The text must not contain a closing parenthesis
// followed directly by a double quote, which would end it.
std::string HelpText() {
  return R"(vantrel-backtest QUOTE BASE LONG|SHORT --data PATH [PATH...] [options]

Runs the bot itself (the same work loops, grid, accounting and requests as
live) against exchange-sim's matching engine in-process, in virtual time,
over market history, and writes result.json, trades.csv and report.svg.

  --data PATH...        candle files or folders: the exchange's data dumps
                        (.zip or .csv, 12 columns, any interval; open times in
                        milliseconds, or microseconds from 2025 on) or
                        exchange-sim's own CSV (openTime,open,high,low,close)
  --settings FILE       the bot's settings (default: SETTINGS/QUOTE_BASE_DIR.ini
                        here, else examples/SETTINGS/QUOTE_BASE_DIR.ini)
  --alerts FILE         the bot's alerts.ini
  --config FILE         exchange-sim's market config (symbols, filters);
                        default: the built-in BTCUSDT and BNBUSDT
  --balance ASSET=AMT   start balance (repeat; default: 10000 of the quote)
  --maker RATE          maker fee rate (default 0.001)
  --taker RATE          taker fee rate (default 0.001)
  --fees-in-bnb         pay fees in BNB (needs a BNB balance and BNB market)
  --from DATE, --to DATE  only candles opening in [from, to): YYYY-MM-DD,
                        YYYY-MM-DDTHH:MM[:SS] (UTC) or milliseconds
  --seed N              seed of the run (default 1): same inputs and seed,
                        same result.json and ledger
  --out DIR             where the results go (default backtest-out); the
                        bot's own working folder is DIR/work
  --quiet               no progress bar and no summary
  --no-skip             run every cycle, even those in which nothing can change
  --echo                the bot's own console on standard error (a lot)

Simulation testing (each drawn from its seed, the run's --seed by default;
the same seeds replay a run exactly):
  --faults RATE[:SEED]  each request meets one of the exchange's faults with
                        this probability: a 5xx, a time-out, a dropped
                        connection, a cut-off answer, an order accepted but its
                        answer lost, a new order hidden from queries for a few
                        seconds, 429 with and without Retry-After, -1021
  --restart-every MINUTES[:SEED]  kill the bot as kill -9 would at random
                        moments (mean MINUTES of simulated time; in a sleep,
                        before or after a request reaches the exchange,
                        sometimes leaving the settings' temporary copy) and
                        start it again in the same folder with ON_LOAD 1
  --events MINUTES[:SEED]  outside events at random moments: an order
                        cancelled or partly filled from outside, the settings
                        edited (PAUSE for a while, STOP, PROFIT changed)
Invariants are checked all along and every breach is listed under
"violations" in result.json with its time, the seeds and the last requests;
the exit status is then 1.
  --sweep KEY=V1,V2,..  run every combination of settings values (repeat),
                        --jobs at a time (default: the cores); writes sweep.csv
  --sweep-plan          print one command line per combination instead, for a
                        scheduler; --merge DIR... builds sweep.csv from their outputs

How prices move and orders fill: each candle becomes four prices at equal
steps through its time: open, then the low and the high (low first when the
candle closed at or above its open, high first otherwise), then the close.
The price is the best bid; the ask is one tick (the symbol's spread) above.
A resting limit order fills, in full at its own price, only when the price
trades THROUGH it (a BUY when the price goes below it, a SELL when above),
never when it merely touches it. An order that crosses the book on arrival
takes at the ask (BUY) or bid (SELL).
)";
}

// The order of the steps matters: help and merge are settled before the positional arguments are
// checked, and settings, dates and market before the sweep branch, so that a mistake in them is
// reported once here and not by run after run.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine c;
  std::string error;
  if (!Parse(args, &c, &error)) {
    err << "vantrel-backtest: " << error << "\n";
    return 2;
  }
  // Reached only when the whole line parsed, so --help next to an unknown option still ends with
  // the error and status 2.
  if (c.help) {
    out << HelpText();
    return 0;
  }
  // A merge uses nothing but the listed folders, the output folder and --quiet; other options on
  // the line have no effect on it.
  if (!c.merge.empty()) {
    try {
      MergeRuns(c.merge, c.out);
    } catch (const std::exception& e) {
      err << "vantrel-backtest: " << e.what() << "\n";
      return 1;
    }
    if (!c.quiet) out << "sweep.csv and sweep.svg written to " << c.out << "\n";
    return 0;
  }
  if (c.positional.size() != 3 || (c.positional[2] != "LONG" && c.positional[2] != "SHORT")) {
    err << "usage: vantrel-backtest QUOTE BASE LONG|SHORT --data PATH [PATH...] [options]"
           " (see --help)\n";
    return 2;
  }
  // Required for a sweep and its plan too, although they do not scan the data here: the paths
  // travel on in passOn.
  if (c.data.empty()) {
    err << "vantrel-backtest: --data is required (files or folders of candles)\n";
    return 2;
  }
  RunOptions o;
  o.quote = c.positional[0];
  o.base = c.positional[1];
  o.direction = c.positional[2];
  const std::string name = o.quote + "_" + o.base + "_" + o.direction + ".ini";
  o.settingsFile = c.settings;
  // The search runs only when --settings was not given. For USDT BTC LONG it looks for
  // USDT_BTC_LONG.ini; a path given by the user is passed on without a look at the disk here.
  if (o.settingsFile.empty()) {
    std::vector<std::string> tried;
    o.settingsFile = DefaultSettings(name, &tried);
    if (o.settingsFile.empty()) {
      err << "vantrel-backtest: no settings file given and none found (looked for";
      for (const auto& t : tried) err << " " << t;
      err << "); give one with --settings\n";
      return 2;
    }
  }
  std::optional<int64_t> from, to;
  // The assignment sits inside the test: an option not given leaves the limit empty, which means
  // no limit on that side, while a text that does not parse gives an empty value and the error.
  if (!c.from.empty() && !(from = ParseDateMs(c.from))) {
    err << "vantrel-backtest: --from takes YYYY-MM-DD[THH:MM[:SS]] or milliseconds (got " << c.from
        << ")\n";
    return 2;
  }
  if (!c.to.empty() && !(to = ParseDateMs(c.to))) {
    err << "vantrel-backtest: --to takes YYYY-MM-DD[THH:MM[:SS]] or milliseconds (got " << c.to
        << ")\n";
    return 2;
  }
  // Without --config the run keeps this built-in market; otherwise the loader's result replaces
  // it.
  o.market = sim::DefaultConfig("backtest", "backtest");
  if (!c.config.empty()) {
    auto market = sim::LoadConfigFile(c.config, o.market, &error);
    if (!market) {
      err << "vantrel-backtest: " << error << "\n";
      return 2;
    }
    o.market = *market;
  }

  if (!c.sweeps.empty()) {
    SweepOptions sweep;
    sweep.executable = fs::read_symlink("/proc/self/exe").string();
    sweep.base_args = c.passOn;
    // passOn leaves --settings out, so the file chosen above, given or found by the search,
    // reaches the sweep this way.
    sweep.base_settings = o.settingsFile;
    sweep.out = c.out;
    sweep.jobs = static_cast<unsigned>(c.jobs);
    sweep.quiet = c.quiet;
    try {
      sweep.axes = ParseSweepAxes(c.sweeps);
      // A plan goes to out and ends here; RunSweep is not reached.
      if (c.sweepPlan) {
        WriteSweepPlan(sweep, out);
        return 0;
      }
      const SweepOutcome outcome = RunSweep(sweep);
      if (!c.quiet)
        out << outcome.total << " runs, " << outcome.failed
            << " failed; sweep.csv and sweep.svg in " << c.out << "\n";
      return outcome.exit_status;
    } catch (const std::exception& e) {
      err << "vantrel-backtest: " << e.what() << "\n";
      return 2;
    }
  }

  // First of two passes over the data. It checks the files from start to end and yields the
  // totals, so broken data ends the program before the run begins.
  DataSummary data;
  CandleFiles files;
  if (!ScanCandles(c.data, from, to, &files, &data, &error)) {
    err << "vantrel-backtest: " << error << "\n";
    return 2;
  }
  // Read again as the run goes, so that no length of data is held whole.
  auto source = std::make_shared<CandleFileSource>(std::move(files));
  // The local pointer is kept beside the one in the options because the source must be asked for
  // its error after the run.
  o.source = source;
  o.span = {data.firstOpenMs, data.lastOpenMs, data.firstOpen, data.lastClose};
  o.intervalMs = data.intervalMs;
  o.gaps = {data.gaps, data.longestGapMs};
  o.alertsFile = c.alerts;
  o.balances = c.balances;
  o.makerRate = c.maker;
  o.takerRate = c.taker;
  o.feesInBnb = c.feesInBnb;
  o.seed = c.seed;
  o.outDir = c.out;
  o.quiet = c.quiet;
  o.skipIdle = !c.noSkip;
  o.echoConsole = c.echo;
  // One row per option of the form VALUE[:SEED]. The rows refer to strings in c and fields in o,
  // so they must not outlive either.
  struct Plan {
    const std::string& text;
    const char* option;
    double* value;
    uint64_t* seed;
    bool rate;
  };
  for (const Plan& plan :
       {Plan{c.faults, "--faults", &o.faultRate, &o.faultSeed, true},
        Plan{c.restartEvery, "--restart-every", &o.restartEveryMinutes, &o.restartSeed, false},
        Plan{c.events, "--events", &o.eventEveryMinutes, &o.eventSeed, false}}) {
    // An option not given leaves the run's own defaults for its value and seed untouched.
    if (plan.text.empty()) continue;
    // "0.01:7" gives the value 0.01 and the seed 7; with "0.01" alone the run's --seed is used.
    // Only the fault rate has the upper limit of 1, being a probability; minutes may be larger.
    const auto parsed = ParseRateAndSeed(plan.text);
    if (!parsed || (plan.rate && parsed->value > 1)) {
      err << "vantrel-backtest: " << plan.option << " takes "
          << (plan.rate ? "RATE[:SEED], a rate above 0 and at most 1"
                        : "MINUTES[:SEED], minutes above 0")
          << " (got " << plan.text << ")\n";
      return 2;
    }
    *plan.value = parsed->value;
    *plan.seed = parsed->seed.value_or(c.seed);
  }
  RunResult r;
  if (!RunBacktest(o, &r, &error)) {
    err << "vantrel-backtest: " << error << "\n";
    return 1;
  }
  // The source returns false both at the end of the data and on an error, so the run would take a
  // file that broke midway for an early end. Without this test, results over part of the data
  // would pass as complete.
  if (!source->Error().empty()) {
    err << "vantrel-backtest: the market data changed during the run: " << source->Error() << "\n";
    return 1;
  }
  if (!c.quiet) Summary(o, r, data, out);
  // Violations turn the status to 1 even though the summary was printed and the run itself
  // succeeded.
  return r.violations.empty() ? 0 : 1;
}

}  // namespace backtest
