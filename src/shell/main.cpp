// vantrel QUOTE BASE LONG|SHORT
#include <string>
#include <vector>

#include "platform/ansi_console.h"
#include "platform/curl_http.h"
#include "platform/system_clock.h"
#include "platform/system_ntp.h"
#include "shell/run_shell.h"

int main(int argc, char** argv) {
  using namespace vantrel;
  std::vector<std::string> args(argv + 1, argv + argc);
  SystemClock clock;
  SystemSleeper sleeper;
  AnsiConsole console;
  CurlHttpClient http;
  SystemNtpClient ntp;
  Bot bot(Services{&clock, &sleeper, &console, &http, &ntp});
  return RunShell(bot, args, RealShellSteps());
}
