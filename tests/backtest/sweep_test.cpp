/*
 * These tests follow a settings sweep from its arguments to its summary. KEY=V1,V2 arguments
 * become axes, the axes become combinations, and each combination is written into a copy of the
 * base settings and run as a separate process in its own numbered folder. The results found there
 * are ranked into sweep.csv and drawn in sweep.svg. A shell script takes the place of the
 * backtest, so the profits and failures are known in advance. The last test runs the commands of a
 * written plan itself and then merges the folders.
 */
#include "backtest/sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace backtest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds what a careless rewrite would damage: comments, an empty line, a blank after the value of
// ON_RSI and a key in lower case.
const char kBase[] =
    "; top comment\n"
    "[SETTINGS]\n"
    "; entry orders\n"
    "OPEN_ORDERS=5\n"
    "PROFIT=0.5\n"
    "\n"
    "[BOT]\n"
    "ON_RSI=0 \n"
    "testnet=0\n";

// A file that cannot be opened reads as an empty string, so it shows up as a failed comparison and
// not as an error here. Binary mode keeps the line ends as written.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline that ends the text adds no empty last element, while empty lines in the middle are
// kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SweepAxes, ParsesAndRejectsBadArguments) {
  // The blanks around the second key and its values must be trimmed, or the key would not match
  // the one in the settings file.
  const auto axes = ParseSweepAxes({"PROFIT=0.5,0.7", " OPEN_ORDERS = 3 , 5 ,8"});
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_EQ(axes[0].key, "PROFIT");
  EXPECT_THAT(axes[0].values, ElementsAre("0.5", "0.7"));
  EXPECT_EQ(axes[1].key, "OPEN_ORDERS");
  EXPECT_THAT(axes[1].values, ElementsAre("3", "5", "8"));

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  // Empty values are refused at the start, middle and end of a list. The last case shows that keys
  // differing only in case count as the same key.
  for (const Bad& bad : std::vector<Bad>{{{"PROFIT"}, "expected KEY=V1,V2"},
                                         {{"PROFIT="}, "empty value"},
                                         {{"PROFIT=1,,2"}, "empty value"},
                                         {{"PROFIT=1,"}, "empty value"},
                                         {{"=1,2"}, "key is empty"},
                                         {{"PROFIT=1", "profit=2"}, "given twice"}}) {
    try {
      ParseSweepAxes(bad.args);
      ADD_FAILURE() << "accepted " << bad.args.back();
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(bad.message)) << bad.args.back();
    }
  }
}

// The order matters beyond this test because run folders are numbered by it: the first combination
// goes to 001. No axes give no combinations, not a single empty one.
TEST(SweepAxes, CombinationsAreTheProductWithTheLastAxisFastest) {
  const auto combos = Combinations({{"A", {"1", "2"}}, {"B", {"x"}}, {"C", {"p", "q"}}});
  EXPECT_THAT(combos, ElementsAre(ElementsAre("1", "x", "p"), ElementsAre("1", "x", "q"),
                                  ElementsAre("2", "x", "p"), ElementsAre("2", "x", "q")));
  EXPECT_TRUE(Combinations({}).empty());
}

TEST(RewriteSettings, SetsTheKeyWhereItIsAndKeepsEverythingElse) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::string from, to;  // the line changed; every other line stays
  };
  const std::string base = kBase;
  for (const Case& c : std::vector<Case>{
           {{{"PROFIT", "0.9"}}, "PROFIT=0.5\n", "PROFIT=0.9\n"},
           {{{"ON_RSI", "1"}}, "ON_RSI=0 \n", "ON_RSI=1\n"},
           {{{"TESTNET", "1"}}, "testnet=0\n", "testnet=1\n"},  // keys match as the bot reads them
       }) {
    std::string expected = base;
    // The text in `from` must occur in the base, as replace throws when find returns npos. In the
    // ON_RSI case the blank after the old value goes with it, and in the TESTNET case the file's
    // own spelling of the key stays.
    expected.replace(expected.find(c.from), c.from.size(), c.to);
    EXPECT_EQ(RewriteSettings(base, c.values), expected) << c.values[0].first;
  }
  const std::string both = RewriteSettings(base, {{"OPEN_ORDERS", "3"}, {"ON_RSI", "1"}});
  EXPECT_THAT(Lines(both),
              ElementsAre("; top comment", "[SETTINGS]", "; entry orders", "OPEN_ORDERS=3",
                          "PROFIT=0.5", "", "[BOT]", "ON_RSI=1", "testnet=0"));
  // Windows line ends must survive, on the changed line as well.
  EXPECT_EQ(RewriteSettings("[S]\r\nA=1\r\nB=2\r\n", {{"A", "7"}}), "[S]\r\nA=7\r\nB=2\r\n");
}

