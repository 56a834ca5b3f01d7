#include <windows.h>

#include <cstdint>
#include <stdexcept>

#include "platform/instance_lock.h"
#include "platform/win/win_text.h"

namespace vantrel {

// On Windows the guard is a named mutex, named after the pair and direction
// alone (USDTBTCLONG), in the session's namespace.
std::string InstanceLockPath(const std::string& name) {
  return name;
}

int AcquireInstanceLock(const std::string& name) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, Widen(name).c_str());
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    throw std::runtime_error("Cannot create the instance mutex \"" + name +
                             "\": " + SystemErrorText(error));
  }
  if (error == ERROR_ALREADY_EXISTS) {  // 183: another bot holds this name
    CloseHandle(mutex);
    return -1;
  }
  // Never closed: the system releases it when the process ends, however it
  // ends. Handle values fit in 32 bits, so the handle is the descriptor.
  return static_cast<int>(reinterpret_cast<intptr_t>(mutex));
}

// The mutex exists while its bot runs; opening it does not take it.
LockProbe ProbeInstanceLock(const std::string& name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, Widen(name).c_str());
  if (mutex != nullptr) {
    CloseHandle(mutex);
    return LockProbe::kHeld;
  }
  return GetLastError() == ERROR_FILE_NOT_FOUND ? LockProbe::kFree : LockProbe::kUnknown;
}

int64_t CurrentProcessId() {
  return static_cast<int64_t>(GetCurrentProcessId());
}

}  // namespace vantrel
