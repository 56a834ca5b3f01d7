/*
 * Checks the fleet view from end to end: status text is written and parsed, folders are read into
 * entries with a lock result, and entries become a table or JSON. Most cases start from one sample
 * status and change a few fields, with ages measured back from the fixed time kNow. The lock
 * result and the age of the last write together decide which state is shown, so both are varied.
 * Folder reading takes the lock probe as a function, which lets the tests script its answers and
 * record the names it was asked for. The tests of real locks and file owners are built only
 * outside Windows.
 */
#include "fleet/fleet_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/status_record.h"
#include "platform/instance_lock.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::TempDir;

constexpr int64_t kNow = 1700000000000;

// Its numbers give easy results at kNow: the wave is 192 s old (3m12s), the last write 3 s old,
// the bot's own share 600/6000 = 10% and the machine's use 3000/6000 = 50%. Changing a value here
// shifts expectations in the table and JSON tests.
BotStatus SampleStatus() {
  BotStatus s;
  s.quote = "USDT";
  s.base = "BTC";
  s.direction = "LONG";
  s.pid = 4242;
  s.host = "api.binance.com";
  s.state = RunState::kTrading;
  s.waveStartMs = kNow - 192000;
  s.openEntryOrders = 2;
  s.position = 0.101;
  s.takeProfitPrice = 99.99;
  s.lastProfit = 0.1005;
  s.totalProfit = 1.25;
  s.profitAsset = "USDT";
  s.writtenMs = kNow - 3000;
  s.cycles = 77;
  s.ownWeight = 600;
  s.machineWeight = 3000;
  s.weightLimit = 6000;
  return s;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A newline at the very end adds no empty last line, so line counts are the printed rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(StatusRecord, RoundTripKeepsEveryField) {
  const BotStatus s = SampleStatus();
  const BotStatus back = ParseStatus(StatusText(s));
  // Comparing the rewritten text covers what StatusText writes. A field left out there would be
  // missing from both sides, so several are also compared directly.
  EXPECT_EQ(StatusText(back), StatusText(s));
  EXPECT_EQ(back.state, RunState::kTrading);
  EXPECT_EQ(back.waveStartMs, s.waveStartMs);
  EXPECT_DOUBLE_EQ(back.position, 0.101);
  EXPECT_EQ(back.weightLimit, 6000);
  // The list is kept by hand: a new RunState has to be added here to be covered.
  for (RunState state : {RunState::kTrading, RunState::kPaused, RunState::kAutoPaused,
                         RunState::kStopping, RunState::kStopped}) {
    EXPECT_EQ(RunStateFromWord(RunStateWord(state)), state) << RunStateWord(state);
  }
}

TEST(StatusRecord, BrokenFilesNameTheirFault) {
  const std::string good = StatusText(SampleStatus());
  // Swaps the first match in a fresh copy of the good text, so each case has one fault. The
  // patterns depend on the exact spacing of StatusText. EXPECT_NE does not stop the lambda, so a
  // pattern that no longer matches also makes replace throw std::out_of_range.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // fault need only be a part of the error message, so the wording around it may change.
  struct Case {
    std::string text;
    const char* fault;
  } cases[] = {
      {"", "not JSON"},
      {good.substr(0, good.size() / 2), "not JSON"},
      {"[1,2]", "not a JSON object"},
      {with("\"version\": 1", "\"version\": 2"), "format version 2"},
      {with("\"state\": \"trading\"", "\"state\": \"dreaming\""), "unknown state"},
      {with("\"pid\": 4242", "\"pid\": \"4242\""), "\"pid\" is not a whole number"},
      {with("\"position\": 0.101", "\"position\": null"), "\"position\" is not a number"},
      {with("\"openEntryOrders\": 2", "\"openEntryOrders\": -2"), "out of range"},
      {with("\"direction\": \"LONG\"", "\"direction\": \"UP\""), "no pair and direction"},
      {with("\"quote\": \"USDT\"", "\"quote\": \"../../run/x\""), "no pair and direction"},
      {with("\"weightLimit\": 6000", "\"limit\": 6000"), "no \"weightLimit\""},
      {with("\"cycles\": 77", "\"cycles\": 7.5"), "\"cycles\" is not a whole number"},
  };
  for (const auto& c : cases) {
    try {
      ParseStatus(c.text);
      // Reached only if the broken text was accepted. An exception of a type other than
      // runtime_error is not caught here and fails the test as well.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos)
          << e.what() << " for: " << c.text;
    }
  }
}

// ageMs is the time since the last write, counted back from kNow.
struct ShownCase {
  RunState reported;
  LockProbe lock;
  int64_t ageMs;
  const char* shown;
};

// The rows fix an order of decisions: a reported stop is shown whatever the lock or age; otherwise
// a free lock means not running; otherwise an age above 60000 ms means stalled, and only then does
// the reported state count. Exactly 60000 ms is still in time.
TEST(ShownState, LockAndAgeDecideOverTheReportedState) {
  const ShownCase cases[] = {
      {RunState::kTrading, LockProbe::kHeld, 5000, "trading"},
      {RunState::kPaused, LockProbe::kHeld, 5000, "paused"},
      {RunState::kAutoPaused, LockProbe::kHeld, 5000, "auto-paused"},
      {RunState::kStopping, LockProbe::kHeld, 5000, "stopping"},
      {RunState::kTrading, LockProbe::kHeld, 60000, "trading"},
      {RunState::kTrading, LockProbe::kHeld, 60001, "stalled"},
      {RunState::kPaused, LockProbe::kHeld, 120000, "stalled"},
      // Crashed or killed: the lock went with the process, the file stayed.
      {RunState::kTrading, LockProbe::kFree, 5000, "not running"},
      {RunState::kPaused, LockProbe::kFree, 500000, "not running"},
      {RunState::kStopped, LockProbe::kFree, 500000, "stopped"},
      // Stopped and waiting at its closing prompt: not stalled.
      {RunState::kStopped, LockProbe::kHeld, 500000, "stopped"},
      // Another user's lock file: the file's age is all there is.
      {RunState::kTrading, LockProbe::kUnknown, 5000, "trading"},
      {RunState::kTrading, LockProbe::kUnknown, 90000, "stalled"},
  };
  for (const auto& c : cases) {
    BotStatus s = SampleStatus();
    s.state = c.reported;
    s.writtenMs = kNow - c.ageMs;
    const FleetEntry e{".", "STATUS/x.json", s, "", c.lock};
    EXPECT_EQ(ShownState(e, kNow), c.shown)
        << RunStateWord(c.reported) << " lock " << static_cast<int>(c.lock) << " age " << c.ageMs;
  }
}

// At most two units are shown, the smaller one padded to two digits, and the rest is cut: 59999 ms
// gives 59s, 725000 ms is 12 * 60 + 5 s and gives 12m05s. A negative span, from a write time ahead
// of the clock, shows as 0s.
TEST(AgeText, ShortestFormThatShowsTheSpan) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5000, "0s"},       {0, "0s"},           {59999, "59s"},
      {60000, "1m00s"},    {725000, "12m05s"},  {3600000, "1h00m"},
      {11100000, "3h05m"}, {86400000, "1d00h"}, {187200000, "2d04h"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(AgeText(ms), text) << ms;
}

