// The single-instance guard: one bot per pair and direction on a machine.
#pragma once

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

}  // namespace vantrel
