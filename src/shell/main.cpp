// vantrel QUOTE BASE LONG|SHORT
#include <string>
#include <vector>

#include "platform/system_services.h"
#include "shell/run_shell.h"

// Creates the services before the Bot that points to them, so they outlive it, and passes on the
// arguments without the program name.
int main(int argc, char** argv) {
  using namespace vantrel;
  std::vector<std::string> args(argv + 1, argv + argc);
  SystemClock clock;
  SystemSleeper sleeper;
  SystemConsole console;
  SystemHttpClient http;
  SystemNtpClient ntp;
  Bot bot(Services{&clock, &sleeper, &console, &http, &ntp});
  return RunShell(bot, args, RealShellSteps());
}
