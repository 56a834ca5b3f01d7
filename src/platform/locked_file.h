#pragma once
#include <cstddef>
#include <string>
namespace vantrel {
// How long a LockedFile tries for its lock before it gives up: bots hold it
// for the moment a small file takes to read and rewrite.
inline constexpr int kLockedFileWaitMs = 500;
// A small file shared between the processes of one user, held under an
// exclusive lock for the life of the object (the lock is the system's: a
// killed holder releases it).
class LockedFile {
 public:
  // Opens or creates path in a folder private to the user, never through a
  // link, and checks the file (Linux: OpenPrivateFile, a 0600 regular file of
  // this user with one link, in a 0700 folder of this user). The lock is
  // tried without blocking, again and again for up to waitMs. Throws
  // std::runtime_error naming the path when any of this fails, a lock still
  // held after waitMs included: a holder that never lets go cannot freeze us.
  explicit LockedFile(const std::string& path, int waitMs = kLockedFileWaitMs);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  // The content, but never more than maxBytes + 1 bytes: a longer file is
  // cut there, which tells the caller it is too large without reading it
  // whole (or holding it in memory).
  std::string ReadAll(size_t maxBytes);
  void ReplaceAll(const std::string& content);  // truncate and write in place
 private:
  struct Handle;
  Handle* handle_;
};
}  // namespace vantrel
