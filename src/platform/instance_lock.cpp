#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/private_file_posix.h"
#include "platform/private_folder.h"

namespace vantrel {

namespace {
constexpr int kLockAttempts = 5;
constexpr useconds_t kLockRetryMicros = 20000;
}  // namespace

std::string InstanceLockPath(const std::string& name) {
  return InFolder(PrivateFolderPath(), "vantrel-" + name + ".lock");
}

int AcquireInstanceLock(const std::string& name) {
  const std::string path = InstanceLockPath(name);
  // In the user's private folder, checked on the descriptors: no other user
  // can have made, linked or be holding this file.
  const PrivateFile opened = OpenPrivateFile(path, O_RDWR, true);
  if (opened.fd < 0) throw std::runtime_error("Cannot open the instance lock: " + opened.why);
  const int fd = opened.fd;
  // A few quick tries: a fleet view probing the lock holds it for a moment,
  // and a bot starting in that moment must not take it for another bot.
  for (int attempt = 0;; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    if (error == EWOULDBLOCK && attempt < kLockAttempts) {
      usleep(kLockRetryMicros);
      continue;
    }
    close(fd);
    if (error == EWOULDBLOCK) return -1;
    throw std::runtime_error("Cannot lock \"" + path + "\": " + std::strerror(error));
  }
}

LockProbe ProbeInstanceLock(const std::string& name) {
  std::string path;
  try {
    path = InstanceLockPath(name);
  } catch (const std::exception&) {
    return LockProbe::kUnknown;
  }
  // Nothing is created: no folder or no file means no bot of this user holds it.
  const PrivateFile opened = OpenPrivateFile(path, O_RDONLY, false);
  if (opened.fd < 0) return opened.error == ENOENT ? LockProbe::kFree : LockProbe::kUnknown;
  const int fd = opened.fd;
  // Shared: two views probing at once do not see each other as a bot.
  LockProbe result = LockProbe::kUnknown;
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    result = LockProbe::kFree;
  } else if (errno == EWOULDBLOCK) {
    result = LockProbe::kHeld;
  }
  close(fd);
  return result;
}

int64_t CurrentProcessId() {
  return static_cast<int64_t>(getpid());
}

}  // namespace vantrel
