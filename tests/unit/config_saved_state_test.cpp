/*
 * These tests check that the bot's trading state survives a trip through the [SAVE] section of the
 * settings file, and that the other functions writing to that file behave alike. FillWave gives a
 * bot known values, a writer puts them on disk, and the result is read back either as raw text
 * with Saved or into a bot with LoadInfo. The kWriters table runs each writer through one
 * successful and one failing write. A TempDir or FolderRig has to come first, as kSettingsPath is
 * used on the real disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <locale>
#include <string>

#include "config/ini_file.h"
#include "config/saved_state.h"
#include "config/settings.h"
#include "config_support.h"
#include "state/numbers.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::EndsWith;
using testing::ErrorLine;
using testing::FolderRig;
using testing::kSettingsPath;
using testing::ReadFile;
using testing::TempDir;
using testing::TestRig;
using testing::WriteFile;

// Parses the file afresh, so it shows what is on disk and not what the bot holds. "<missing>"
// tells an absent key from one that is present but empty, as clientOrderId is after ClearInfo.
std::string Saved(const std::string& section, const std::string& key) {
  IniFile ini;
  ini.Load(kSettingsPath);
  return ini.Get(section, key).value_or("<missing>");
}

// The values are picked to strain the number format: a time beyond 32 bits, 15 significant digits,
// a negative profit, and amounts such as 1e-7 that many formatters print with an exponent.
// last_profit_wave is left out, because saving writes TimeFirstOrder under that key.
void FillWave(Bot& b) {
  b.TimeFirstOrder = 1700000000123;
  b.totalinorder = 1234.56789012345;
  b.price_reload = 0.00001234;
  b.price = 30123.45;
  b.amount = 0.000123;
  b.next_amount = 1e-7;
  b.tempPlus = 0.35;
  b.stoplimit = 500;
  b.last_profit = -1.25;
  b.total_profit = 12.5;
  b.startTime = 45678.5;
}

// Writes and reads numbers as a machine with a decimal comma would format them.
class CommaLocale {
 public:
  // std::locale::global returns the locale it replaces, which is kept for the destructor. The new
  // locale owns the facet, so nothing deletes it here. A locale built this way has no name, so the
  // C library cannot be relied on to follow it and is switched separately below.
  CommaLocale() : cpp_(std::locale::global(std::locale(std::locale::classic(), new Comma))) {
    // A null argument only asks for the current name. The answer is copied into c_ because the
    // next setlocale call may overwrite the buffer it points to.
    const char* c = std::setlocale(LC_ALL, nullptr);
    c_ = c ? c : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // used when the machine has it
  }
  // The C locale goes back last: restoring a named C++ locale also calls setlocale, which would
  // undo an earlier restore.
  ~CommaLocale() {
    std::locale::global(cpp_);
    std::setlocale(LC_ALL, c_.c_str());
  }

 private:
  // Only the decimal point changes. Grouping stays as in the classic locale, so no thousands
  // separators appear.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  std::locale cpp_;
  std::string c_;
};

TEST(SavedState, EverySaveKeyRoundTripsWithADecimalPoint) {
  TempDir dir;
  // FillWave sets neither of these two keys, so the values checked after loading can only come
  // from this text having survived the three saves.
  WriteFile(kSettingsPath, "[SAVE]\nstop_on=1\nlastSellPrice=31000.5\n");
  {
    TestRig rig;
    FillWave(rig.bot);
    // Made last in the block, it covers the three saves and is undone at the closing brace, so
    // LoadInfo below runs under the former locale.
    CommaLocale comma;
    SaveInfo(rig.bot);
    SaveProfit(rig.bot);
    SaveStartTime(rig.bot);
    EXPECT_EQ(rig.console.Text(), "");
  }
  // Formatting that followed the locale would give "30123,45" here.
  EXPECT_EQ(Saved("SAVE", "price"), "30123.45");
  EXPECT_EQ(Saved("SAVE", "last_profit"), "-1.25");
  EXPECT_EQ(Saved("SAVE", "TimeFirstOrder"), "1700000000123");
  EXPECT_EQ(Saved("SAVE", "last_profit_wave"), "1700000000123");  // the wave booked

  TestRig rig;
  LoadInfo(rig.bot);
  EXPECT_EQ(rig.console.Text(), "");
  // A second filled bot supplies the expected values, so they are not typed twice.
  TestRig expected;
  FillWave(expected.bot);
  const Bot& b = rig.bot;
  EXPECT_EQ(b.stop_on, 1);
  EXPECT_EQ(b.lastSellPrice, 31000.5);
  EXPECT_EQ(b.TimeFirstOrder, expected.bot.TimeFirstOrder);
  // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, which leaves room for
  // the rounding of a number written as text.
  EXPECT_DOUBLE_EQ(b.totalinorder, expected.bot.totalinorder);
  EXPECT_DOUBLE_EQ(b.price_reload, expected.bot.price_reload);
  EXPECT_DOUBLE_EQ(b.price, expected.bot.price);
  EXPECT_DOUBLE_EQ(b.amount, expected.bot.amount);
  EXPECT_DOUBLE_EQ(b.next_amount, expected.bot.next_amount);
  EXPECT_DOUBLE_EQ(b.tempPlus, expected.bot.tempPlus);
  EXPECT_DOUBLE_EQ(b.stoplimit, expected.bot.stoplimit);
  EXPECT_DOUBLE_EQ(b.last_profit, expected.bot.last_profit);
  EXPECT_DOUBLE_EQ(b.total_profit, expected.bot.total_profit);
  EXPECT_DOUBLE_EQ(b.startTime, expected.bot.startTime);
  EXPECT_EQ(b.last_profit_wave, expected.bot.TimeFirstOrder);
}

TEST(SavedState, OlderFileWithDecimalCommaReadsTheSame) {
  FolderRig rig(kSettingsPath, "[SAVE]\nprice=0,5\ntotal_profit=12,25\nstartTime=45678,5\n");
  LoadInfo(rig.bot);
  // 0.5, 12.25 and 45678.5 are exact in binary, so plain equality is enough.
  EXPECT_EQ(rig.bot.price, 0.5);
  EXPECT_EQ(rig.bot.total_profit, 12.25);
  EXPECT_EQ(rig.bot.startTime, 45678.5);
}

// Files written before the booked wave was kept have no last_profit_wave.
TEST(SavedState, FileWithoutTheBookedWaveLoadsAndKeepsItsValue) {
  FolderRig rig(kSettingsPath,
                "[SAVE]\nTimeFirstOrder=1700000000123\nlast_profit=2.5\ntotal_profit=7\n");
  // The value is set to 5 so that a reset to 0 on the missing key would show.
  rig.bot.last_profit_wave = 5;
  LoadInfo(rig.bot);
  EXPECT_EQ(rig.console.Text(), "");
  EXPECT_EQ(rig.bot.TimeFirstOrder, 1700000000123);
  EXPECT_EQ(rig.bot.total_profit, 7);
  EXPECT_EQ(rig.bot.last_profit_wave, 5);
}

// ClearInfo works on the file: numbers become 0, clientOrderId becomes empty and stop_on is left
// alone. The profits in the bot's memory stay as they were.
TEST(SavedState, ClearInfoZeroesTheWaveButNotStopOnNorTheBot) {
  FolderRig rig(kSettingsPath, "[SAVE]\nstop_on=1\nclientOrderId=abc\nlastSellPrice=5\n");
  FillWave(rig.bot);
  // Saving first puts nonzero values in the file, so the zeros found later are ClearInfo's doing.
  SaveInfo(rig.bot);
  SaveProfit(rig.bot);
  ClearInfo(rig.bot);
  EXPECT_EQ(Saved("SAVE", "stop_on"), "1");
  EXPECT_EQ(Saved("SAVE", "clientOrderId"), "");
  for (const char* key : {"TimeFirstOrder", "lastSellPrice", "totalinorder", "price_reload",
                          "price", "amount", "next_amount", "tempPlus", "stoplimit", "last_profit",
                          "total_profit", "last_profit_wave", "startTime"}) {
    EXPECT_EQ(Saved("SAVE", key), "0") << key;
  }
  EXPECT_EQ(rig.bot.last_profit, -1.25);  // still printed by the stop path
  EXPECT_EQ(rig.bot.total_profit, 12.5);
}

TEST(SavedState, EmptySaveSectionKeepsValuesAndStampsStartTime) {
  FolderRig rig(kSettingsPath, "[SAVE]\nON_LOAD=1\n");
  rig.clock.SetOffsets(120, 60);
  FillWave(rig.bot);
  // Cleared so that the stamp cannot be mistaken for the start time FillWave gave.
  rig.bot.startTime = 0;
  LoadInfo(rig.bot);
  EXPECT_EQ(rig.bot.price, 30123.45);
  EXPECT_EQ(rig.bot.total_profit, 12.5);
  // The start time counts days. Five digits before the point leave ten after it, and the tolerance
  // of 1e-9 day below is about 0.09 ms.
  EXPECT_DOUBLE_EQ(rig.bot.startTime, NowLocal(rig.clock));
  // 15 significant digits: well under a millisecond.
  EXPECT_NEAR(ParseDouble(Saved("SAVE", "startTime")), NowLocal(rig.clock), 1e-9);

  // A real start time is kept and not written again.
  WriteFile(kSettingsPath, "[SAVE]\nstartTime=45678.25\n");
  rig.clock.Advance(86400000);
  LoadInfo(rig.bot);
  EXPECT_EQ(rig.bot.startTime, 45678.25);
  // Comparing the whole text shows that a load which finds a start time does not rewrite the file.
  EXPECT_EQ(ReadFile(kSettingsPath), "[SAVE]\nstartTime=45678.25\n");
}

// TimeFirstOrder and totalinorder are valid and precede the bad price in the file, yet the bot
// keeps its own values for both: LoadInfo takes all or nothing. LoadSettings differs, keeping what
// it read before a malformed number.
TEST(SavedState, BadSavedNumberLoadsNothing) {
  FolderRig rig(kSettingsPath,
                "[SAVE]\nTimeFirstOrder=5\ntotalinorder=7\nprice=abc\nstartTime=45678\n");
  FillWave(rig.bot);
  LoadInfo(rig.bot);
  const std::string error = ErrorLine(rig.console);
  EXPECT_TRUE(EndsWith(error, "[SAVE] price: 'abc' is not a valid floating point value LoadInfo"))
      << error;
  EXPECT_EQ(rig.bot.TimeFirstOrder, 1700000000123);
  EXPECT_EQ(rig.bot.totalinorder, 1234.56789012345);
}

struct Writer {
  const char* announcement;
  // The error line must end with this text, so its spaces count, including the one after " Saving
  // stop state ".
  const char* tag;
  std::function<void(Bot&)> run;
  const char* section;  // one key it writes, with the value it writes
  const char* key;
  const char* value;
};

// Most expected values come from FillWave; 29876.5 is set by the test itself. Each value differs
// from what kOperatorFile holds for that key, such as STOP going from 0 to 1, so a writer that did
// nothing would fail.
const Writer kWriters[] = {
    {"Saving Trade Info ...", " SaveInfo", SaveInfo, "SAVE", "price", "30123.45"},
    {"Saving profit ...", " Save Profit", SaveProfit, "SAVE", "total_profit", "12.5"},
    {"Saving profit ...", " Save Wave Start", SaveWaveStart, "TEMPLATE_GRID", "grid_starting_bids",
     "29876.5"},
    {"Profit cleared ...", " Profit cleared", ClearProfit, "BOT", "CLEAR_TOTAL_PROFIT", "0"},
    {"Saving start time ...", " Save Start Time", SaveStartTime, "SAVE", "startTime", "45678.5"},
    {"Saving stop state ...", " Saving stop state ", SaveStopState, "BOT", "STOP", "1"},
    {"Clearing saved info ...", " ClearInfo", ClearInfo, "SAVE", "price", "0"},
};

// Comments, a foreign key inside a known section and a whole foreign section surround the keys
// being written. The comment at the very end would be lost if adding keys to [SAVE] cut off the
// tail.
const char* const kOperatorFile =
    "; USDT/BTC grid, tuned 2026-11\n"
    "[SETTINGS]\n"
    "; keep it small\n"
    "PROFIT=2\n"
    "MY_NOTE=do not touch\n"
    "[BOT]\n"
    "STOP=0\n"
    "CLEAR_TOTAL_PROFIT=1\n"
    "[MY_SECTION]\n"
    "owner=desk 3\n"
    "[SAVE]\n"
    "stop_on=1\n"
    "price=1\n"
    "; end of my file\n";

TEST(SavedState, WritersAnnounceWriteTheirKeyAndKeepTheOperatorsFile) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.tag);
    // Mode 0640 is neither the common 0644 nor the 0600 of the key file, so finding it afterwards
    // shows that the replacement file took over the old mode.
    FolderRig rig(kSettingsPath, kOperatorFile);
    ::chmod(kSettingsPath, 0640);
    FillWave(rig.bot);
    // FillWave does not set this one, and the SaveWaveStart row expects it.
    rig.bot.grid_starting_bids = 29876.5;
    rig.bot.ExtentedInfo = 1;
    w.run(rig.bot);
    // The whole console is compared, so a writer may print its announcement and nothing else.
    EXPECT_EQ(rig.console.Text(), std::string("  >>>>> ") + w.announcement + "\n");
    EXPECT_EQ(Saved(w.section, w.key), w.value);
    const std::string text = ReadFile(kSettingsPath);
    for (const char* kept :
         {"; USDT/BTC grid, tuned 2026-11", "; keep it small", "PROFIT=2", "MY_NOTE=do not touch",
          "[MY_SECTION]", "owner=desk 3", "stop_on=1", "; end of my file"}) {
      EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    }
    struct stat st {};
    ASSERT_EQ(::stat(kSettingsPath, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(std::string(kSettingsPath) + ".tmp"));
  }
}

TEST(SavedState, FailedWriteLeavesFileAndBotAsTheyWere) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.tag);
    FolderRig rig(kSettingsPath, kOperatorFile);
    // The temporary file cannot be made: a folder with content is in its place.
    std::filesystem::create_directories(std::string(kSettingsPath) + ".tmp/blocked");
    FillWave(rig.bot);
    rig.bot.ExtentedInfo = 1;
    w.run(rig.bot);
    EXPECT_TRUE(EndsWith(ErrorLine(rig.console), w.tag));
    EXPECT_EQ(ReadFile(kSettingsPath), kOperatorFile);
    EXPECT_EQ(rig.bot.price, 30123.45);
    // In the SaveWaveStart row alone, the error also appears behind the announcement prefix. "
    // >>>>> " followed by " ! ERROR > " gives the two spaces in the middle of the searched text.
    const bool logsError = std::string(w.tag) == " Save Wave Start";
    EXPECT_EQ(rig.console.Text().find("  >>>>>  ! ERROR > ") != std::string::npos, logsError);
  }
}

TEST(SavedState, LoadInfoWhoseStartTimeCannotBeWrittenLoadsNothing) {
  // There is no startTime here, so LoadInfo tries to write one, although the bot already holds
  // 45678.5. When that write fails, the price of 5 it has read is not taken either.
  FolderRig rig(kSettingsPath, "[SAVE]\nprice=5\n");
  std::filesystem::create_directories(std::string(kSettingsPath) + ".tmp/blocked");
  FillWave(rig.bot);
  LoadInfo(rig.bot);
  EXPECT_TRUE(EndsWith(ErrorLine(rig.console), " LoadInfo"));
  EXPECT_EQ(rig.bot.price, 30123.45);
  EXPECT_EQ(rig.bot.startTime, 45678.5);
  EXPECT_EQ(ReadFile(kSettingsPath), "[SAVE]\nprice=5\n");
}

TEST(SavedState, WaveStartPriceIsReadBackBySettings) {
  FolderRig rig;
  // Only the folder is made; SaveWaveStart has to create the settings file in it.
  std::filesystem::create_directory("SETTINGS");
  rig.bot.grid_starting_bids = 0.000012345;
  SaveWaveStart(rig.bot);
  // Zeroed so that the value checked below must have come from the file.
  rig.bot.grid_starting_bids = 0;
  LoadSettings(rig.bot);
  EXPECT_EQ(rig.bot.grid_starting_bids, 0.000012345);
  EXPECT_EQ(rig.console.Text(), "");
}

}  // namespace
}  // namespace vantrel
