#include "shell/run_shell.h"

#include <exception>
#include <stdexcept>

#include "config/key_file.h"
#include "config/settings.h"
#include "output/output.h"
#include "output/telegram.h"
#include "platform/instance_lock.h"
#include "platform/system_clock.h"
#include "platform/version.h"
#include "strategy/work_loops.h"

namespace vantrel {

namespace {

void PrintBanner(Bot& bot) {
  WriteLine(bot, kLightCyan, "");
  WriteLine(bot, kYellow, " Automated Trading Bot for Binance");
  WriteLine(bot, kYellow, " Vantrel grid-trading bot, by the Vantrel developers");
  WriteLine(bot, kYellow, " See README.md for the working folder and its files");
  WriteLine(bot, kLightCyan, "");
}

void ReportFailure(Bot& bot, const std::string& message) {
  WriteLine(bot, kLightRed, " ! ERROR > " + message + " BOT FAILED ");
  SendTelegram(bot, NoticeHeader(bot) + "%0A%0ABOT FAILED: " + message, bot.CheckBoxStopBotSilent);
}

}  // namespace

ShellSteps RealShellSteps() {
  ShellSteps steps;
  steps.loadKey = LoadKey;
  steps.loadSettings = LoadSettings;
  steps.acquireInstanceLock = AcquireInstanceLock;
  steps.longWorkLoop = LongWorkLoop;
  steps.shortWorkLoop = ShortWorkLoop;
  steps.version = ProgramVersion();
  return steps;
}

int RunShell(Bot& bot, const std::vector<std::string>& args, const ShellSteps& steps) {
  if (args.size() < 3 || args[0].empty() || args[1].empty() || args[2].empty()) return 0;
  try {
    PrintBanner(bot);
    bot.val_1 = args[0];
    bot.val_2 = args[1];
    bot.strategy = args[2];
    bot.timeZoneHours = TimeZoneHours(bot.clock().StandardOffsetMinutes());
    steps.loadKey(bot);
    if (!steps.loadSettings(bot)) throw std::runtime_error("Settings refused");
    bot.version = steps.version;
    bot.console().SetTitle("Vantrel : " + bot.val_1 + "-" + bot.val_2 + " : " + bot.strategy +
                           " : v. " + bot.version);
    bot.instanceMutex = steps.acquireInstanceLock(bot.val_1 + bot.val_2 + bot.strategy);
    if (bot.instanceMutex < 0) return 0;  // another bot trades this pair and direction
    if (bot.strategy == "LONG") steps.longWorkLoop(bot);
    if (bot.strategy == "SHORT") steps.shortWorkLoop(bot);
  } catch (const std::exception& e) {
    ReportFailure(bot, e.what());
  } catch (...) {
    ReportFailure(bot, "unknown failure");
  }
  bot.console().Write("\n");
  bot.console().Write("+ BOT STOP , PRESS AND KEY TO CLOSE PROGRAMM\n");
  bot.console().Flush();
  std::string line;
  bot.console().ReadLine(line);  // also ends at end of input
  return 0;
}

}  // namespace vantrel
