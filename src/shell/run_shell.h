// The run shell: checks the command line, prints the banner and title, holds
// the single-instance lock, runs the work loop of the direction and catches
// what escapes it, then waits at the stop prompt.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/request_budget.h"
#include "state/bot.h"

namespace vantrel {

// What the shell calls, replaceable so its paths can be tested.
struct ShellSteps {
  std::function<void(Bot&)> loadKey;
  // False when the settings file is refused: the bot does not start.
  std::function<bool(Bot&)> loadSettings;
  // Descriptor of the held lock, or -1 when another process holds it.
  std::function<int(const std::string& name)> acquireInstanceLock;
  // The machine's shared request budget for this bot, or none.
  std::function<std::unique_ptr<RequestBudget>(Bot&)> requestBudget;
  std::function<void(Bot&)> longWorkLoop;
  std::function<void(Bot&)> shortWorkLoop;
  std::string version;
};

// The real steps: config loaders, flock lock, the shared request budget, the
// work loops, the build's version.
ShellSteps RealShellSteps();

// The budget the real bot uses: the file for its exchange host, shared by
// every bot of the machine; none under VANTREL_SHARED_BUDGET=off.
// VANTREL_ORDER_SHARE (1..100) caps this machine's part of the account's
// order limits, in percent.
std::unique_ptr<RequestBudget> MakeSharedBudget(Bot& bot);

// args are the command-line arguments without the program name. Returns the
// process exit status, which is 0 on every path.
int RunShell(Bot& bot, const std::vector<std::string>& args, const ShellSteps& steps);

}  // namespace vantrel
