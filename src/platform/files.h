// File operations whose form differs between systems: replacing a file whole
// and durably, telling whether a file changed, and its permissions.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// What a path was at one moment: same stamp, same file with the same content
// as far as the system can tell (device, file number, size, modification time).
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t number = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path);

enum class ReadOutcome { kMissing, kRead, kUnreadable };

// The whole file and its stamp, read through one open. kMissing: the path
// does not exist (text and stamp empty). kUnreadable: it exists (stamp set)
// but cannot be read, or is a folder.
ReadOutcome ReadWhole(const std::string& path, std::string& text, FileStamp& stamp);

// Writes text to path + ".tmp", flushes it to the disk and moves it over path
// in one step. mode < 0 keeps the permissions of the file replaced (0644 for
// a new one); otherwise the file gets exactly mode (where the system has
// such modes). The temporary file is private while it is written.
// When expected is given and path no longer has that stamp once the text is
// on the disk, nothing is replaced and the result is false. Throws (leaving
// path untouched) when a step fails.
bool ReplaceFileWith(const std::string& path, const std::string& text, int mode,
                     const FileStamp* expected);

// True when users other than the owner may read the file.
bool ReadableByOthers(const std::string& path);

// False when the file belongs to another user than the one running this
// program (or cannot be looked at); true where files have no such owners.
bool OwnedByThisUser(const std::string& path);

// How the key tool describes the file it wrote: " (mode 0600)" where modes exist.
const char* PrivateFileNote();

}  // namespace vantrel