TEST(ReadFleet, EveryFileAndFolderGetsAnEntryAndFaultsStayLocal) {
  TempDir dir;
  BotStatus longBot = SampleStatus();
  BotStatus shortBot = SampleStatus();
  shortBot.direction = "SHORT";
  testing::WriteFile("a/STATUS/USDT_BTC_LONG.json", StatusText(longBot));
  testing::WriteFile("a/STATUS/USDT_BTC_SHORT.json", StatusText(shortBot));
  // Cut off before its closing brace, so it gets an entry with an error while its neighbours are
  // still read.
  testing::WriteFile("a/STATUS/USDT_ETH_LONG.json", "{\"version\": 1");
  // An unfinished temporary file must yield no entry at all, not even an error; the count of six
  // below depends on it.
  testing::WriteFile("a/STATUS/USDT_BTC_LONG.json.tmp", "half written");
  // One byte over the limit. Blanks alone would fail as "not JSON", so the error text shows that
  // size is checked first.
  testing::WriteFile("b/STATUS/USDT_XRP_LONG.json", std::string(kMaxStatusFileBytes + 1, ' '));
  std::filesystem::create_directories("c");
  std::vector<std::string> probed;
  // The probe gets quote, base and direction joined without separators. Holding just the long
  // bot's lock shows that each result lands on its own entry.
  const auto entries = ReadFleet({"a", "missing", "b", "c"}, [&](const std::string& name) {
    probed.push_back(name);
    return name == "USDTBTCLONG" ? LockProbe::kHeld : LockProbe::kFree;
  });

  // Three files in a, one line for the missing folder, one file in b and one line for the empty c.
  // Folders keep the order given, and files within a come in name order.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(std::filesystem::path(entries[0].file).generic_string(), "a/STATUS/USDT_BTC_LONG.json");
  EXPECT_EQ(entries[0].lock, LockProbe::kHeld);
  EXPECT_EQ(entries[1].status->direction, "SHORT");
  EXPECT_EQ(entries[1].lock, LockProbe::kFree);
  EXPECT_FALSE(entries[2].status);
  EXPECT_EQ(entries[2].error, "not JSON");
  EXPECT_EQ(entries[3].folder, "missing");
  EXPECT_EQ(entries[3].error, "no such folder");
  EXPECT_EQ(entries[4].error, "too large for a status file");
  EXPECT_EQ(entries[5].folder, "c");
  EXPECT_EQ(entries[5].error, "no status files");
  // Files that could not be parsed are not probed, since their lock name comes from the parsed
  // fields.
  EXPECT_EQ(probed, (std::vector<std::string>{"USDTBTCLONG", "USDTBTCSHORT"}));
  EXPECT_TRUE(AnyRead(entries));
  // Entries that hold only errors do not count as read.
  EXPECT_FALSE(AnyRead({entries[2], entries[3]}));
}

