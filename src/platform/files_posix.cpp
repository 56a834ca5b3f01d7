#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/files.h"

namespace vantrel {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error(what + " \"" + path + "\". " + std::strerror(err));
}

// Makes the rename itself durable; a folder that cannot be opened is no error.
void SyncFolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

FileStamp StampFrom(const struct stat& st) {
  return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size,
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return StampFrom(st);
}

ReadOutcome ReadWhole(const std::string& path, std::string& text, FileStamp& stamp) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Nothing there: no stat would find it either (a file that is read every
    // cycle may well be absent, alerts.ini for one).
    if (errno == ENOENT || errno == ENOTDIR) {
      stamp = {};
      return ReadOutcome::kMissing;
    }
    stamp = StampOf(path);
    return stamp.exists ? ReadOutcome::kUnreadable : ReadOutcome::kMissing;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    stamp = StampOf(path);
    return stamp.exists ? ReadOutcome::kUnreadable : ReadOutcome::kMissing;
  }
  stamp = StampFrom(st);
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ReadOutcome::kUnreadable;
  }
  // The size is a hint only: the file may grow or shrink while it is read.
  // One byte more than the size, so the read that meets the end needs no room.
  text.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
  size_t done = 0;
  for (;;) {
    if (done == text.size()) text.resize(text.size() + 4096);
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      text.clear();
      return ReadOutcome::kUnreadable;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return ReadOutcome::kRead;
}

bool ReplaceFileWith(const std::string& path, const std::string& text, int mode,
                     const FileStamp* expected) {
  mode_t finalMode = 0644;
  struct stat st {};
  if (mode >= 0) {
    finalMode = static_cast<mode_t>(mode) & 07777;
  } else if (::stat(path.c_str(), &st) == 0) {
    finalMode = st.st_mode & 07777;
  }
  const std::string tmp = path + ".tmp";
  // A leftover temporary file would keep its old permissions under O_TRUNC.
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("Cannot create file", tmp, errno);
  auto abandon = [&](const char* what) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    Fail(what, tmp, err);
  };
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("Cannot write file");
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, finalMode) != 0) abandon("Cannot set permissions of");
  if (::fsync(fd) != 0) abandon("Cannot write file");
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    Fail("Cannot write file", tmp, err);
  }
  // Checked after the flush, which is the slow step: the window left for an
  // edit to slip in before the rename is as short as it can be.
  if (expected != nullptr && !(StampOf(path) == *expected)) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    Fail("Cannot replace file", path, err);
  }
  SyncFolderOf(path);
  return true;
}

bool ReadableByOthers(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool OwnedByThisUser(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

const char* PrivateFileNote() {
  return " (mode 0600)";
}

}  // namespace vantrel
