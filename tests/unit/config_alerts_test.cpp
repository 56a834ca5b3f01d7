/*
 * Loads the alert and colour settings from INI files in a temporary folder and compares the bot's
 * fields, the files and the console output with what is expected. Alert settings are only read,
 * and a missing or unusable value leaves the field as it was. The colour scheme is read and then
 * written back, so its file ends up with every known key while the operator's own lines stay.
 * FolderRig supplies the folder, the bot and the console, and the relative file names in the tests
 * refer to that folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/alerts.h"
#include "config_support.h"
#include "output/output.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::EndsWith;
using testing::ErrorLine;
using testing::FolderRig;
using testing::ReadFile;
using testing::WriteFile;

// Flattens the switches into one list so that a single comparison covers them all. The order
// follows the keys in EveryKeyReachesItsVariable, where position n holds the value n; a new switch
// has to be added in both places, and to the count of 27 zeros below.
std::vector<int> Switches(const AlertSwitches& a) {
  return {a.CheckBoxNoDepo,
          a.CheckBoxStopBot,
          a.CheckBoxStatistics,
          a.CheckBoxSendErrors,
          a.ExtentedErrors,
          a.ExtentedErrorsTG,
          a.ExtentedInfo,
          a.Log,
          a.alertTime,
          a.alertTimeStart,
          a.alertTimeStop,
          a.alertTimeZone,
          a.CheckBoxAutoPause,
          a.CheckBoxSendErrorsSilent,
          a.CheckBoxLowDepositSilent,
          a.CheckBoxStopBotSilent,
          a.CheckBoxSendStatisticsSilent,
          a.CheckBoxAutoPauseSilent,
          a.CheckBoxShowBotWorkingTime,
          a.CheckBoxShowBotSystemTime,
          a.CheckBoxShowBotWorkingTimeTG,
          a.CheckBoxShowCurrentPriceTG,
          a.CheckBoxShowOrderPriceTG,
          a.CheckBoxShowBalance,
          a.CheckBoxOpenOrders,
          a.CheckBoxDepositLimit,
          a.CheckBoxTotalInOrders};
}

// Each switch gets its own number, so two keys wired to each other's field would show up, which a
// file full of ones would hide. The values also show that whole numbers are stored as they are,
// not cut down to 0 or 1, and alertTimeZone checks that a minus sign is accepted.
TEST(LoadAlertSettings, EveryKeyReachesItsVariable) {
  FolderRig rig(
      "alerts.ini",
      "[TELEGRAM_API]\nKEY_TELEGRAM=123:abc\nCHAT_TELEGRAM=-100200\n"
      "[SETTINGS]\nCheckBoxNoDepo=1\nCheckBoxStopBot=2\nCheckBoxStatistics=3\n"
      "CheckBoxSendErrors=4\nExtentedErrors=5\nExtentedErrorsTG=6\nExtentedInfo=7\nLog=8\n"
      "alertTime=9\nalertTimeStart=10\nalertTimeStop=11\nalertTimeZone=-12\n"
      "CheckBoxAutoPause=13\nCheckBoxSendErrorsSilent=14\nCheckBoxLowDepositSilent=15\n"
      "CheckBoxStopBotSilent=16\nCheckBoxSendStatisticsSilent=17\n"
      "CheckBoxAutoPauseSilent=18\n"
      "[CONSOLE_VIEW]\nCheckBoxShowBotWorkingTime=19\nCheckBoxShowBotSystemTime=20\n"
      "[STATISTICS]\nCheckBoxShowBotWorkingTimeTG=21\nCheckBoxShowCurrentPriceTG=22\n"
      "CheckBoxShowOrderPriceTG=23\nCheckBoxShowBalance=24\nCheckBoxOpenOrders=25\n"
      "CheckBoxDepositLimit=26\nCheckBoxTotalInOrders=27\n");
  LoadAlertSettings(rig.bot);
  EXPECT_EQ(rig.bot.KEY_TELEGRAM, "123:abc");
  EXPECT_EQ(rig.bot.CHAT_TELEGRAM, "-100200");
  EXPECT_EQ(Switches(rig.bot),
            (std::vector<int>{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, -12, 13, 14,
                              15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,  27}));
}

TEST(LoadAlertSettings, BadOrMissingValuesKeepTheCurrentOnes) {
  FolderRig rig;
  LoadAlertSettings(rig.bot);  // no file: everything stays off
  EXPECT_EQ(Switches(rig.bot), std::vector<int>(27, 0));
  EXPECT_EQ(rig.console.Text(), "");

  // Values other than the initial ones are needed here: with zeros, a field that was kept would
  // look the same as one reset to its default.
  rig.bot.ExtentedInfo = 1;
  rig.bot.Log = 1;
  rig.bot.KEY_TELEGRAM = "kept";
  WriteFile("alerts.ini",
            "[SETTINGS]\nExtentedInfo=yes\nExtentedErrors=2\n"
            "[CONSOLE_VIEW]\nCheckBoxShowBotWorkingTime=2\n");
  LoadAlertSettings(rig.bot);
  EXPECT_EQ(rig.bot.ExtentedInfo, 1);  // "yes" is not a whole number
  EXPECT_EQ(rig.bot.Log, 1);           // removed from the file
  // This key follows the unusable one in the same section, so one bad value must not stop the rest
  // from loading.
  EXPECT_EQ(rig.bot.ExtentedErrors, 2);
  EXPECT_EQ(rig.bot.CheckBoxShowBotWorkingTime, 2);
  EXPECT_EQ(rig.bot.KEY_TELEGRAM, "kept");
}

// color_scheme.ini as section -> ordered (key, value) pairs, sections in order.
using Sections =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// A small separate reader, so that the saved file is not checked with the same code that wrote it.
// It keeps sections and keys in file order, which the tests rely on, and skips blank lines, ";"
// comments and keys that come before the first section.
Sections Parse(const std::string& text) {
  Sections out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then lands one past the size
    // and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // Drops the two brackets, so the header has to end at "]": "[TIME]" has 6 characters and
      // gives the 4 from index 1.
      out.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!out.empty()) {
      const auto eq = line.find('=');
      out.back().second.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
  }
  return out;
}

// An existing but empty file must be filled just like a missing one, and neither case counts as an
// error, so the console stays silent.
TEST(LoadColorScheme, FreshFileGetsEveryKeyAndTheLegend) {
  for (const bool emptyFileFirst : {false, true}) {
    SCOPED_TRACE(emptyFileFirst ? "empty file" : "no file");
    FolderRig rig;
    if (emptyFileFirst) WriteFile("color_scheme.ini", "");
    LoadColorScheme(rig.bot);
    EXPECT_EQ(rig.console.Text(), "");

    const Sections file = Parse(ReadFile("color_scheme.ini"));
    std::vector<std::string> names;
    size_t colourKeys = 0;
    for (const auto& [name, keys] : file) {
      names.push_back(name);
      // The legend explains the colour numbers and holds no settings, so its 16 entries stay out
      // of the count of 62. A new colour key changes that count.
      if (name != "COLORS_INFORMAION") colourKeys += keys.size();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"TIME", "PRICE", "STOP", "BALANCE", "PROFIT",
                                               "ORDER", "LIMIT", "CHECK_ORDER", "BORDER_AND_SPACES",
                                               "COLORS_INFORMAION"}));
    EXPECT_EQ(colourKeys, 62u);
    // Stops here if a section is missing, because the index 8 and back() below would otherwise
    // read the wrong entry or run past the end.
    ASSERT_EQ(file.size(), 10u);
    const auto& legend = file.back().second;
    ASSERT_EQ(legend.size(), 16u);
    EXPECT_EQ(legend.front(), (std::pair<std::string, std::string>{"Black", "0"}));
    // Each legend entry sits at the index equal to its number, 0 to 15; checking both ends and the
    // middle catches a shifted list.
    EXPECT_EQ(legend[8], (std::pair<std::string, std::string>{"DarkGrey", "8"}));
    EXPECT_EQ(legend.back(), (std::pair<std::string, std::string>{"White", "15"}));
    EXPECT_EQ(file[0].second.front(), (std::pair<std::string, std::string>{"bot_time_text", "7"}));
    EXPECT_EQ(file[8].second.back(), (std::pair<std::string, std::string>{"spaces", "1"}));

    // The defaults must reach the bot in the same call that writes them, not only after the next
    // load.
    const ColorScheme& c = rig.bot.colors;
    EXPECT_EQ(c.market_price_value, 0);
    EXPECT_EQ(c.market_price_background, 2);
    EXPECT_EQ(c.reload_price_background, 14);
    EXPECT_EQ(c.stop_volume_curr_background, 13);
    EXPECT_EQ(c.profit_text, 10);
    EXPECT_EQ(c.limit_warning, 12);
    EXPECT_EQ(c.check_order_show_ID, 1);
    EXPECT_EQ(c.check_order_text, 14);
    EXPECT_EQ(c.show_border, 1);
  }
}

// Colours are given as numbers, so "White" is not understood: market_price_value falls back to 0,
// the default in the fresh file, and that 0 replaces the word in the file. The valid 11, the
// comment and the unknown section [MINE] all survive the rewrite.
TEST(LoadColorScheme, OperatorValuesKeptNamesReadAsDefault) {
  FolderRig rig("color_scheme.ini",
                "; my colours\n[PRICE]\nmarket_price_value=White\nmarket_price_text=11\n"
                "[MINE]\nnote=1\n");
  LoadColorScheme(rig.bot);
  EXPECT_EQ(rig.bot.colors.market_price_value, 0);
  EXPECT_EQ(rig.bot.colors.market_price_text, 11);
  const std::string text = ReadFile("color_scheme.ini");
  EXPECT_NE(text.find("market_price_value=0\n"), std::string::npos);
  EXPECT_NE(text.find("market_price_text=11\n"), std::string::npos);
  EXPECT_NE(text.find("; my colours"), std::string::npos);
  const Sections file = Parse(text);
  ASSERT_GE(file.size(), 3u);
  EXPECT_EQ(file[0].first, "PRICE");  // sections keep their order of first appearance
  EXPECT_EQ(file[1].first, "MINE");
  // Sections that were absent are added behind the existing ones, so TIME, first in a fresh file,
  // comes third here.
  EXPECT_EQ(file[2].first, "TIME");
}

TEST(LoadColorScheme, WriteFailureIsPrintedNotLogged) {
  FolderRig rig("color_scheme.ini", "[PRICE]\nmarket_price_text=11\n");
  // A directory under the temporary file's name makes the save fail, and the entry inside it keeps
  // a plain remove from clearing the way.
  std::filesystem::create_directory("color_scheme.ini.tmp");
  std::filesystem::create_directory("color_scheme.ini.tmp/blocked");
  rig.bot.Log = 1;
  // The log has to be open and switched on, or finding no ERROR in it would prove nothing.
  CreateLog(rig.bot, "colours");
  LoadColorScheme(rig.bot);
  EXPECT_TRUE(EndsWith(ErrorLine(rig.console), " LoadColorScheme"));
  EXPECT_EQ(rig.bot.colors.market_price_text, 11);  // what was read stays in force
  // The failed save must leave the operator's file byte for byte as it was, without the added
  // keys.
  EXPECT_EQ(ReadFile("color_scheme.ini"), "[PRICE]\nmarket_price_text=11\n");
  EXPECT_EQ(ReadFile("LOG/colours.log").find("ERROR"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
