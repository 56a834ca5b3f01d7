// One view of every bot of a machine, from the status files in the working
// folders given and the bots' instance locks: read, classify, format.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fleet/status_record.h"
#include "platform/instance_lock.h"

namespace vantrel {

// A bot that has not written its file for this long is shown as stalled.
inline constexpr int64_t kStalledAfterMs = 60000;
// Status files are small; anything bigger is not one.
inline constexpr size_t kMaxStatusFileBytes = size_t{64} * 1024;

struct FleetEntry {
  std::string folder;
  std::string file;  // the status file, or empty when the folder itself failed
  std::optional<BotStatus> status;
  std::string error;  // why the file or the folder could not be read
  LockProbe lock = LockProbe::kUnknown;
};

using LockProber = std::function<LockProbe(const std::string& name)>;

// Every STATUS/*.json of each folder, in name order, each with its lock probed
// (the lock name is quote + base + direction) when the file is this user's;
// another user's bot keeps its lock where we cannot see it (kUnknown, no
// probe). A missing folder, a folder
// without status files and a file that cannot be read or parsed each give an
// entry with its error; the others are still read.
std::vector<FleetEntry> ReadFleet(const std::vector<std::string>& folders, const LockProber& probe);

// The word shown for an entry that was read: the bot's own state while its
// lock is held (or cannot be tested) and it wrote within kStalledAfterMs;
// "stalled" when the file is older; "not running" when the lock is free and
// the bot did not stop cleanly (it crashed or was killed); "stopped" when it
// wrote so, whether or not it still waits at its closing prompt.
std::string ShownState(const FleetEntry& entry, int64_t nowMs);

// The machine's budget in use for each exchange host: from the freshest file
// of that host that knows the limit, among bots that may still be running.
struct HostBudget {
  std::string host;
  int machineWeight = 0;
  int weightLimit = 0;
};
std::vector<HostBudget> MachineBudgets(const std::vector<FleetEntry>& entries, int64_t nowMs);

// "45s", "12m05s", "3h05m", "2d04h" for a span of milliseconds (0 below 0).
std::string AgeText(int64_t ms);

// One line per entry under a header, then the machine budget line(s).
std::string FleetTable(const std::vector<FleetEntry>& entries, int64_t nowMs);

// The same as a JSON array, one object per entry.
std::string FleetJson(const std::vector<FleetEntry>& entries, int64_t nowMs);

// True when at least one status file was read.
bool AnyRead(const std::vector<FleetEntry>& entries);

}  // namespace vantrel
