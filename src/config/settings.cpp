/*
 * Fills the Bot's settings from its own INI file and turns down a file whose values break a lower
 * limit. Tables tie each section and key to a Bot member, and Read parses the text by that
 * member's type. LoadSettings walks the tables in a fixed order, because switches read early
 * decide which later tables are read at all. A problem while reading is reported and keeps what
 * was read up to then; a value refused by CheckValues puts back the Snapshot taken at the start.
 */
#include "config/settings.h"

#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <variant>
#include <vector>

#include "config/ini_file.h"
#include "output/output.h"
#include "platform/paths.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

// int: whole number, a bad text reads as the default; double: must be a
// number, a bad text stops the read; string: taken as it stands.
using Member = std::variant<int Bot::*, double Bot::*, std::string Bot::*>;

// One row ties a key to the member it fills, so a plain new setting needs only a row. A new table
// must also be listed in kAllTables, or a refused file would leave its members changed.
struct Field {
  const char* section;
  const char* key;
  Member member;
};

// The keys in file order, in the groups between which LoadSettings applies
// its rules.
const Field kTrading[] = {
    {"SETTINGS", "OPEN_ORDERS", &Bot::OPEN_ORDERS},
    {"SETTINGS", "OPEN_GRID", &Bot::OPEN_GRID},
    {"SETTINGS", "FIRST_STEP", &Bot::FIRST_STEP},
    {"SETTINGS", "ORDERS_STEP", &Bot::ORDERS_STEP},
    {"SETTINGS", "PLUS_STEP", &Bot::PLUS_STEP},
    {"SETTINGS", "RELOAD_ORDERS", &Bot::RELOAD_ORDERS},
    {"SETTINGS", "DEPOSIT_ORDER", &Bot::DEPOSIT_ORDER},
    {"SETTINGS", "MARTINGALE", &Bot::MARTINGALE},
    {"SETTINGS", "MARTINGALE_POWER", &Bot::MARTINGALE_POWER},
    {"SETTINGS", "DEPOSIT_LIMIT", &Bot::DEPOSIT_LIMIT},
    {"SETTINGS", "HTTP_PAUSE", &Bot::HTTP_PAUSE},
    {"SETTINGS", "STOPLOSS", &Bot::STOPLOSS},
    {"BOT", "ON_RSI", &Bot::ON_RSI},
    {"SETTINGS", "PROFIT", &Bot::PROFIT},
};
// BOT/CLEAR_TOTAL_PROFIT comes here, with default 0.
const Field kSwitches[] = {
    {"BOT", "STOP", &Bot::STOP},
    {"BOT", "PAUSE", &Bot::PAUSE},
    {"SAVE", "ON_SAVE", &Bot::ON_SAVE},
    {"SAVE", "ON_LOAD", &Bot::ON_LOAD},
};
// BOT/testnet comes here, with default 0.
const Field kAutoStop[] = {
    {"AUTO_STOP", "AUTO_STOP", &Bot::AUTO_STOP},
    {"AUTO_STOP", "AUTO_SELL", &Bot::AUTO_SELL},
    {"AUTO_STOP", "auto_sell_price", &Bot::auto_sell_price},
};
// Read only while AUTO_STOP is 1. Each of these four switches then decides whether its own table
// below is read; a table that is passed over leaves its members at their current values.
const Field kStopRules[] = {
    {"AUTO_STOP", "STOP_BY_TIME", &Bot::STOP_BY_TIME},
    {"AUTO_STOP", "STOP_PRICE", &Bot::STOP_PRICE},
    {"AUTO_STOP", "STOP_PRICE_PERCENT", &Bot::STOP_PRICE_PERCENT},
    {"AUTO_STOP", "STOP_VOLUME", &Bot::STOP_VOLUME},
};
const Field kStopTimer[] = {
    {"AUTO_STOP", "STOP_DAY", &Bot::STOP_DAY},
    {"AUTO_STOP", "STOP_HOUR", &Bot::STOP_HOUR},
    {"AUTO_STOP", "STOP_MIN", &Bot::STOP_MIN},
};
const Field kStopPrice[] = {
    {"AUTO_STOP", "stop_price_low", &Bot::stop_price_low},
    {"AUTO_STOP", "stop_price_high", &Bot::stop_price_high},
};
const Field kStopPricePercent[] = {
    {"AUTO_STOP", "stop_price_percent_low", &Bot::stop_price_percent_low},
    {"AUTO_STOP", "stop_price_percent_high", &Bot::stop_price_percent_high},
};
const Field kStopVolume[] = {
    {"AUTO_STOP", "STOP_VOLUME_VAL", &Bot::STOP_VOLUME_VAL},
    {"AUTO_STOP", "stop_market_volume_val", &Bot::stop_market_volume_val},
};
// SETTINGS/PRICE_CHECK_ON comes here, with default 1.
const Field kPauseAndGrid[] = {
    {"AUTO_PAUSE", "AUTO_PAUSE", &Bot::AUTO_PAUSE},
    {"AUTO_PAUSE", "PAUSE_PRICE_PERCENT", &Bot::PAUSE_PRICE_PERCENT},
    {"AUTO_PAUSE", "pause_price_percent_time", &Bot::pause_price_percent_time},
    {"AUTO_PAUSE", "pause_price_percent_low", &Bot::pause_price_percent_low},
    {"AUTO_PAUSE", "pause_price_percent_high", &Bot::pause_price_percent_high},
    {"AUTO_PAUSE", "PAUSE_PRICE_PERCENT_DELTA", &Bot::PAUSE_PRICE_PERCENT_DELTA},
    {"AUTO_PAUSE", "price_percent_cycles_count", &Bot::price_percent_cycles_count},
    {"AUTO_PAUSE", "price_percent_delta", &Bot::price_percent_delta},
    {"TEMPLATE_GRID", "grid_deposit_order", &Bot::grid_deposit_order},
    {"TEMPLATE_GRID", "grid_starting_bids", &Bot::grid_starting_bids},
    {"TEMPLATE_GRID", "grid_first_step", &Bot::grid_first_step},
    {"TEMPLATE_GRID", "grid_orders_step", &Bot::grid_orders_step},
    {"TEMPLATE_GRID", "grid_plus_step", &Bot::grid_plus_step},
    {"TEMPLATE_GRID", "grid_power", &Bot::grid_power},
    {"TEMPLATE_GRID", "grid_martingale", &Bot::grid_martingale},
    {"TEMPLATE_GRID", "grid_precision", &Bot::grid_precision},
    {"TEMPLATE_GRID", "grid_offset", &Bot::grid_offset},
    {"TEMPLATE_GRID", "template_grid", &Bot::template_grid},
};

