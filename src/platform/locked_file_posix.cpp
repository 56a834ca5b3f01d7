/*
 * Keeps one descriptor under an exclusive flock from a successful construction to destruction, so
 * a read followed by a rewrite through the same object is a single step for other processes taking
 * the same lock. Reads and writes pass explicit offsets, so neither depends on where the other
 * stopped.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/locked_file.h"
#include "platform/private_file_posix.h"

namespace vantrel {

struct LockedFile::Handle {
  // The path is kept only to name the file in later errors.
  int fd = -1;
  std::string path;
};

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " \"" + path + "\": " + std::strerror(error));
}

// First pause between two tries for the lock, doubled up to the last.
constexpr int kFirstPauseMs = 1;
// The pauses run 1, 2, 4, 8, 16, 16 ms and so on.
constexpr int kLongestPauseMs = 16;

}  // namespace

// A constructor that throws never gets its destructor run, so each failure below frees the handle,
// and the descriptor once open, by hand.
LockedFile::LockedFile(const std::string& path, int waitMs) : handle_(new Handle{-1, path}) {
  const PrivateFile opened = OpenPrivateFile(path, O_RDWR, true);
  if (opened.fd < 0) {
    delete handle_;
    throw std::runtime_error(opened.why);
  }
  handle_->fd = opened.fd;
  // Never a blocking lock: a holder that keeps it (stopped, hung, or one
  // that means harm) would hold every caller with it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int pauseMs = kFirstPauseMs;
  for (;;) {
    if (flock(handle_->fd, LOCK_EX | LOCK_NB) == 0) return;
    // Saved at once, because close may overwrite errno before it is tested and reported.
    const int error = errno;
    if (error == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    // Tested after a try, so even waitMs = 0 makes one attempt. Errors other than a held lock end
    // the wait immediately.
    if (error != EWOULDBLOCK || now >= until) {
      close(handle_->fd);
      delete handle_;
      if (error != EWOULDBLOCK) Fail("Cannot lock", path, error);
      throw std::runtime_error("\"" + path + "\" stayed locked by another process for " +
                               std::to_string(waitMs) + " ms");
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    // The last pause is cut to the time left, so the wait does not sleep a full step past the
    // deadline.
    std::this_thread::sleep_for(std::min(std::chrono::milliseconds(pauseMs), left));
    pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
  }
}

LockedFile::~LockedFile() {
  close(handle_->fd);  // drops the lock
  delete handle_;
}

std::string LockedFile::ReadAll(size_t maxBytes) {
  const size_t cap = maxBytes + 1;
  std::string content;
  char buffer[8192];
  while (content.size() < cap) {
    const size_t want = std::min(sizeof buffer, cap - content.size());
    // The offset is what has been gathered so far, so each call starts at the beginning of the
    // file, and a short read simply continues.
    const ssize_t n = pread(handle_->fd, buffer, want, static_cast<off_t>(content.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read", handle_->path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

void LockedFile::ReplaceAll(const std::string& content) {
  // Without this, 10 new bytes over 30 old ones would leave 20 stale bytes at the end.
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
