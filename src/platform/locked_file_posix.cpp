#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/locked_file.h"

namespace vantrel {

struct LockedFile::Handle {
  int fd = -1;
  std::string path;
};

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " \"" + path + "\": " + std::strerror(error));
}

}  // namespace

LockedFile::LockedFile(const std::string& path) : handle_(new Handle{-1, path}) {
  // The temporary folder is shared: a planted link must not redirect us.
  handle_->fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (handle_->fd < 0) {
    const int error = errno;
    delete handle_;
    Fail("Cannot open", path, error);
  }
  while (flock(handle_->fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    close(handle_->fd);
    delete handle_;
    Fail("Cannot lock", path, error);
  }
}

LockedFile::~LockedFile() {
  close(handle_->fd);  // drops the lock
  delete handle_;
}

std::string LockedFile::ReadAll() {
  std::string content;
  char buffer[8192];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(handle_->fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read", handle_->path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return content;
}

void LockedFile::ReplaceAll(const std::string& content) {
  if (ftruncate(handle_->fd, 0) != 0) Fail("Cannot truncate", handle_->path, errno);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n =
        pwrite(handle_->fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write", handle_->path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace vantrel