TEST(FleetTable, OneLinePerBotThenTheMachineBudget) {
  // Its 5900 would give 98% in the budget line, so it shows up at once if the 20 s old file is
  // preferred to the 3 s old one.
  BotStatus stale = SampleStatus();  // an older file of the same host
  stale.base = "ETH";
  stale.writtenMs = kNow - 20000;
  stale.machineWeight = 5900;
  stale.waveStartMs = 0;
  stale.takeProfitPrice = 0;
  stale.position = 0;
  // Its write time beats the others, but its free lock rules it out as a source for the budget;
  // otherwise the line would read 1/6000.
  BotStatus dead = SampleStatus();  // the freshest, but not running
  dead.base = "XRP";
  dead.writtenMs = kNow;
  dead.machineWeight = 1;
  const std::vector<FleetEntry> entries = {
      {"a", "a/STATUS/USDT_BTC_LONG.json", SampleStatus(), "", LockProbe::kHeld},
      {"a", "a/STATUS/USDT_ETH_LONG.json", stale, "", LockProbe::kHeld},
      {"b", "b/STATUS/USDT_XRP_LONG.json", dead, "", LockProbe::kFree},
      {"c", "c/STATUS/USDT_DOGE_LONG.json", std::nullopt, "not JSON", LockProbe::kUnknown},
  };
  const auto lines = Lines(FleetTable(entries, kNow));
  // A header, three bots, one error line and the budget line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"PAIR", "DIR", "STATE", "WAVE", "ENTRIES",
                                                       "POSITION", "TP", "PRICE", "LAST", "PROFIT",
                                                       "TOTAL", "PROFIT", "CYCLE", "SHARE"}));
  EXPECT_EQ(Words(lines[1]),
            (std::vector<std::string>{"USDT-BTC", "LONG", "trading", "3m12s", "2", "0.101", "99.99",
                                      "0.1005", "USDT", "1.25", "USDT", "3s", "10%"}));
  // A zero wave start or take-profit price means there is none and prints a dash, while a zero
  // position is a real amount and prints 0.
  EXPECT_EQ(Words(lines[2]),
            (std::vector<std::string>{"USDT-ETH", "LONG", "trading", "-", "2", "0", "-", "0.1005",
                                      "USDT", "1.25", "USDT", "20s", "10%"}));
  // This state takes two words, so the words after it stand one place further right than in the
  // other rows.
  EXPECT_EQ(Words(lines[3])[2] + " " + Words(lines[3])[3], "not running");
  EXPECT_EQ(lines[4], "c/STATUS/USDT_DOGE_LONG.json: not JSON");
  // The freshest file of a bot that may still run speaks for the machine.
  EXPECT_EQ(lines[5], "Machine budget in use: api.binance.com 3000/6000 weight a minute (50%)");
}

// A limit of 0 means not known yet: the share becomes a dash instead of a division by zero, and
// the budget line gives no figures.
TEST(FleetTable, BudgetNotKnownBeforeAnyBotHasSeenTheLimit) {
  BotStatus s = SampleStatus();
  s.weightLimit = 0;
  const auto lines = Lines(FleetTable({{"a", "f", s, "", LockProbe::kHeld}}, kNow));
  EXPECT_EQ(Words(lines[1]).back(), "-");
  EXPECT_EQ(lines.back(), "Machine budget in use: not known");
}

