/*
 * Takes a bot from its command line to the stop prompt. RunShell fills in the pair and direction,
 * then calls the ShellSteps in order: key, settings, instance lock, request budget, work loop.
 * RealShellSteps supplies the functions of the real program, MakeSharedBudget among them. An
 * exception from any of these steps ends in ReportFailure, and the prompt still follows.
 */
#include "shell/run_shell.h"

#include <cstdlib>
#include <exception>
#include <random>
#include <stdexcept>

#include "config/key_file.h"
#include "config/settings.h"
#include "exchange/time_sync.h"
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

// Writes to the console before sending to Telegram, so the failure is on screen whatever becomes
// of the message. %0A is a URL-encoded line break.
void ReportFailure(Bot& bot, const std::string& message) {
  WriteLine(bot, kLightRed, " ! ERROR > " + message + " BOT FAILED ");
  SendTelegram(bot, NoticeHeader(bot) + "%0A%0ABOT FAILED: " + message, bot.CheckBoxStopBotSilent);
}

// Unique among the bots of a machine: the pair and direction say whose it
// is, the random part tells a restarted bot from its killed predecessor.
std::string BudgetId(const Bot& bot) {
  std::random_device random;
  static const char* kHex = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 8; ++i) tag += kHex[random() % 16];
  std::string id = bot.val_2 + bot.val_1 + "-" + bot.strategy + "-" + tag;
  // Characters outside this set become an underscore, so "BTC/X" would give "BTC_X". A usual id
  // looks like "BTCUSDT-LONG-3fa90c1e".
  for (char& c : id) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (!keep) c = '_';
  }
  return id;
}

}  // namespace

std::unique_ptr<RequestBudget> MakeSharedBudget(Bot& bot) {
  const char* shared = std::getenv("VANTREL_SHARED_BUDGET");
  if (shared != nullptr && std::string(shared) == "off") {
    WriteLine(bot, kYellow, "Request budget: off (VANTREL_SHARED_BUDGET=off)");
    return nullptr;
  }
  BudgetOptions options;
  if (const char* share = std::getenv("VANTREL_ORDER_SHARE"); share != nullptr && *share) {
    const int percent = std::atoi(share);
    // atoi gives 0 for text that does not start with a number, so such a value is refused here
    // too. The exception reaches RunShell, which reports it and does not start the loop.
    if (percent < 1 || percent > 100) {
      throw std::runtime_error("VANTREL_ORDER_SHARE must be a whole percent from 1 to 100");
    }
    options.orderSharePercent = percent;
  }
  // Chosen once, before any cluster switch: every bot of the machine starts
  // on the same host and so shares one ledger.
  auto store = std::make_shared<FileBudgetStore>(SharedBudgetPath(ApiBaseUrl(bot)));
  return std::make_unique<RequestBudget>(store, BudgetId(bot), options);
}

ShellSteps RealShellSteps() {
  ShellSteps steps;
  steps.loadKey = LoadKey;
  steps.loadSettings = LoadSettings;
  steps.acquireInstanceLock = AcquireInstanceLock;
  steps.requestBudget = MakeSharedBudget;
  steps.longWorkLoop = LongWorkLoop;
  steps.shortWorkLoop = ShortWorkLoop;
  steps.version = ProgramVersion();
  return steps;
}

int RunShell(Bot& bot, const std::vector<std::string>& args, const ShellSteps& steps) {
  // With fewer than three arguments, or an empty one, the program ends without banner or prompt.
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
    // Taken before the budget and the loop, so a second bot with the same pair and direction
    // leaves before it can trade.
    bot.instanceMutex = steps.acquireInstanceLock(bot.val_1 + bot.val_2 + bot.strategy);
    if (bot.instanceMutex < 0) return 0;  // another bot trades this pair and direction
    std::unique_ptr<RequestBudget> budget;
    if (steps.requestBudget) budget = steps.requestBudget(bot);
    // The bot gets a plain pointer while the local unique_ptr keeps ownership, so the pointer must
    // be cleared before this block ends.
    bot.services.budget = budget.get();
    try {
      if (bot.strategy == "LONG") steps.longWorkLoop(bot);
      if (bot.strategy == "SHORT") steps.shortWorkLoop(bot);
    } catch (...) {
      // Cleared before the exception leaves the block and destroys the budget: ReportFailure still
      // uses the bot afterwards and would otherwise find a dangling pointer.
      bot.services.budget = nullptr;
      throw;
    }
    bot.services.budget = nullptr;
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
