// The bot's status file (fleet/status_record.h): what it holds for a Bot,
// and its write once per cycle, while paused, and at the stop.
#pragma once

#include "fleet/status_record.h"
#include "state/bot.h"

namespace vantrel {

// What the bot is doing by its settings and state: the manual pause first
// (the loop waits in it), then a stop that is asked for (the bot ends once
// the wave is closed), then the auto-pause.
RunState CurrentRunState(const Bot& bot);

// The file's content for the bot now, in the given state. Reads the Bot only;
// the host comes from the exchange address (throws when it is not valid).
BotStatus StatusOf(const Bot& bot, RunState state);

// Writes the bot's status file atomically, unless statusReport.enabled is off.
// A failure is reported once on the console and in the log and never thrown:
// trading goes on without the file.
// Writes: statusReport.failureReported.
void WriteStatusFile(Bot& bot, RunState state);

// The end of a work-loop cycle: counted, and the file written in the state
// the bot is in. Writes: statusReport.
void StatusAfterCycle(Bot& bot);

}  // namespace vantrel