// std::visit calls the lambda with the member pointer that the row holds, so T is int, double or
// std::string and if constexpr keeps just the matching branch.
void Read(const IniFile& ini, Bot& bot, const Field& f) {
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(bot.*member)>;
        const auto text = ini.Get(f.section, f.key);
        if (!text) return;  // a missing key keeps the current value
        if constexpr (std::is_same_v<T, int>) {
          // The fallback is the value now in force, not a fixed default: with OPEN_ORDERS at 5,
          // the texts "abc" and "3000000000" (too big for an int) both leave it at 5.
          bot.*member = IntOr(*text, bot.*member);
        } else if constexpr (std::is_same_v<T, double>) {
          try {
            bot.*member = ParseDouble(*text);
          } catch (const std::invalid_argument& e) {
            // Name the key: the operator has to find the value to mend.
            throw std::invalid_argument("[" + std::string(f.section) + "] " + f.key + ": " +
                                        e.what());
          }
        } else {
          bot.*member = *text;
        }
      },
      f.member);
}

void ReadAll(const IniFile& ini, Bot& bot, std::span<const Field> fields) {
  for (const Field& f : fields) Read(ini, bot, f);
}

// STOP_DAY days plus STOP_HOUR:STOP_MIN as a time of day; 24:00 is one more day.
DateTime BotTimerSpan(int days, int hours, int minutes) {
  // The range test comes before the arithmetic, which would otherwise quietly turn 25:00 into a
  // day and an hour. The number of days is not tested here.
  const bool valid =
      (hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59) || (hours == 24 && minutes == 0);
  if (!valid) {
    throw std::invalid_argument("[AUTO_STOP] STOP_HOUR and STOP_MIN: " + std::to_string(hours) +
                                ":" + std::to_string(minutes) + " is not a valid time of day");
  }
  // The result counts in days, with the time as a fraction: 1 day and 12:00 gives 1 + 720 / 1440 =
  // 1.5, and 0 days with 24:00 gives 1. The decimal literals keep the division from being done in
  // whole numbers.
  return days + (hours * 60.0 + minutes) / (24.0 * 60.0);
}

