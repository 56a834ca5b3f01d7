/*
 * Sends the program's messages to the console, the log file and Telegram as the switches in the
 * Bot allow. LogInfo and LogError are the switched entry points; both print through WriteLine and
 * record through WriteLog. WriteLog opens the file anew for each entry and, while there is none,
 * has CreateLog make it from the remembered name. Log failures end in LogUnwritable, which shares
 * logFailureReported with WriteLog so that one outage gives one report.
 */
#include "output/output.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "output/printable.h"
#include "output/telegram.h"
#include "platform/paths.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

// from must not be empty, as an empty match would be found again without end. Skipping past the
// inserted text keeps a replacement that contains from from being replaced again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

void WriteColoured(Bot& bot, int textColor, int background, const std::string& text, bool newline,
                   const char* label) {
  Console& console = bot.console();
  try {
    console.SetTextColor(textColor);
    console.SetBackground(background);
    console.Write(PrintableText(text));
    console.Flush();
    console.SetTextColor(kWhite);
    console.SetBackground(kBlack);
    // The line break follows the colour reset, so it is written in white on black.
    if (newline) console.Write("\n");
  } catch (const std::exception& e) {
    // This runs inside a failed console write, so the report is kept out of the log and its text
    // goes through WriteLine instead of back here.
    ReportException(bot, e.what(), label, false);
  }
}

void ErrorNotice(Bot& bot, const std::string& text) {
  // %23 and %0A are written already encoded (a # and a line break); UrlEncode leaves the percent
  // sign alone, so they arrive intact.
  SendTelegram(
      bot, "Bot %23" + bot.val_1 + "-" + bot.val_2 + " " + bot.strategy + "%0A%0A  >>>>> " + text,
      bot.CheckBoxSendErrorsSilent);
}

// The log is a record, not a reason to stop trading: a file that cannot be
// written is reported once (and sent where error notices are on), and each
// later entry tries again.
void LogUnwritable(Bot& bot, const std::string& message) {
  if (bot.logFailureReported) return;
  bot.logFailureReported = true;
  const std::string line = " ! ERROR > " + message + " Write log";
  if (bot.ExtentedErrorsTG == 1) ErrorNotice(bot, line);
  // Printed directly, because LogError would lead back into WriteLog, whose failure is being
  // reported.
  WriteLine(bot, kLightRed, line);
}

}  // namespace

bool InfoLogged(const Bot& bot) {
  return bot.ExtentedInfo == 1;
}

void LogInfo(Bot& bot, const std::string& text) {
  if (!InfoLogged(bot)) return;
  if (!text.empty()) WriteLine(bot, kLightBlue, "  >>>>> " + text);
  WriteLog(bot, text);
}

void LogError(Bot& bot, const std::string& text) {
  if (bot.ExtentedErrorsTG == 1) ErrorNotice(bot, text);
  if (bot.ExtentedErrors == 1) {
    // The log keeps its CRLF lines; the console takes the terminal's line break.
    WriteLine(bot, kLightRed, "  >>>>> " + ReplaceAll(text, "%0A", "\n"));
    WriteLog(bot, "  >ERR> " + ReplaceAll(text, "%0A", "\r\n"));
  }
}

void WriteLog(Bot& bot, const std::string& text) {
  if (bot.Log != 1) return;
  if (bot.LogFileName.empty()) {
    // No name means CreateLog has not been called yet, and the entry is dropped. If the name is
    // known but creation fails, CreateLog has already reported it.
    if (bot.pendingLogName.empty()) return;
    CreateLog(bot, bot.pendingLogName);
    if (bot.LogFileName.empty()) return;
  }
  const DateTimeParts now = DecodeDateTime(NowLocal(bot.clock()));
  // Binary mode keeps the "\r\n" written below as it is on platforms that translate line ends.
  std::ofstream out(bot.LogFileName, std::ios::binary | std::ios::app);
  if (!out) {
    LogUnwritable(bot, "Cannot open file \"" + bot.LogFileName + "\"");
    return;
  }
  if (text.empty()) {
    out << std::string(50, '-') << "\r\n";
  } else {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d:%03d", now.hour, now.minute, now.second,
                  now.millisecond);
    out << stamp << "\r\n" << PrintableText(text) << "\r\n\r\n";
  }
  out.close();  // a full disk shows only when the buffer goes out
  if (!out) {
    LogUnwritable(bot, "Cannot write file \"" + bot.LogFileName + "\"");
    return;
  }
  // A successful entry arms the report again, so a later outage is announced too.
  bot.logFailureReported = false;
}

void CreateLog(Bot& bot, const std::string& name) {
  bot.pendingLogName = name;
  if (bot.Log != 1) return;
  std::error_code ignored;  // a folder that cannot be made is reported as its file
  std::filesystem::create_directories("LOG", ignored);
  const std::string path = InFolder("LOG", name + ".log");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    LogUnwritable(bot, "Cannot create file \"" + path + "\"");
    return;
  }
  // Set only after the file has opened. A failed first creation leaves it empty, which is
  // WriteLog's cue to try again.
  bot.LogFileName = path;
}

void WriteInColor(Bot& bot, int textColor, int background, const std::string& text) {
  WriteColoured(bot, textColor, background, text, false, " write in color");
}

void WritelnInColor(Bot& bot, int textColor, int background, const std::string& text) {
  WriteColoured(bot, textColor, background, text, true, " writeln in color");
}

void WriteLine(Bot& bot, int textColor, const std::string& text) {
  Console& console = bot.console();
  console.SetTextColor(textColor);
  console.Write(PrintableText(text));
  console.Write("\n");
  console.SetTextColor(kWhite);
}

// Prints whatever the ExtentedErrors switches say; only the log copy depends on a switch, the Log
// test in WriteLog.
void ReportException(Bot& bot, const std::string& message, const std::string& label, bool alsoLog) {
  const std::string line = " ! ERROR > " + message + label;
  WriteLine(bot, kLightRed, line);
  if (alsoLog) WriteLog(bot, line);
}

std::string UrlEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes are taken unsigned so that c >> 4 stays within 0 to 15 for UTF-8 bytes too: C3 A9
  // becomes "%C3%A9". As a signed char it could index before kHex.
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '%' || c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace vantrel
