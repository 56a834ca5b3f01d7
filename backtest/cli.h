// vantrel-backtest's command line: options, help, the single run and its
// summary; sweeps and merges are handed to the sweep module.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace backtest {

// args without the program name. Returns the process exit status: 0 when the
// run (or sweep) finished and wrote its results, 1 on a run without results
// or with violations, 2 on a bad command line or unusable data.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What --help prints, the fill rule included.
std::string HelpText();

}  // namespace backtest