// Every table, for the snapshot that a refused file rolls back to.
const std::span<const Field> kAllTables[] = {kTrading,          kSwitches,   kAutoStop,
                                             kStopRules,        kStopTimer,  kStopPrice,
                                             kStopPricePercent, kStopVolume, kPauseAndGrid};

// The settings in force before a read, restored when the read is refused.
class Snapshot {
 public:
  // The four members copied by name are in no table, because LoadSettings sets them by rules of
  // its own. The table members are appended to values_ in table order, without their keys, so
  // their position is what identifies them.
  explicit Snapshot(const Bot& bot)
      : clearTotalProfit_(bot.CLEAR_TOTAL_PROFIT),
        testnet_(bot.testnet),
        priceCheckOn_(bot.PRICE_CHECK_ON),
        stopTimeDifference_(bot.stopTimeDifference) {
    for (const auto& table : kAllTables) {
      for (const Field& f : table) {
        std::visit([&](auto member) { values_.emplace_back(bot.*member); }, f.member);
      }
    }
  }
  void Restore(Bot& bot) const {
    size_t i = 0;
    for (const auto& table : kAllTables) {
      for (const Field& f : table) {
        std::visit(
            [&](auto member) {
              using T = std::remove_reference_t<decltype(bot.*member)>;
              // Restore must walk the tables exactly as the constructor did: i pairs each row with
              // its saved value, and std::get throws if the type at that position is not the
              // member's.
              bot.*member = std::get<T>(values_[i++]);
            },
            f.member);
      }
    }
    bot.CLEAR_TOTAL_PROFIT = clearTotalProfit_;
    bot.testnet = testnet_;
    bot.PRICE_CHECK_ON = priceCheckOn_;
    bot.stopTimeDifference = stopTimeDifference_;
  }

 private:
  std::vector<std::variant<int, double, std::string>> values_;
  int clearTotalProfit_;
  bool testnet_;
  bool priceCheckOn_;
  DateTime stopTimeDifference_;
};

// Values in the file that make the bot plainly wrong (a first order above the
// market, a loss taken as profit, no order at all). Zero keeps the meaning it
// has; a key the file does not hold is left to the defaults.
void CheckValues(const IniFile& ini, const Bot& bot) {
  struct AtLeast {
    const char* key;
    double value;
    double least;
  };
  const AtLeast checks[] = {
      {"OPEN_ORDERS", static_cast<double>(bot.OPEN_ORDERS), 1},
      {"FIRST_STEP", bot.FIRST_STEP, 0},
      {"ORDERS_STEP", bot.ORDERS_STEP, 0},
      {"DEPOSIT_ORDER", bot.DEPOSIT_ORDER, 0},
      {"HTTP_PAUSE", static_cast<double>(bot.HTTP_PAUSE), 0},
      {"PROFIT", bot.PROFIT, 0},
  };
  for (const AtLeast& c : checks) {
    // Both conditions count: the key must be in the file and the value below its limit. PROFIT=0
    // passes and PROFIT=-0.5 is refused, while OPEN_ORDERS=0 is refused because its limit is 1.
    if (ini.Get("SETTINGS", c.key) && c.value < c.least) {
      throw std::invalid_argument("[SETTINGS] " + std::string(c.key) + ": " + PlainText(c.value) +
                                  " is below " + PlainText(c.least) +
                                  "; the settings file is refused");
    }
  }
}

}  // namespace

