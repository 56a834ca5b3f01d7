// alerts.ini (read only) and color_scheme.ini (read and written back whole).
#pragma once

#include "state/bot.h"

namespace vantrel {

void LoadAlertSettings(Bot& bot);
void LoadColorScheme(Bot& bot);

}  // namespace vantrel
