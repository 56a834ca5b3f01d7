// The single-instance guard: one bot per pair and direction on a machine.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// The lock file for a name (USDTBTCLONG): vantrel-<name>.lock in the user's
// private folder (platform/private_folder.h). One bot per pair and direction
// is thus kept per user: bots of other users neither see nor can take it.
// (Windows: a named mutex of the session, instance_lock_win.cpp.)
std::string InstanceLockPath(const std::string& name);

// Takes an exclusive flock on the name's lock file (made 0600 in the private
// folder, both checked as OpenPrivateFile does) and keeps the descriptor open
// for the life of the process; the system drops the lock when the process
// ends, however it ends. Returns the descriptor, or -1 when another process
// holds the lock. Throws, saying why, when the file cannot be opened or
// locked (the folder or the file is another user's, or a link).
int AcquireInstanceLock(const std::string& name);

enum class LockProbe { kHeld, kFree, kUnknown };

// Whether a process of this user holds the name's lock, without keeping it: a
// shared lock tried and dropped at once. A missing folder or file is free;
// nothing is created. kUnknown when the file cannot be opened, checked or
// tested.
LockProbe ProbeInstanceLock(const std::string& name);

int64_t CurrentProcessId();

}  // namespace vantrel
