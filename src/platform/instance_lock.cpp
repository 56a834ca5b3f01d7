#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantrel {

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
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) return -1;
  throw std::runtime_error("Cannot lock \"" + path + "\": " + std::strerror(error));
}

}  // namespace vantrel
