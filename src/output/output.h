// Console and log output. Which operations print, log or notify is decided by
// the alerts.ini switches held in the Bot (ExtentedInfo, ExtentedErrors,
// ExtentedErrorsTG, Log); a switched-off operation does nothing.
#pragma once

#include <string>

#include "state/bot.h"

namespace vantrel {

// Console colour codes used by number across the program.
enum ColorCode : int {
  kBlack = 0,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kLightGray = 7,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

// Light blue "  >>>>> " line and a log entry, under ExtentedInfo. An empty
// text prints nothing and logs the separator line.
void LogInfo(Bot& bot, const std::string& text);
// True when LogInfo writes (ExtentedInfo is on): a line that costs something
// to build is built only then.
bool InfoLogged(const Bot& bot);

// Telegram copy under ExtentedErrorsTG (sent first, "%0A" kept), then the
// light red line and a "  >ERR> " log entry under ExtentedErrors, with every
// "%0A" turned into a line break.
void LogError(Bot& bot, const std::string& text);

// One log entry (time line, text, empty line; an empty text writes 50 minus
// signs), under Log. Never fails towards the caller: a log that cannot be
// opened or written is reported once on the console (and as an error notice
// under ExtentedErrorsTG), the entry is lost, and the next entry tries again.
void WriteLog(Bot& bot, const std::string& text);

// Creates (or empties) LOG/<name>.log under Log and remembers the name, so a
// log switched on later, or one that could not be created, gets its file at
// its first entry. A failure is reported as in WriteLog.
void CreateLog(Bot& bot, const std::string& name);

// Writes text in the given colours, then returns to white on black.
void WriteInColor(Bot& bot, int textColor, int background, const std::string& text);
void WritelnInColor(Bot& bot, int textColor, int background, const std::string& text);

// Writes a whole line in the given text colour (background untouched), then
// returns to text colour 15.
void WriteLine(Bot& bot, int textColor, const std::string& text);

// The exception report: " ! ERROR > " + message + label in colour 12, then
// colour 15; also passed to WriteLog when alsoLog is set.
void ReportException(Bot& bot, const std::string& message, const std::string& label, bool alsoLog);

// Percent-encodes every byte except A-Z a-z 0-9 and % * - . _
std::string UrlEncode(const std::string& text);

}  // namespace vantrel
