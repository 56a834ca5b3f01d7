/*
 * These tests pin down how LoadSettings carries an ini file into the bot's variables and what it
 * does with missing, malformed or unusable values. Each one writes a file, loads it and compares
 * the bot and the console with what is expected. Two kinds of failure must be kept apart: a
 * malformed number ends the read but leaves the values already taken, while a number out of range
 * refuses the whole file. Missing keys mostly keep the bot's current value, so several tests set
 * known values before loading.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/settings.h"
#include "config_support.h"
#include "platform/paths.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::EndsWith;
using testing::ErrorLine;
using testing::FolderRig;
using testing::kSettingsPath;
using testing::TestRig;
using testing::WriteFile;

TEST(SettingsFilePath, JoinsPairAndDirection) {
  TestRig rig;
  // Only the direction is set; USDT and BTC in the expected name come from the bot the rig
  // supplies.
  rig.bot.strategy = "SHORT";
  // The system's own separator, so the path shows as the operator writes it.
  EXPECT_EQ(SettingsFilePath(rig.bot),
            std::string("SETTINGS") + kPathSeparator + "USDT_BTC_SHORT.ini");
}

// Every key of the file reaches its own variable.
TEST(LoadSettings, EveryKeyReachesItsVariable) {
  // AUTO_STOP and the switches under it are 1 because the keys depending on them are otherwise
  // skipped. The grid_ keys get other numbers than their namesakes in [SETTINGS], such as 0.3
  // against 0.25 for the first step, so a mix-up between the two sets would show.
  FolderRig rig(
      kSettingsPath,
      "[SETTINGS]\nOPEN_ORDERS=5\nOPEN_GRID=1.5\nFIRST_STEP=0.25\nORDERS_STEP=0.5\n"
      "PLUS_STEP=0.05\nRELOAD_ORDERS=1.25\nDEPOSIT_ORDER=11\nMARTINGALE=3\n"
      "MARTINGALE_POWER=1.1\nDEPOSIT_LIMIT=500\nHTTP_PAUSE=150\nSTOPLOSS=10\n"
      "PROFIT=2\nPRICE_CHECK_ON=1\n"
      "[BOT]\nON_RSI=1\nCLEAR_TOTAL_PROFIT=1\nSTOP=1\nPAUSE=1\ntestnet=1\n"
      "[SAVE]\nON_SAVE=1\nON_LOAD=1\n"
      "[AUTO_STOP]\nAUTO_STOP=1\nAUTO_SELL=1\nauto_sell_price=25000.5\nSTOP_BY_TIME=1\n"
      "STOP_PRICE=1\nSTOP_PRICE_PERCENT=1\nSTOP_VOLUME=1\nSTOP_DAY=2\nSTOP_HOUR=6\n"
      "STOP_MIN=30\nstop_price_low=20000\nstop_price_high=40000\n"
      "stop_price_percent_low=-5\nstop_price_percent_high=7.5\nSTOP_VOLUME_VAL=USDT\n"
      "stop_market_volume_val=1000000\n"
      "[AUTO_PAUSE]\nAUTO_PAUSE=1\nPAUSE_PRICE_PERCENT=1\npause_price_percent_time=15\n"
      "pause_price_percent_low=-3\npause_price_percent_high=4\n"
      "PAUSE_PRICE_PERCENT_DELTA=1\nprice_percent_cycles_count=6\nprice_percent_delta=0.75\n"
      "[TEMPLATE_GRID]\ngrid_deposit_order=12\ngrid_starting_bids=30123.45\n"
      "grid_first_step=0.3\ngrid_orders_step=0.6\ngrid_plus_step=0.07\ngrid_power=1.2\n"
      "grid_martingale=4\ngrid_precision=2\ngrid_offset=0.15\ntemplate_grid=1\n");
  LoadSettings(rig.bot);
  const Bot& b = rig.bot;
  EXPECT_EQ(ErrorLine(rig.console), "");
  EXPECT_EQ(b.OPEN_ORDERS, 5);
  EXPECT_EQ(b.OPEN_GRID, 1.5);
  EXPECT_EQ(b.FIRST_STEP, 0.25);
  EXPECT_EQ(b.ORDERS_STEP, 0.5);
  // Exact comparison works for fractions like 0.05 too, since a correctly parsed text gives the
  // same double as the literal.
  EXPECT_EQ(b.PLUS_STEP, 0.05);
  EXPECT_EQ(b.RELOAD_ORDERS, 1.25);
  EXPECT_EQ(b.DEPOSIT_ORDER, 11);
  EXPECT_EQ(b.MARTINGALE, 3);
  EXPECT_EQ(b.MARTINGALE_POWER, 1.1);
  EXPECT_EQ(b.DEPOSIT_LIMIT, 500);
  EXPECT_EQ(b.HTTP_PAUSE, 150);
  EXPECT_EQ(b.STOPLOSS, 10);
  EXPECT_EQ(b.ON_RSI, 1);
  EXPECT_EQ(b.PROFIT, 2);
  EXPECT_EQ(b.CLEAR_TOTAL_PROFIT, 1);
  EXPECT_EQ(b.STOP, 1);
  EXPECT_EQ(b.PAUSE, 1);
  EXPECT_EQ(b.ON_SAVE, 1);
  EXPECT_EQ(b.ON_LOAD, 1);
  EXPECT_TRUE(b.testnet);
  EXPECT_EQ(b.AUTO_STOP, 1);
  EXPECT_EQ(b.AUTO_SELL, 1);
  EXPECT_EQ(b.auto_sell_price, 25000.5);
  EXPECT_EQ(b.STOP_BY_TIME, 1);
  EXPECT_EQ(b.STOP_PRICE, 1);
  EXPECT_EQ(b.STOP_PRICE_PERCENT, 1);
  EXPECT_EQ(b.STOP_VOLUME, 1);
  EXPECT_EQ(b.STOP_DAY, 2);
  EXPECT_EQ(b.STOP_HOUR, 6);
  EXPECT_EQ(b.STOP_MIN, 30);
  // The three timer keys are combined into days: 2 days and 6 hours 30 minutes give 2 + 6.5 / 24,
  // about 2.2708. This number is calculated and not just parsed, so a small rounding difference is
  // allowed.
  EXPECT_DOUBLE_EQ(b.stopTimeDifference, 2 + 6.5 / 24);
  EXPECT_EQ(b.stop_price_low, 20000);
  EXPECT_EQ(b.stop_price_high, 40000);
  EXPECT_EQ(b.stop_price_percent_low, -5);
  EXPECT_EQ(b.stop_price_percent_high, 7.5);
  EXPECT_EQ(b.STOP_VOLUME_VAL, "USDT");
  EXPECT_EQ(b.stop_market_volume_val, 1000000);
  EXPECT_TRUE(b.PRICE_CHECK_ON);
  EXPECT_EQ(b.AUTO_PAUSE, 1);
  EXPECT_EQ(b.PAUSE_PRICE_PERCENT, 1);
  EXPECT_EQ(b.pause_price_percent_time, 15);
  EXPECT_EQ(b.pause_price_percent_low, -3);
  EXPECT_EQ(b.pause_price_percent_high, 4);
  EXPECT_EQ(b.PAUSE_PRICE_PERCENT_DELTA, 1);
  EXPECT_EQ(b.price_percent_cycles_count, 6);
  EXPECT_EQ(b.price_percent_delta, 0.75);
  EXPECT_EQ(b.grid_deposit_order, 12);
  EXPECT_EQ(b.grid_starting_bids, 30123.45);
  EXPECT_EQ(b.grid_first_step, 0.3);
  EXPECT_EQ(b.grid_orders_step, 0.6);
  EXPECT_EQ(b.grid_plus_step, 0.07);
  EXPECT_EQ(b.grid_power, 1.2);
  EXPECT_EQ(b.grid_martingale, 4);
  EXPECT_EQ(b.grid_precision, 2);
  EXPECT_EQ(b.grid_offset, 0.15);
  EXPECT_EQ(b.template_grid, 1);
}

// A bot whose every setting holds a value other than the files below give.
void Prime(Bot& b) {
  b.OPEN_ORDERS = 9;
  b.FIRST_STEP = 9;
  b.STOPLOSS = 9;
  b.ON_RSI = 9;
  b.PROFIT = 9;
  b.CLEAR_TOTAL_PROFIT = 9;
  b.STOP = 9;
  b.ON_LOAD = 9;
  // True on purpose: a file without the testnet key must turn it to false, which could not be seen
  // from a false start.
  b.testnet = true;
  b.AUTO_STOP = 9;
  b.STOP_BY_TIME = 9;
  b.STOP_PRICE = 9;
  b.STOP_PRICE_PERCENT = 9;
  b.STOP_VOLUME = 9;
  b.STOP_DAY = 9;
  b.STOP_HOUR = 9;
  b.STOP_MIN = 9;
  b.stopTimeDifference = 9;
  b.stop_price_low = 9;
  b.STOP_VOLUME_VAL = "OLD";
  b.AUTO_PAUSE = 9;
  b.grid_starting_bids = 9;
  b.template_grid = 9;
}

struct Case {
  const char* name;
  // With nullptr no file is written, which is the case of a missing settings file.
  const char* file;
  const char* errorEnd;  // nullptr: no error line
  // Runs after the load whether or not an error was expected, because a failed read can still have
  // changed some variables.
  std::function<void(const Bot&)> check;
};

TEST(LoadSettings, EdgeCases) {
  const Case cases[] = {
      {"PROFIT not a number stops the read at PROFIT",
       "[SETTINGS]\nOPEN_ORDERS=3\nFIRST_STEP=1.5\nSTOPLOSS=4\nPROFIT=abc\n"
       "[BOT]\nON_RSI=1\nSTOP=0\n[TEMPLATE_GRID]\ntemplate_grid=0\n",
       "[SETTINGS] PROFIT: 'abc' is not a valid floating point value LoadSettings",
       [](const Bot& b) {
         // The order of reading is the loader's own and not that of the file. ON_RSI stands in
         // [BOT], below PROFIT, but is read before it and so is taken. STOP, in the same section,
         // is read later and keeps its 9.
         EXPECT_EQ(b.OPEN_ORDERS, 3);
         EXPECT_EQ(b.FIRST_STEP, 1.5);
         EXPECT_EQ(b.STOPLOSS, 4);
         EXPECT_EQ(b.ON_RSI, 1);
         EXPECT_EQ(b.PROFIT, 9);
         // Even the fixed defaults are not applied once the read has stopped: this would be 0 and
         // testnet false if their turn had come.
         EXPECT_EQ(b.CLEAR_TOTAL_PROFIT, 9);
         EXPECT_EQ(b.STOP, 9);
         EXPECT_TRUE(b.testnet);
         EXPECT_EQ(b.template_grid, 9);
         EXPECT_TRUE(b.PRICE_CHECK_ON);
       }},
      {"an empty fractional value is an error too", "[SETTINGS]\nFIRST_STEP=\nPROFIT=2\n",
       "[SETTINGS] FIRST_STEP: '' is not a valid floating point value LoadSettings",
       [](const Bot& b) {
         // PROFIT=2 is valid but comes after FIRST_STEP in the read, so it is never reached.
         EXPECT_EQ(b.FIRST_STEP, 9);
         EXPECT_EQ(b.PROFIT, 9);
       }},
      {"OPEN_ORDERS 5x keeps its value silently", "[SETTINGS]\nOPEN_ORDERS=5x\nPROFIT=2\n", nullptr,
       [](const Bot& b) {
         // Whole numbers are treated more mildly than fractional ones. Text that does not parse is
         // passed over without a message, and the read goes on to take PROFIT.
         EXPECT_EQ(b.OPEN_ORDERS, 9);
         EXPECT_EQ(b.PROFIT, 2);
       }},
      {"keys missing from the file keep their values, except the two with fixed defaults",
       "[SETTINGS]\nOPEN_ORDERS=4\n", nullptr,
       [](const Bot& b) {
         EXPECT_EQ(b.OPEN_ORDERS, 4);
         EXPECT_EQ(b.PROFIT, 9);
         EXPECT_EQ(b.STOP, 9);
         EXPECT_EQ(b.grid_starting_bids, 9);
         // These are the two exceptions: without their keys they go to 0 and false instead of
         // keeping 9 and true.
         EXPECT_EQ(b.CLEAR_TOTAL_PROFIT, 0);
         EXPECT_FALSE(b.testnet);
         EXPECT_TRUE(b.PRICE_CHECK_ON);
       }},
      {"no AUTO_STOP section: the four stop switches go to 0, the rest is kept",
       "[SETTINGS]\nPROFIT=1\n", nullptr,
       [](const Bot& b) {
         // The main switch keeps its old value like other missing keys, but the four switches
         // under it are cleared even when the section is absent. A stop condition from an earlier
         // load therefore does not stay active.
         EXPECT_EQ(b.AUTO_STOP, 9);
         EXPECT_EQ(b.STOP_BY_TIME, 0);
         EXPECT_EQ(b.STOP_PRICE, 0);
         EXPECT_EQ(b.STOP_PRICE_PERCENT, 0);
         EXPECT_EQ(b.STOP_VOLUME, 0);
         EXPECT_EQ(b.STOP_DAY, 9);
         EXPECT_EQ(b.stop_price_low, 9);
         EXPECT_EQ(b.AUTO_PAUSE, 9);
       }},
      {"AUTO_STOP 0 skips the section's other keys",
       "[AUTO_STOP]\nAUTO_STOP=0\nSTOP_PRICE=1\nstop_price_low=5\n", nullptr,
       [](const Bot& b) {
         // The result is neither the 1 in the file nor the earlier 9: the switch is cleared, and
         // then its key is skipped.
         EXPECT_EQ(b.STOP_PRICE, 0);
         EXPECT_EQ(b.stop_price_low, 9);
       }},
      {"the price band is read only with STOP_PRICE 1",
       "[AUTO_STOP]\nAUTO_STOP=1\nSTOP_PRICE=1\nstop_price_low=5\nSTOP_VOLUME=0\n"
       "STOP_VOLUME_VAL=BTC\nSTOP_BY_TIME=0\nSTOP_HOUR=3\n",
       nullptr,
       [](const Bot& b) {
         EXPECT_EQ(b.stop_price_low, 5);
         // Each group hangs on its own switch. STOP_VOLUME=0 leaves BTC unread and STOP_BY_TIME=0
         // leaves the hour unread, although both keys are in the file.
         EXPECT_EQ(b.STOP_VOLUME_VAL, "OLD");
         EXPECT_EQ(b.STOP_HOUR, 9);
         EXPECT_EQ(b.stopTimeDifference, 9);
       }},
      {"bot timer of all zeros switches STOP_BY_TIME off",
       "[AUTO_STOP]\nAUTO_STOP=1\nSTOP_BY_TIME=1\nSTOP_DAY=0\nSTOP_HOUR=0\nSTOP_MIN=0\n", nullptr,
       [](const Bot& b) {
         // A timer of zero length would be due at once, so it is switched off, and no new time
         // difference is stored.
         EXPECT_EQ(b.STOP_BY_TIME, 0);
         EXPECT_EQ(b.stopTimeDifference, 9);
       }},
      {"STOP_HOUR 25 fails after STOP_MIN; later keys keep their values",
       "[AUTO_STOP]\nAUTO_STOP=1\nSTOP_BY_TIME=1\nSTOP_PRICE=1\nSTOP_DAY=0\nSTOP_HOUR=25\n"
       "STOP_MIN=0\nstop_price_low=5\n[AUTO_PAUSE]\nAUTO_PAUSE=1\n",
       "25:0 is not a valid time of day LoadSettings",
       [](const Bot& b) {
         // Hour and minute are stored before the time of day is checked, so the bad hour stays in
         // the bot. The price band is read after the check and keeps its 9, even though STOP_PRICE
         // is 1.
         EXPECT_EQ(b.STOP_HOUR, 25);
         EXPECT_EQ(b.STOP_MIN, 0);
         EXPECT_EQ(b.STOP_BY_TIME, 1);
         EXPECT_EQ(b.stopTimeDifference, 9);
         EXPECT_EQ(b.stop_price_low, 9);
         EXPECT_EQ(b.AUTO_PAUSE, 9);
       }},
      {"STOP_MIN 60 fails", "[AUTO_STOP]\nAUTO_STOP=1\nSTOP_BY_TIME=1\nSTOP_HOUR=1\nSTOP_MIN=60\n",
       "1:60 is not a valid time of day LoadSettings",
       [](const Bot& b) { EXPECT_EQ(b.stopTimeDifference, 9); }},
      {"STOP_HOUR 24 with 0 minutes is one more day",
       "[AUTO_STOP]\nAUTO_STOP=1\nSTOP_BY_TIME=1\nSTOP_DAY=1\nSTOP_HOUR=24\nSTOP_MIN=0\n", nullptr,
       [](const Bot& b) {
         EXPECT_EQ(b.STOP_BY_TIME, 1);
         // One day plus 24/24 of a day makes 2.0. An hour of 24 is accepted with 0 minutes and
         // refused with 1, as the next case shows.
         EXPECT_DOUBLE_EQ(b.stopTimeDifference, 2.0);
       }},
      {"STOP_HOUR 24 with minutes fails",
       "[AUTO_STOP]\nAUTO_STOP=1\nSTOP_BY_TIME=1\nSTOP_HOUR=24\nSTOP_MIN=1\n",
       "24:1 is not a valid time of day LoadSettings",
       [](const Bot& b) { EXPECT_EQ(b.stopTimeDifference, 9); }},
      {"PRICE_CHECK_ON 2 leaves the check on, testnet 2 is the real network",
       "[SETTINGS]\nPRICE_CHECK_ON=2\n[BOT]\ntestnet=2\n", nullptr,
       [](const Bot& b) {
         // Any doubt falls to different sides for the two flags: 2 counts as on for the price
         // check, as 1 does, but for testnet 2 counts as off, where 1 would be on.
         EXPECT_TRUE(b.PRICE_CHECK_ON);
         EXPECT_FALSE(b.testnet);
       }},
      {"PRICE_CHECK_ON 0 switches the check off", "[SETTINGS]\nPRICE_CHECK_ON=0\n", nullptr,
       [](const Bot& b) { EXPECT_FALSE(b.PRICE_CHECK_ON); }},
      {"no settings file at all", nullptr, nullptr,
       [](const Bot& b) {
         // A missing file is not an error, unlike one that exists but cannot be read.
         EXPECT_EQ(b.PROFIT, 9);
         EXPECT_EQ(b.OPEN_ORDERS, 9);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, bot and console, so nothing carries over from the one before.
    FolderRig rig;
    Prime(rig.bot);
    if (c.file != nullptr) WriteFile(kSettingsPath, c.file);
    LoadSettings(rig.bot);
    const std::string error = ErrorLine(rig.console);
    if (c.errorEnd == nullptr) {
      // Where no error is expected the console must be completely empty, so a mere warning would
      // fail the case too.
      EXPECT_EQ(rig.console.Text(), "");
    } else {
      EXPECT_TRUE(EndsWith(error, c.errorEnd)) << error;
    }
    c.check(rig.bot);
  }
}

// A value the bot cannot trade on refuses the whole file: the settings in
// force before the read stay, and the error line names the key.
TEST(LoadSettings, ValuesThatMakeTheBotWrongAreRefused) {
  // These are the settings in force before the bad file arrives. None of them is 4, the number the
  // changed file gives to the other keys, so a single value slipping through would be noticed.
  const char* kGood =
      "[SETTINGS]\nOPEN_ORDERS=3\nFIRST_STEP=1\nORDERS_STEP=1\nDEPOSIT_ORDER=10\n"
      "HTTP_PAUSE=100\nPROFIT=1\nSTOPLOSS=5\n[TEMPLATE_GRID]\ntemplate_grid=1\n";
  struct Refused {
    const char* key;
    const char* value;
    // The start of the message, after the " ! ERROR > " prefix; it names section, key, value and
    // limit.
    const char* error;
  } refused[] = {
      {"FIRST_STEP", "-10", "[SETTINGS] FIRST_STEP: -10 is below 0"},
      {"PROFIT", "-0.5", "[SETTINGS] PROFIT: -0.5 is below 0"},
      {"ORDERS_STEP", "-1", "[SETTINGS] ORDERS_STEP: -1 is below 0"},
      {"DEPOSIT_ORDER", "-100", "[SETTINGS] DEPOSIT_ORDER: -100 is below 0"},
      {"HTTP_PAUSE", "-1", "[SETTINGS] HTTP_PAUSE: -1 is below 0"},
      {"OPEN_ORDERS", "0", "[SETTINGS] OPEN_ORDERS: 0 is below 1"},
      {"OPEN_ORDERS", "-3", "[SETTINGS] OPEN_ORDERS: -3 is below 1"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    FolderRig rig(kSettingsPath, kGood);
    // The first load must succeed, or the comparisons below would say nothing about values being
    // kept.
    ASSERT_TRUE(LoadSettings(rig.bot));
    // The bad value among other changes: none of them is taken.
    std::string changed = "[SETTINGS]\n";
    for (const char* key : {"OPEN_ORDERS", "FIRST_STEP", "ORDERS_STEP", "DEPOSIT_ORDER",
                            "HTTP_PAUSE", "PROFIT", "STOPLOSS"}) {
      // One key gets the bad value and the other six get 4. In the PROFIT row, for example, the
      // file holds PROFIT=-0.5 and OPEN_ORDERS=4. Wrapping c.key in std::string makes this a
      // comparison of text and not of pointers.
      changed += std::string(key) + "=" + (key == std::string(c.key) ? c.value : "4") + "\n";
    }
    // template_grid turns from 1 to 0, so the refusal is also checked for a key in another
    // section.
    WriteFile(kSettingsPath, changed + "[TEMPLATE_GRID]\ntemplate_grid=0\n");
    EXPECT_FALSE(LoadSettings(rig.bot));
    const std::string error = ErrorLine(rig.console);
    EXPECT_TRUE(error.starts_with(std::string(" ! ERROR > ") + c.error)) << error;
    EXPECT_TRUE(EndsWith(error, " LoadSettings")) << error;
    const Bot& b = rig.bot;
    EXPECT_EQ(b.OPEN_ORDERS, 3);
    EXPECT_EQ(b.FIRST_STEP, 1);
    EXPECT_EQ(b.ORDERS_STEP, 1);
    EXPECT_EQ(b.DEPOSIT_ORDER, 10);
    EXPECT_EQ(b.HTTP_PAUSE, 100);
    EXPECT_EQ(b.PROFIT, 1);
    EXPECT_EQ(b.STOPLOSS, 5);
    EXPECT_EQ(b.template_grid, 1);
  }
  // Zero keeps its meaning; STOPLOSS below 0 is its documented "off".
  FolderRig rig(kSettingsPath,
                "[SETTINGS]\nOPEN_ORDERS=1\nFIRST_STEP=0\nORDERS_STEP=0\nDEPOSIT_ORDER=0\n"
                "HTTP_PAUSE=0\nPROFIT=0\nSTOPLOSS=-1\n");
  // The limits themselves are allowed: 1 for OPEN_ORDERS and 0 for the five keys that are refused
  // below 0.
  EXPECT_TRUE(LoadSettings(rig.bot));
  EXPECT_EQ(ErrorLine(rig.console), "");
  EXPECT_EQ(rig.bot.OPEN_ORDERS, 1);
  EXPECT_EQ(rig.bot.STOPLOSS, -1);
}

TEST(LoadSettings, RemovedKeyKeepsItsLastValue) {
  FolderRig rig(kSettingsPath, "[SETTINGS]\nPROFIT=2.5\nOPEN_ORDERS=7\n");
  // The first load sets PROFIT to 2.5. The second file no longer has the key, so the value kept is
  // the one last loaded and not a built-in default.
  LoadSettings(rig.bot);
  WriteFile(kSettingsPath, "[SETTINGS]\nOPEN_ORDERS=8\n");
  LoadSettings(rig.bot);
  EXPECT_EQ(rig.bot.PROFIT, 2.5);
  EXPECT_EQ(rig.bot.OPEN_ORDERS, 8);
}

TEST(LoadSettings, UnreadableFileIsReportedAndChangesNothing) {
  FolderRig rig;
  // A known value, so that a change made by the failed read would show.
  rig.bot.PROFIT = 3;
  std::filesystem::create_directories(kSettingsPath);  // a folder where the file should be
  LoadSettings(rig.bot);
  EXPECT_TRUE(EndsWith(ErrorLine(rig.console), " LoadSettings"));
  EXPECT_EQ(rig.bot.PROFIT, 3);
}

}  // namespace
}  // namespace vantrel