TEST(FleetJson, SameFactsForScripts) {
  BotStatus flat = SampleStatus();
  flat.waveStartMs = 0;
  const std::vector<FleetEntry> entries = {
      {"a", "a/STATUS/USDT_BTC_LONG.json", flat, "", LockProbe::kFree},
      {"b", "b/STATUS/USDT_BTC_SHORT.json", SampleStatus(), "", LockProbe::kHeld},
      {"missing", "", std::nullopt, "no such folder", LockProbe::kUnknown},
  };
  const auto doc = nlohmann::json::parse(FleetJson(entries, kNow));
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 3u);
  // Scripts get both the derived state and the one the bot last wrote, so a crash while trading
  // can be told apart.
  EXPECT_EQ(doc[0]["state"], "not running");
  EXPECT_EQ(doc[0]["reportedState"], "trading");
  // No wave gives null, not 0, which would read as a wave that has just begun.
  EXPECT_TRUE(doc[0]["waveAgeSeconds"].is_null());
  EXPECT_EQ(doc[1]["state"], "trading");
  EXPECT_EQ(doc[1]["pair"], "USDT-BTC");
  EXPECT_EQ(doc[1]["waveAgeSeconds"], 192);
  EXPECT_EQ(doc[1]["secondsSinceWrite"], 3);
  EXPECT_EQ(doc[1]["openEntryOrders"], 2);
  EXPECT_DOUBLE_EQ(doc[1]["position"].get<double>(), 0.101);
  EXPECT_DOUBLE_EQ(doc[1]["totalProfit"].get<double>(), 1.25);
  EXPECT_EQ(doc[1]["ownWeight"], 600);
  EXPECT_EQ(doc[1]["machineWeight"], 3000);
  EXPECT_EQ(doc[1]["machineWeightLimit"], 6000);
  EXPECT_EQ(doc[2]["folder"], "missing");
  EXPECT_EQ(doc[2]["error"], "no such folder");
}

// Lock files and flock; the Windows mutex has its own test.
#ifndef _WIN32
TEST(ProbeInstanceLock, SeesAHeldLockWithoutKeepingIt) {
  TempDir dir;
  testing::PrivateFolderIn env(dir.path());
  EXPECT_EQ(ProbeInstanceLock("USDTBTCLONG"), LockProbe::kFree);  // no file yet
  const int fd = AcquireInstanceLock("USDTBTCLONG");
  // Stops here if the lock was not obtained, so that close is not called on an invalid descriptor.
  ASSERT_GE(fd, 0);
  // flock ties a lock to the open file, not to the process, so a second open within this same
  // process still finds it held.
  EXPECT_EQ(ProbeInstanceLock("USDTBTCLONG"), LockProbe::kHeld);
  // Closing the descriptor releases the lock; no unlock call is needed.
  close(fd);
  EXPECT_EQ(ProbeInstanceLock("USDTBTCLONG"), LockProbe::kFree);
  const int again = AcquireInstanceLock("USDTBTCLONG");  // the probe left nothing behind
  EXPECT_GE(again, 0);
  close(again);
}

// A bot of another user keeps its lock in that user's private folder, which
// the view cannot see: its state goes by the file's age, never "not running"
// for a lock the view only failed to find.
TEST(ReadFleet, AnotherUsersBotIsNotProbed) {
  // Only root may hand a file to another user, so the test is skipped elsewhere rather than
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  testing::WriteFile("a/STATUS/USDT_BTC_LONG.json", StatusText(SampleStatus()));
  ASSERT_EQ(chown("a/STATUS/USDT_BTC_LONG.json", 65534, 65534), 0);
  std::vector<std::string> probed;
  // Would answer "free" and so turn the bot into "not running" if it were asked; the empty list
  // below proves it was not.
  const auto entries = ReadFleet({"a"}, [&](const std::string& name) {
    probed.push_back(name);
    return LockProbe::kFree;
  });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].status);
  EXPECT_EQ(entries[0].lock, LockProbe::kUnknown);
  EXPECT_TRUE(probed.empty());
  // With the lock unknown, only age counts: 1000 ms is well under the limit, so the reported state
  // is shown.
  EXPECT_EQ(ShownState(entries[0], entries[0].status->writtenMs + 1000), "trading");
}
#endif

}  // namespace
}  // namespace vantrel
