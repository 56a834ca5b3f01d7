// Parameter sweeps: one backtest per combination of swept settings values,
// run as separate processes of this same program, summarised in sweep.csv
// and sweep.svg.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace backtest {

// One --sweep KEY=V1,V2,... argument.
struct SweepAxis {
  std::string key;
  std::vector<std::string> values;
};

// Parses the --sweep arguments in the order given. Throws
// std::invalid_argument for a missing '=', an empty key or value, or a key
// given twice.
std::vector<SweepAxis> ParseSweepAxes(const std::vector<std::string>& args);

// One value per axis, in axis order.
using Combination = std::vector<std::string>;

// The cartesian product; the last axis varies fastest.
std::vector<Combination> Combinations(const std::vector<SweepAxis>& axes);

// The settings text with each key's value replaced in the section that holds
// it; every other line stays as it is. Keys match as the bot reads them
// (case-insensitively). Throws std::invalid_argument naming a key that is not
// in the text, or that is in more than one section.
std::string RewriteSettings(std::string_view ini,
                            const std::vector<std::pair<std::string, std::string>>& values);

struct SweepOptions {
  std::string executable;              // this program, e.g. from /proc/self/exe
  std::vector<std::string> base_args;  // without --settings, --out, --quiet and the sweep flags
  std::string base_settings;           // the settings file the combinations start from
  std::vector<SweepAxis> axes;
  std::string out;    // runs go to <out>/runs/NNN, the summary to <out>
  unsigned jobs = 0;  // runs at once; 0: one per core
  bool quiet = false;
};

struct SweepOutcome {
  int total = 0;
  int failed = 0;
  int max_running = 0;  // most runs seen running at once
  int exit_status = 0;  // 0 only when every run wrote its result
};

// Runs every combination as its own process (the executable with base_args
// plus --settings <out>/runs/NNN/settings.ini --out <out>/runs/NNN --quiet),
// jobs at a time, then writes <out>/sweep.csv and <out>/sweep.svg. Progress
// goes to standard error unless quiet; failed runs are reported there
// always. Throws for bad settings (see RewriteSettings) or an unwritable out.
SweepOutcome RunSweep(const SweepOptions& options);

// Writes the combinations' settings under <out>/runs/NNN/ and prints one
// shell-quoted command line per combination to `commands`, in combination
// order, for an outside scheduler. Returns the number of combinations.
int WriteSweepPlan(const SweepOptions& options, std::ostream& commands);

// What a run left in its result.json.
struct SweptRun {
  double profit = 0;
  // The sweep.csv figures: waves_closed .. hold_value as written, then the
  // number of violations.
  std::vector<std::string> figures;
  std::map<std::string, std::string> settings;
  // The run placed orders faster than the exchange allows (result.json's
  // orders_placed.over_limits): ranked last, marked in sweep.csv.
  bool overOrderLimits = false;
};

// Reads <dir>/result.json; nothing when it is missing or not a run's result.
std::optional<SweptRun> ReadRunResult(const std::string& dir);

// Builds sweep.csv and sweep.svg in out from finished run folders; the swept
// keys are the settings whose values differ between the runs. Throws
// std::runtime_error naming a folder without a readable result.json.
void MergeRuns(const std::vector<std::string>& dirs, const std::string& out);

}  // namespace backtest
