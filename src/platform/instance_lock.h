// The single-instance guard: one bot per pair and direction on a machine.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// The lock file for a name (USDTBTCLONG): vantrel-<name>.lock in the system
// temporary folder (TMPDIR when set).
std::string InstanceLockPath(const std::string& name);

// Takes an exclusive flock on the name's lock file and keeps the descriptor
// open for the life of the process; the system drops the lock when the process
// ends, however it ends. Returns the descriptor, or -1 when another process
// holds the lock. Throws when the file cannot be opened or locked.
int AcquireInstanceLock(const std::string& name);

enum class LockProbe { kHeld, kFree, kUnknown };

// Whether a process holds the name's lock, without keeping it: a shared lock
// tried and dropped at once (a missing file is free). kUnknown when the file
// cannot be opened or tested, e.g. another user's file without read access.
LockProbe ProbeInstanceLock(const std::string& name);

int64_t CurrentProcessId();

}  // namespace vantrel
