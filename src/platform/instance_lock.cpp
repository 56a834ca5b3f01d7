#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantrel {

namespace {
constexpr int kLockAttempts = 5;
constexpr useconds_t kLockRetryMicros = 20000;
}  // namespace

std::string InstanceLockPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("vantrel-" + name + ".lock")).string();
}

int AcquireInstanceLock(const std::string& name) {
  const std::string path = InstanceLockPath(name);
  // O_NOFOLLOW: the temporary folder is shared, so a planted link must not
  // make us open some other file.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw std::runtime_error("Cannot open instance lock \"" + path + "\": " + std::strerror(errno));
  }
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
  const std::string path = InstanceLockPath(name);
  // O_NONBLOCK: whatever sits under that name, opening it must not hang.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? LockProbe::kFree : LockProbe::kUnknown;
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