TEST(RewriteSettings, RejectsAKeyNotInTheFileOrInTwoSections) {
  try {
    // PROFIT is a valid key, yet the one misspelt key is enough to reject the whole call.
    RewriteSettings(kBase, {{"PROFIT", "1"}, {"PROFTI", "1"}});
    ADD_FAILURE() << "a misspelt key was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("PROFTI"));
  }
  // A key only inside a comment is not in the file.
  EXPECT_THROW(RewriteSettings("[S]\n;X=1\n", {{"X", "2"}}), std::invalid_argument);
  // With the key in two sections there is no telling which one is meant, so neither is changed.
  EXPECT_THROW(RewriteSettings("[S]\nX=1\n[T]\nX=1\n", {{"X", "2"}}), std::invalid_argument);
}

// A stand-in for the backtest: reads the swept values from its --settings and
// writes a result whose profit is PROFIT x OPEN_ORDERS. PROFIT=0.7 fails:
// with exit status 3 for OPEN_ORDERS=5, and without a result but status 0 for
// OPEN_ORDERS=3. When <dir>/marks exists, each run waits (10 s at most) until
// a second run has started and then records how many were running.
const char kFakeRun[] = R"sh(#!/bin/sh
all="$*"
while [ $# -gt 0 ]; do
  case "$1" in
    --settings) settings=$2; shift ;;
    --out) out=$2; shift ;;
  esac
  shift
done
echo "$all" > "$out/args"
marks="$(dirname "$0")/marks"
if [ -d "$marks" ]; then
  me=$(basename "$out")
  touch "$marks/running.$me" "$marks/start.$me"
  i=0
  while [ "$(ls "$marks" | grep -c '^start\.')" -lt 2 ] && [ $i -lt 200 ]; do
    sleep 0.05; i=$((i + 1))
  done
  ls "$marks" | grep -c '^running\.' >> "$marks/counts"
  rm "$marks/running.$me"
fi
p=$(sed -n 's/^PROFIT=//p' "$settings")
o=$(sed -n 's/^OPEN_ORDERS=//p' "$settings")
if [ "$p" = 0.7 ]; then
  [ "$o" = 5 ] && exit 3
  exit 0
fi
profit=$(awk -v p="$p" -v o="$o" 'BEGIN { print p * o }')
violations='[]'
[ "$o" = 5 ] && violations='["a", "b"]'
cat > "$out/result.json" <<EOF
{"waves_closed": $o, "profit": $profit, "ledger_profit": $profit, "max_drawdown": 1.25,
 "max_capital": 100, "end_value": 1000, "hold_value": 990, "violations": $violations,
 "simulated_seconds": 60, "wall_seconds": 0.1,
 "settings": {"PROFIT": "$p", "OPEN_ORDERS": "$o", "HTTP_PAUSE": "300"}}
EOF
)sh";

