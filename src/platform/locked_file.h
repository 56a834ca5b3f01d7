#pragma once
#include <string>
namespace vantrel {
// A small file shared between processes, held under an exclusive lock for the
// life of the object (the lock is the system's: a killed holder releases it).
class LockedFile {
 public:
  // Opens or creates path (never through a link) and waits for the lock.
  // Throws std::runtime_error naming the path when it cannot.
  explicit LockedFile(const std::string& path);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  std::string ReadAll();                       // the whole content
  void ReplaceAll(const std::string& content);  // truncate and write in place
 private:
  struct Handle;
  Handle* handle_;
};
}  // namespace vantrel
