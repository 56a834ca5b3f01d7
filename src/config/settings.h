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
void LoadSettings(Bot& bot);

}  // namespace vantrel