// Gives each test a temporary folder of its own with the base settings and the fake backtest, and
// removes it afterwards.
class SweepRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/sweep_test_XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    std::ofstream(dir_ / "base.ini") << kBase;
    // The unnamed stream closes at the end of the statement, which puts the whole script on disk
    // before anything tries to run it.
    std::ofstream(dir_ / "fake-run") << kFakeRun;
    // A file made by ofstream has no execute permission, and the sweep starts this one as a
    // program.
    ASSERT_EQ(::chmod((dir_ / "fake-run").c_str(), 0755), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  SweepOptions Options(const fs::path& out, std::vector<SweepAxis> axes) const {
    SweepOptions o;
    o.executable = (dir_ / "fake-run").string();
    o.base_args = {"USDT", "BTC", "LONG", "--data", "d.csv"};
    o.base_settings = (dir_ / "base.ini").string();
    o.axes = std::move(axes);
    o.out = out.string();
    o.quiet = true;
    return o;
  }

  // The path of a run's folder under `out`, where `n` is the three-digit number counted from 001
  // in combination order.
  std::string Run(const char* n) const { return (dir_ / "out" / "runs" / n).string(); }

  fs::path dir_;
};

TEST_F(SweepRun, RunsEveryCombinationAndRanksThemByProfit) {
  // A result left by an earlier sweep must not pass for a run that wrote none.
  fs::create_directories(dir_ / "out/runs/003");
  // Folder 003 belongs to PROFIT=0.7 with OPEN_ORDERS=3, the run that exits with 0 but writes no
  // result. If the old file were read, its profit of 9 would put it at the top of the ranking.
  std::ofstream(dir_ / "out/runs/003/result.json")
      << R"({"waves_closed": 1, "profit": 9, "ledger_profit": 9, "max_drawdown": 0,
             "max_capital": 0, "end_value": 0, "hold_value": 0, "violations": [], "settings": {}})";
  const SweepOutcome outcome = RunSweep(
      Options(dir_ / "out", {{"PROFIT", {"0.5", "0.7", "0.9"}}, {"OPEN_ORDERS", {"3", "5"}}}));
  EXPECT_EQ(outcome.total, 6);
  // Both kinds of failure count: 003 has no result and 004 ends with status 3.
  EXPECT_EQ(outcome.failed, 2);
  EXPECT_NE(outcome.exit_status, 0);

  EXPECT_EQ(Read(dir_ / "out/runs/001/args"), "USDT BTC LONG --data d.csv --settings " +
                                                  Run("001") + "/settings.ini --out " + Run("001") +
                                                  " --quiet\n");
  const std::string tail = ",1.25,100,1000,990,";
  // Rows go by falling profit: 0.9 x 5 = 4.5, 0.9 x 3 = 2.7, 0.5 x 5 = 2.5 and 0.5 x 3 = 1.5. The
  // failed runs come last with empty cells, so they are still seen. The violations cell holds the
  // number of entries, 2 for OPEN_ORDERS=5, not their text.
  EXPECT_THAT(
      Lines(Read(dir_ / "out/sweep.csv")),
      ElementsAre("PROFIT,OPEN_ORDERS,waves_closed,profit,ledger_profit,max_drawdown,max_capital,"
                  "end_value,hold_value,violations,over_order_limits,out",
                  "0.9,5,5,4.5,4.5" + tail + "2,no," + Run("006"),
                  "0.9,3,3,2.7,2.7" + tail + "0,no," + Run("005"),
                  "0.5,5,5,2.5,2.5" + tail + "2,no," + Run("002"),
                  "0.5,3,3,1.5,1.5" + tail + "0,no," + Run("001"), "0.7,3,,,,,,,,,," + Run("003"),
                  "0.7,5,,,,,,,,,," + Run("004")));

  // Two swept keys: one line per OPEN_ORDERS value.
  const std::string svg = Read(dir_ / "out/sweep.svg");
  // Searching backwards from position 0 can match only there, so this tests that the text begins
  // with the tag.
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  size_t lines = 0;
  for (size_t at = svg.find("<polyline"); at != std::string::npos;
       at = svg.find("<polyline", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_THAT(svg, HasSubstr("OPEN_ORDERS=5"));
}

TEST_F(SweepRun, AMissingKeyStopsTheSweepBeforeAnyRun) {
  try {
    RunSweep(Options(dir_ / "out", {{"PROFITT", {"1", "2"}}}));
    ADD_FAILURE() << "a misspelt key was swept";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("PROFITT"));
  }
  // The fake run writes `args` before it does anything else, so the missing file shows that it was
  // never started.
  EXPECT_FALSE(fs::exists(dir_ / "out/runs/001/args"));
}

