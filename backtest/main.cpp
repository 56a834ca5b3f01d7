// vantrel-backtest QUOTE BASE LONG|SHORT --data PATH...: the bot over market
// history in virtual time.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "backtest/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return backtest::RunCommandLine(args, std::cout, std::cerr);
}
