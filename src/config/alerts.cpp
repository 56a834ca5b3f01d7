/*
 * Fills the bot's alert switches and console colours from two ini files, driven by tables that tie
 * a section and key to the member they set. LoadAlertSettings just reads, and a missing number
 * keeps its current value. LoadColorScheme uses a fixed fallback from its table instead and then
 * writes the complete scheme back to disk. The alert file object stays with the bot, while the
 * colour file object lives for one call. Both loaders catch standard exceptions and report them,
 * so the caller gets no failure signal.
 */
#include "config/alerts.h"

#include <exception>
#include <memory>
#include <string>

#include "config/ini_file.h"
#include "output/output.h"

namespace vantrel {

namespace {

constexpr const char* kAlertsFile = "alerts.ini";
constexpr const char* kColorFile = "color_scheme.ini";

// Holds a pointer to a member rather than an address, so one constant table serves whichever
// AlertSwitches object it is applied to. Text and whole-number settings need separate row types
// because their member pointers differ in type.
struct AlertText {
  const char* section;
  const char* key;
  std::string AlertSwitches::*member;
};

struct AlertInt {
  const char* section;
  const char* key;
  int AlertSwitches::*member;
};

const AlertText kAlertTexts[] = {
    {"TELEGRAM_API", "KEY_TELEGRAM", &AlertSwitches::KEY_TELEGRAM},
    {"TELEGRAM_API", "CHAT_TELEGRAM", &AlertSwitches::CHAT_TELEGRAM},
};

// A switch is loaded from the file just when it has a row here; the order of the rows does not
// matter. The key is written out as text apart from the member, so a member can be renamed while
// the key stays as existing files have it.
const AlertInt kAlertInts[] = {
    {"SETTINGS", "CheckBoxNoDepo", &AlertSwitches::CheckBoxNoDepo},
    {"SETTINGS", "CheckBoxStopBot", &AlertSwitches::CheckBoxStopBot},
    {"SETTINGS", "CheckBoxStatistics", &AlertSwitches::CheckBoxStatistics},
    {"SETTINGS", "CheckBoxSendErrors", &AlertSwitches::CheckBoxSendErrors},
    {"SETTINGS", "ExtentedErrors", &AlertSwitches::ExtentedErrors},
    {"SETTINGS", "ExtentedErrorsTG", &AlertSwitches::ExtentedErrorsTG},
    {"SETTINGS", "ExtentedInfo", &AlertSwitches::ExtentedInfo},
    {"SETTINGS", "Log", &AlertSwitches::Log},
    {"SETTINGS", "alertTime", &AlertSwitches::alertTime},
    {"SETTINGS", "alertTimeStart", &AlertSwitches::alertTimeStart},
    {"SETTINGS", "alertTimeStop", &AlertSwitches::alertTimeStop},
    {"SETTINGS", "alertTimeZone", &AlertSwitches::alertTimeZone},
    {"SETTINGS", "CheckBoxAutoPause", &AlertSwitches::CheckBoxAutoPause},
    {"SETTINGS", "CheckBoxSendErrorsSilent", &AlertSwitches::CheckBoxSendErrorsSilent},
    {"SETTINGS", "CheckBoxLowDepositSilent", &AlertSwitches::CheckBoxLowDepositSilent},
    {"SETTINGS", "CheckBoxStopBotSilent", &AlertSwitches::CheckBoxStopBotSilent},
    {"SETTINGS", "CheckBoxSendStatisticsSilent", &AlertSwitches::CheckBoxSendStatisticsSilent},
    {"SETTINGS", "CheckBoxAutoPauseSilent", &AlertSwitches::CheckBoxAutoPauseSilent},
    {"CONSOLE_VIEW", "CheckBoxShowBotWorkingTime", &AlertSwitches::CheckBoxShowBotWorkingTime},
    {"CONSOLE_VIEW", "CheckBoxShowBotSystemTime", &AlertSwitches::CheckBoxShowBotSystemTime},
    {"STATISTICS", "CheckBoxShowBotWorkingTimeTG", &AlertSwitches::CheckBoxShowBotWorkingTimeTG},
    {"STATISTICS", "CheckBoxShowCurrentPriceTG", &AlertSwitches::CheckBoxShowCurrentPriceTG},
    {"STATISTICS", "CheckBoxShowOrderPriceTG", &AlertSwitches::CheckBoxShowOrderPriceTG},
    {"STATISTICS", "CheckBoxShowBalance", &AlertSwitches::CheckBoxShowBalance},
    {"STATISTICS", "CheckBoxOpenOrders", &AlertSwitches::CheckBoxOpenOrders},
    {"STATISTICS", "CheckBoxDepositLimit", &AlertSwitches::CheckBoxDepositLimit},
    {"STATISTICS", "CheckBoxTotalInOrders", &AlertSwitches::CheckBoxTotalInOrders},
};

struct ColorKey {
  const char* section;
  const char* key;
  int ColorScheme::*member;
  int fallback;  // fixed, not the current value
};

// Turns the member's name into the ini key, so COLOR("TIME", bot_time_text, 7) becomes {"TIME",
// "bot_time_text", &ColorScheme::bot_time_text, 7}. Renaming a ColorScheme member therefore also
// renames its key, and a value saved under the old name is no longer found.
#define COLOR(section, key, fallback) \
  { section, #key, &ColorScheme::key, fallback }

// The colour fallbacks are codes from kColorNames below: market_price_background at 2 is Green,
// limit_warning at 12 is LightRed. LoadColorScheme goes through these rows twice, to read and to
// write back, so a new row also adds a key to the file on disk.
const ColorKey kColorKeys[] = {
    COLOR("TIME", bot_time_text, 7),
    COLOR("TIME", bot_time_value, 7),
    COLOR("TIME", bot_time_background, 0),
    COLOR("TIME", system_time_text, 7),
    COLOR("TIME", system_time_value, 7),
    COLOR("TIME", system_time_background, 0),
    COLOR("PRICE", estimated_profit_text, 7),
    COLOR("PRICE", estimated_profit_value, 10),
    COLOR("PRICE", estimated_profit_background, 0),
    COLOR("PRICE", market_price_text, 7),
    COLOR("PRICE", market_price_value, 0),
    COLOR("PRICE", market_price_background, 2),
    COLOR("PRICE", reload_price_text, 7),
    COLOR("PRICE", reload_price_value, 0),
    COLOR("PRICE", reload_price_background, 14),
    COLOR("STOP", exit_price_text, 7),
    COLOR("STOP", exit_price_value, 15),
    COLOR("STOP", exit_price_background, 4),
    COLOR("STOP", stop_price_low_text, 7),
    COLOR("STOP", stop_price_low_value, 15),
    COLOR("STOP", stop_price_low_background, 4),
    COLOR("STOP", stop_price_high_text, 7),
    COLOR("STOP", stop_price_high_value, 15),
    COLOR("STOP", stop_price_high_background, 4),
    COLOR("STOP", price_change_text, 7),
    COLOR("STOP", price_change_low_value, 15),
    COLOR("STOP", price_change_low_background, 3),
    COLOR("STOP", price_change_curr_value, 15),
    COLOR("STOP", price_change_curr_background, 0),
    COLOR("STOP", price_change_high_value, 15),
    COLOR("STOP", price_change_high_background, 3),
    COLOR("STOP", stop_volume_text, 7),
    COLOR("STOP", stop_volume_curr_value, 15),
    COLOR("STOP", stop_volume_curr_background, 13),
    COLOR("STOP", stop_volume_min_value, 15),
    COLOR("STOP", stop_volume_min_background, 9),
    COLOR("BALANCE", balance_text, 7),
    COLOR("BALANCE", balance_val_1_value, 7),
    COLOR("BALANCE", balance_val_1_background, 0),
    COLOR("BALANCE", balance_val_2_value, 7),
    COLOR("BALANCE", balance_val_2_background, 0),
    COLOR("PROFIT", profit_text, 10),
    COLOR("PROFIT", profit_value, 10),
    COLOR("PROFIT", profit_background, 0),
    COLOR("ORDER", order_text, 7),
    COLOR("ORDER", order_value, 7),
    COLOR("ORDER", order_background, 0),
    COLOR("LIMIT", limit_text, 3),
    COLOR("LIMIT", limit_value, 3),
    COLOR("LIMIT", limit_background, 0),
    COLOR("LIMIT", limit_warning, 12),
    COLOR("LIMIT", limit_warning_background, 0),
    COLOR("LIMIT", totalinorder_text, 3),
    COLOR("LIMIT", totalinorder_value, 3),
    COLOR("LIMIT", totalinorder_background, 0),
    COLOR("LIMIT", totalinorder_warning, 12),
    COLOR("LIMIT", totalinorder_warning_background, 0),
    COLOR("CHECK_ORDER", check_order_show_ID, 1),
    COLOR("CHECK_ORDER", check_order_text, 14),
    COLOR("CHECK_ORDER", check_order_background, 0),
    COLOR("BORDER_AND_SPACES", show_border, 1),
    COLOR("BORDER_AND_SPACES", spaces, 1),
};

#undef COLOR

// Stops the build when a row is added or dropped without changing this number. It checks the count
// alone, so a row repeated in place of another goes unnoticed.
static_assert(std::size(kColorKeys) == 62);

// The position in the list is the colour code, so the order must not change, and the length has to
// match the loop bound of 16 in LoadColorScheme.
const char* const kColorNames[16] = {"Black",    "Blue",         "Green",      "Cyan",
                                     "Red",      "Magenta",      "Brown",      "LightGray",
                                     "DarkGrey", "LightBlue",    "LightGreen", "LightCyan",
                                     "LightRed", "LightMagenta", "Yellow",     "White"};

}  // namespace

void LoadAlertSettings(Bot& bot) {
  try {
    LogInfo(bot, "Loading Alert Settings ...");
    // Created on the first call and kept, so a reload works on the same object and other holders
    // of the pointer go on using it.
    if (!bot.alertsFile) bot.alertsFile = std::make_shared<IniFile>();
    IniFile& ini = *bot.alertsFile;
    // Loaded before the first switch is touched, so an exception here leaves the alert settings as
    // they were.
    ini.Load(kAlertsFile);
    AlertSwitches& alerts = bot;
    for (const auto& k : kAlertTexts) {
      // Member access binds tighter than .*, so this assigns to alerts.*(k.member). A key that is
      // not in the file leaves the text unchanged.
      if (auto text = ini.Get(k.section, k.key)) alerts.*k.member = std::move(*text);
    }
    for (const auto& k : kAlertInts) {
      // The current value is passed as the fallback, so removing a key from the file and reloading
      // does not reset the switch.
      alerts.*k.member = GetIntOr(ini, k.section, k.key, alerts.*k.member);
    }
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " LoadAlertSettings", false);
  }
}

void LoadColorScheme(Bot& bot) {
  try {
    LogInfo(bot, "Loading Color Scheme ...");
    IniFile ini;
    // If this throws, the handler is reached before SaveAtomic, so the file on disk is not
    // replaced by fallback values and the bot's colours stay as they were.
    ini.Load(kColorFile);
    for (const auto& k : kColorKeys) {
      // Unlike the alert switches, a missing key here resets the colour: without limit_warning in
      // the file it becomes 12, whatever the bot held before.
      bot.colors.*k.member = GetIntOr(ini, k.section, k.key, k.fallback);
    }
    // Written back whole, so a missing or partial file becomes a complete one.
    for (const auto& k : kColorKeys) {
      ini.Set(k.section, k.key, std::to_string(bot.colors.*k.member));
    }
    // Writes a legend of names and codes, such as Yellow as 14, for whoever edits the file; the
    // loading loop above does not read it.
    for (int code = 0; code < 16; ++code) {
      ini.Set("COLORS_INFORMAION", kColorNames[code], std::to_string(code));
    }
    ini.SaveAtomic(kColorFile);
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " LoadColorScheme", false);
  }
}

}  // namespace vantrel