TEST_F(SweepRun, RunsJobsAtOnceAndNoMore) {
  // The fake runs wait for each other only if this folder exists, so it must be made before the
  // sweep starts.
  fs::create_directory(dir_ / "marks");
  // 0.7 is left out because the fake run fails on it.
  SweepOptions options = Options(dir_ / "out", {{"PROFIT", {"0.1", "0.2", "0.3", "0.5"}}});
  options.jobs = 2;
  const SweepOutcome outcome = RunSweep(options);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.max_running, 2);
  // What the runs themselves saw: two running together, never three.
  const auto counts = Lines(Read(dir_ / "marks/counts"));
  ASSERT_EQ(counts.size(), 4u);
  // Only the highest count is certain: the start marks are never removed, so later runs do not
  // wait and may find themselves alone. Comparing as text is fine because four runs give single
  // digits.
  EXPECT_EQ(*std::max_element(counts.begin(), counts.end()), "2");
}

TEST_F(SweepRun, APlanRunElsewhereMergesIntoTheSameSummary) {
  // A folder name the shell must not split or unquote.
  const fs::path plan = dir_ / "plan it's";
  std::ostringstream commands;
  // The axes are the other way round from the ranking test, so PROFIT now changes fastest: 002 is
  // OPEN_ORDERS=3 with PROFIT=0.7, and 005 is OPEN_ORDERS=5 with PROFIT=0.7.
  const int n = WriteSweepPlan(
      Options(plan, {{"OPEN_ORDERS", {"3", "5"}}, {"PROFIT", {"0.5", "0.7", "0.9"}}}), commands);
  ASSERT_EQ(n, 6);
  const auto lines = Lines(commands.str());
  ASSERT_EQ(lines.size(), 6u);
  // Inside single quotes the shell has no escape, so the apostrophe is written by closing the
  // quotes, adding an escaped one and opening them again.
  EXPECT_THAT(lines[0], HasSubstr("--out '" + dir_.string() + "/plan it'\\''s/runs/001' --quiet"));
  EXPECT_FALSE(fs::exists(plan / "runs/001/result.json"));
  for (size_t i = 0; i < lines.size(); ++i) {
    const int status = std::system(lines[i].c_str());
    EXPECT_EQ(status != 0, i == 4) << lines[i];  // only OPEN_ORDERS=5 PROFIT=0.7 fails
  }

  std::vector<std::string> dirs;
  // 002 is left out, as it ended with status 0 but wrote no result. 005 stays in to make the merge
  // fail.
  for (const char* run : {"001", "003", "004", "005", "006"})
    dirs.push_back((plan / "runs" / run).string());
  try {
    MergeRuns(dirs, (dir_ / "merged").string());
    ADD_FAILURE() << "merged a run without a result";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr((plan / "runs/005").string()));  // OPEN_ORDERS=5 PROFIT=0.7
  }

  // Index 3 is 005, the run without a result; the four that remain can be merged.
  dirs.erase(dirs.begin() + 3);
  MergeRuns(dirs, (dir_ / "merged").string());
  // HTTP_PAUSE is the same in every run, so it is no swept key.
  const auto csv = Lines(Read(dir_ / "merged/sweep.csv"));
  ASSERT_EQ(csv.size(), 5u);
  // The merge gets only folders, no axes, so it has to find the swept keys from the settings
  // stored in the results, by which values differ between runs.
  EXPECT_EQ(csv[0].substr(0, csv[0].find(",waves_closed")), "OPEN_ORDERS,PROFIT");
  EXPECT_EQ(csv[1], "5,0.9,5,4.5,4.5,1.25,100,1000,990,2," + (plan / "runs/006").string());
  EXPECT_THAT(csv[2], ::testing::StartsWith("3,0.9,3,2.7,"));
  EXPECT_THAT(csv[3], ::testing::StartsWith("5,0.5,5,2.5,"));
  EXPECT_THAT(csv[4], ::testing::StartsWith("3,0.5,3,1.5,"));
  EXPECT_TRUE(fs::exists(dir_ / "merged/sweep.svg"));
}

}  // namespace
}  // namespace backtest
