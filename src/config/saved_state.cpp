#include "config/saved_state.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "config/ini_file.h"
#include "config/settings.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

constexpr const char* kSave = "SAVE";

struct SavedNumber {
  const char* key;
  double WaveState::*member;
};

// The numbers of the wave, in file order.
const SavedNumber kWave[] = {
    {"totalinorder", &WaveState::totalinorder},
    {"price_reload", &WaveState::price_reload},
    {"price", &WaveState::price},
    {"amount", &WaveState::amount},
    {"next_amount", &WaveState::next_amount},
    {"tempPlus", &WaveState::tempPlus},
    {"stoplimit", &WaveState::stoplimit},
};
const SavedNumber kProfit[] = {
    {"last_profit", &WaveState::last_profit},
    {"total_profit", &WaveState::total_profit},
};
// Not in files written before it: a missing key leaves the value as it is.
constexpr const char* kProfitWave = "last_profit_wave";

// Below this a startTime is missing or cleared (a date before 1909).
constexpr DateTime kEarliestStartTime = 40000;

// A decimal point always; a decimal comma is still read, because older
// files were written in the machine's own number format.
double ReadNumber(const IniFile& ini, const char* key, double fallback) {
  const auto text = ini.Get(kSave, key);
  if (!text || text->empty()) return fallback;
  std::string value = *text;
  if (value.find('.') == std::string::npos) {
    const auto comma = value.find(',');
    if (comma != std::string::npos && value.find(',', comma + 1) == std::string::npos) {
      value[comma] = '.';
    }
  }
  try {
    return ParseDouble(value);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("[SAVE] " + std::string(key) + ": '" + *text +
                                "' is not a valid floating point value");
  }
}

// Announces, then changes the settings file in one atomic write; a failure is
// reported with the tag and leaves the file as it was.
struct Writer {
  const char* announcement;
  const char* tag;
  bool alsoLogInfo = false;  // the failure line also goes to LogInfo
};

// After this many edits met in a row the last write goes through all the same.
constexpr int kRewriteAttempts = 5;

void Rewrite(Bot& bot, const Writer& w, const std::function<void(IniFile&)>& edit) {
  try {
    LogInfo(bot, w.announcement);
    const std::string path = SettingsFilePath(bot);
    // The operator edits this file while the bot runs: an edit that lands
    // between our read and our rename would be undone, so start again.
    for (int attempt = 1;; ++attempt) {
      IniFile ini;
      ini.Load(path);
      edit(ini);
      if (ini.SaveAtomic(path, -1, attempt < kRewriteAttempts)) break;
    }
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), w.tag, false);
    if (w.alsoLogInfo) {
      try {
        LogInfo(bot, " ! ERROR > " + std::string(e.what()) + w.tag);
      } catch (const std::exception&) {
        // The console line above already told the operator.
      }
    }
  }
}

}  // namespace

void SaveInfo(Bot& bot) {
  Rewrite(bot, {"Saving Trade Info ...", " SaveInfo"}, [&](IniFile& ini) {
    ini.Set(kSave, "TimeFirstOrder", std::to_string(bot.TimeFirstOrder));
    for (const auto& n : kWave) ini.Set(kSave, n.key, PlainText(bot.*n.member));
  });
}

void SaveProfit(Bot& bot) {
  Rewrite(bot, {"Saving profit ...", " Save Profit"}, [&](IniFile& ini) {
    for (const auto& n : kProfit) ini.Set(kSave, n.key, PlainText(bot.*n.member));
    // In the same write as the profit: a restarted bot never finds a booked
    // wave unbooked, nor books it twice.
    ini.Set(kSave, kProfitWave, std::to_string(bot.TimeFirstOrder));
  });
}

void SaveWaveStart(Bot& bot) {
  Rewrite(bot, {"Saving profit ...", " Save Wave Start", true}, [&](IniFile& ini) {
    ini.Set("TEMPLATE_GRID", "grid_starting_bids", PlainText(bot.grid_starting_bids));
  });
}

void ClearProfit(Bot& bot) {
  Rewrite(bot, {"Profit cleared ...", " Profit cleared"},
          [](IniFile& ini) { ini.Set("BOT", "CLEAR_TOTAL_PROFIT", "0"); });
}

void SaveStartTime(Bot& bot) {
  Rewrite(bot, {"Saving start time ...", " Save Start Time"},
          [&](IniFile& ini) { ini.Set(kSave, "startTime", PlainText(bot.startTime)); });
}

void SaveStopState(Bot& bot) {
  Rewrite(bot, {"Saving stop state ...", " Saving stop state "},
          [](IniFile& ini) { ini.Set("BOT", "STOP", "1"); });
}

void ClearInfo(Bot& bot) {
  // stop_on is the operator's; it stays.
  Rewrite(bot, {"Clearing saved info ...", " ClearInfo"}, [](IniFile& ini) {
    ini.Set(kSave, "TimeFirstOrder", "0");
    ini.Set(kSave, "lastSellPrice", "0");
    for (const auto& n : kWave) ini.Set(kSave, n.key, "0");
    ini.Set(kSave, "clientOrderId", "");
    for (const auto& n : kProfit) ini.Set(kSave, n.key, "0");
    ini.Set(kSave, kProfitWave, "0");
    ini.Set(kSave, "startTime", "0");
  });
}

void LoadInfo(Bot& bot) {
  try {
    LogInfo(bot, "Loading Previous Trading Info ...");
    const std::string path = SettingsFilePath(bot);
    IniFile ini;
    ini.Load(path);
    // Read into a copy so that a failure leaves the Bot as it was.
    WaveState wave = bot;
    wave.stop_on = GetIntOr(ini, kSave, "stop_on", wave.stop_on);
    wave.TimeFirstOrder =
        ParseIntOr(ini.Get(kSave, "TimeFirstOrder").value_or(""), wave.TimeFirstOrder);
    wave.lastSellPrice = ReadNumber(ini, "lastSellPrice", wave.lastSellPrice);
    for (const auto& n : kWave) wave.*n.member = ReadNumber(ini, n.key, wave.*n.member);
    for (const auto& n : kProfit) wave.*n.member = ReadNumber(ini, n.key, wave.*n.member);
    wave.last_profit_wave =
        ParseIntOr(ini.Get(kSave, kProfitWave).value_or(""), wave.last_profit_wave);
    wave.startTime = ReadNumber(ini, "startTime", 0);
    if (wave.startTime < kEarliestStartTime) {
      wave.startTime = NowLocal(bot.clock());
      ini.Set(kSave, "startTime", PlainText(wave.startTime));
      ini.SaveAtomic(path);
    }
    static_cast<WaveState&>(bot) = wave;
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " LoadInfo", false);
  }
}

}  // namespace vantrel
