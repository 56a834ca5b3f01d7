// The bot settings file, re-read every cycle.
#pragma once

#include <string>

#include "state/bot.h"

namespace vantrel {

// "SETTINGS/" + val_1 + "_" + val_2 + "_" + strategy + ".ini"
std::string SettingsFilePath(const Bot& bot);

// Reads every key in table order into the Bot; a key missing keeps the
// current value. A fractional value that is not a number stops the read at
// that key (earlier keys updated, later ones kept) with " ! ERROR > ...
// LoadSettings"; integer keys that do not read fall back silently.
// A value the bot cannot trade on (OPEN_ORDERS below 1; FIRST_STEP,
// ORDERS_STEP, DEPOSIT_ORDER, HTTP_PAUSE or PROFIT below 0) refuses the whole
// file: an error line naming the key, every setting back to what it was
// before the read, and false.
bool LoadSettings(Bot& bot);

}  // namespace vantrel