// The three parts joined by underscores form the name, so Bots that share all three share one
// file. The functions that save the wave state write to this same path.
std::string SettingsFilePath(const Bot& bot) {
  return InFolder("SETTINGS", bot.val_1 + "_" + bot.val_2 + "_" + bot.strategy + ".ini");
}

// Returns false only when CheckValues refuses the values. A read error alone is reported and still
// gives true if the values then in the Bot pass.
bool LoadSettings(Bot& bot) {
  const Snapshot previous(bot);
  // Kept in the Bot between calls, so that loading an unchanged file again reuses the parsed
  // entries and the read buffer.
  if (!bot.settingsFile) bot.settingsFile = std::make_shared<IniFile>();
  IniFile& ini = *bot.settingsFile;
  try {
    LogInfo(bot, "Loading Settings ...");
    // Set before the file is opened, so the price check stays on when the read stops before its
    // key is reached.
    bot.PRICE_CHECK_ON = true;
    ini.Load(SettingsFilePath(bot));

    ReadAll(ini, bot, kTrading);
    // The default is 0 and not the current value, unlike the table keys: deleting the line from
    // the file switches it off at the next load.
    bot.CLEAR_TOTAL_PROFIT = GetIntOr(ini, "BOT", "CLEAR_TOTAL_PROFIT", 0);
    ReadAll(ini, bot, kSwitches);
    bot.testnet = GetIntOr(ini, "BOT", "testnet", 0) == 1;

    ReadAll(ini, bot, kAutoStop);
    // The four switches have to be cleared by hand: their table is skipped here, so those set by
    // an earlier load would otherwise stay on.
    if (bot.AUTO_STOP != 1) {
      // The rest of AUTO_STOP is not read and keeps its values.
      bot.STOP_BY_TIME = 0;
      bot.STOP_PRICE = 0;
      bot.STOP_PRICE_PERCENT = 0;
      bot.STOP_VOLUME = 0;
    } else {
      ReadAll(ini, bot, kStopRules);
      if (bot.STOP_BY_TIME == 1) {
        ReadAll(ini, bot, kStopTimer);
        // A timer of 0 days and 0:00 counts as no timer, and the rule is switched off below
        // instead of getting a span of zero.
        if (bot.STOP_DAY > 0 || bot.STOP_HOUR > 0 || bot.STOP_MIN > 0) {
          bot.stopTimeDifference = BotTimerSpan(bot.STOP_DAY, bot.STOP_HOUR, bot.STOP_MIN);
        } else {
          bot.STOP_BY_TIME = 0;
        }
      }
      if (bot.STOP_PRICE == 1) ReadAll(ini, bot, kStopPrice);
      if (bot.STOP_PRICE_PERCENT == 1) ReadAll(ini, bot, kStopPricePercent);
      if (bot.STOP_VOLUME == 1) ReadAll(ini, bot, kStopVolume);
    }

    // Only a readable 0 switches the check off; a missing key or a bad text counts as 1.
    if (GetIntOr(ini, "SETTINGS", "PRICE_CHECK_ON", 1) == 0) bot.PRICE_CHECK_ON = false;
    ReadAll(ini, bot, kPauseAndGrid);
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " LoadSettings", false);
  }
  try {
    // Runs after a failed read too, since some values may already have been taken over. When the
    // file could not be read at all, ini holds no entries, so no limit applies.
    CheckValues(ini, bot);
  } catch (const std::invalid_argument& e) {
    // Brings back every table member and the four others, so the Bot carries on with the settings
    // it had before this call.
    previous.Restore(bot);
    ReportException(bot, e.what(), " LoadSettings", false);
    return false;
  }
  return true;
}

}  // namespace vantrel
