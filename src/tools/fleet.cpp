// vantrel-fleet: one view of every bot whose working folder is given, from
// the status file each bot writes once per cycle.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "fleet/fleet_view.h"

namespace {

using namespace vantrel;

constexpr const char* kUsage =
    "Usage: vantrel-fleet [--watch] [--json] [FOLDER...]\n"
    "\n"
    "Shows every bot found in the working folders given (default: the current\n"
    "one), one line each: pair, direction, state, wave age, open entry orders,\n"
    "position and take-profit price, last and total profit, time since its last\n"
    "cycle and its share of the request-weight budget; then the machine's\n"
    "budget in use.\n"
    "\n"
    "  --watch  refresh every 2 seconds until Ctrl-C or end of input\n"
    "  --json   the same as a JSON array, for scripts\n"
    "\n"
    "Exit status 1 when no status file could be read, 2 on a usage error.\n";

// The usage text names this period as 2 seconds, so change both together.
constexpr int kRefreshMs = 2000;

// The handler does nothing but set this flag, a type that a signal handler may write;
// WaitForRefresh polls it.
volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) {
  g_interrupted = 1;
}

// Wall-clock time since the epoch, while WaitForRefresh measures its period on the steady clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The view is built as one string before printing, with the cursor-home and clear codes in front
// when clear is set. The result tells whether a status file could be read, which becomes the exit
// status of a single run.
bool Render(const std::vector<std::string>& folders, bool json, bool clear) {
  const auto entries = ReadFleet(folders, ProbeInstanceLock);
  const int64_t now = NowMs();
  std::string out = json ? FleetJson(entries, now) : FleetTable(entries, now);
  if (clear) out = "\x1b[H\x1b[2J" + out;
  std::cout << out << std::flush;
  return AnyRead(entries);
}

// Waits one refresh period; false when the watch should end (a signal, or the
// end of standard input). Lines typed meanwhile are read and ignored.
bool WaitForRefresh() {
  // The deadline is set once, so typed lines and interrupted polls use up the period instead of
  // restarting it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
  bool inputOpen = true;
  while (!g_interrupted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return true;
    // With a count of 0, poll ignores the descriptor and is a plain sleep that a signal can still
    // cut short.
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, inputOpen ? 1 : 0, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    // Timeout or EINTR: the loop's own tests decide whether the period is over or the watch was
    // interrupted.
    if (ready <= 0) continue;
    if (fd.revents & POLLNVAL) {
      inputOpen = false;  // no standard input at all: only a signal ends the watch
      continue;
    }
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool watch = false;
  bool json = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--watch") {
      watch = true;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--") {
      // Everything after "--" is a folder, even a name that starts with a dash.
      for (++i; i < argc; ++i) folders.emplace_back(argv[i]);
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "vantrel-fleet: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      folders.push_back(arg);
    }
  }
  if (folders.empty()) folders.emplace_back(".");

  if (!watch) return Render(folders, json, false) ? 0 : 1;

  // Installed for the watch alone; a single run keeps the default action of both signals.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);  // no SA_RESTART: the wait must wake
  sigaction(SIGTERM, &action, nullptr);
  // A terminal is redrawn in place; piped output keeps its views, parted by a blank line.
  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  bool first = true;
  do {
    if (!first && !terminal) std::cout << "\n";
    Render(folders, json, terminal);
    first = false;
  } while (WaitForRefresh());
  if (terminal) std::cout << "\n" << std::flush;
  // A watch that has ended reports success, whatever its last Render returned.
  return 0;
}
