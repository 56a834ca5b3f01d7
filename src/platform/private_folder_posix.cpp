/*
 * Names the user's private folder and opens files in it. PrivateFolderPath only works out a path,
 * while OpenPrivateFile makes, opens and checks the folder first and then opens the file relative
 * to that folder's descriptor. Ownership and permissions are checked by the same helper for both,
 * on open descriptors. Failures come back in the PrivateFile with an errno value and a reason, and
 * the descriptors opened on the way are closed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/private_file_posix.h"
#include "platform/private_folder.h"

namespace vantrel {

namespace {

PrivateFile Failure(int error, const std::string& why) {
  return {-1, error, why};
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

// What is wrong with a folder or file owned by someone else or open to others,
// or empty when it is fine (after taking group and other permissions away).
std::string CheckOwnAndPrivate(int fd, const struct stat& st, mode_t keep,
                               const std::string& what) {
  // Ownership comes first: a process running as root could otherwise change the mode of another
  // user's file.
  if (st.st_uid != geteuid()) {
    return what + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  // 077 covers the group and other bits: 0644 leaves 044, so the mode is replaced by keep, while
  // 0600 or 0400 leaves 0 and is not touched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, keep) != 0) {
    return "cannot make " + what + " private: " + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string PrivateFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::string folder = runtime;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A root folder becomes empty here, giving "/vantrel" rather than "//vantrel".
    return (folder == "/" ? "" : folder) + "/vantrel";
  }
  try {
    return (std::filesystem::temp_directory_path() /
            ("vantrel-" + std::to_string(static_cast<unsigned long>(geteuid()))))
        .string();
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error(std::string("No temporary folder: ") + e.what());
  }
}

PrivateFile OpenPrivateFile(const std::string& path, int flags, bool create) {
  const std::filesystem::path whole(path);
  std::string folder = whole.parent_path().string();
  // A bare file name has no parent part, so the working folder is the one checked and made
  // private.
  if (folder.empty()) folder = ".";
  const std::string name = whole.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return Failure(EINVAL, Quoted(path) + " names no file");
  }

  // Makes one level only; a missing parent is an error. On EEXIST the checks below judge whatever
  // is already there.
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return Failure(error, "cannot make the folder " + Quoted(folder) + ": " + std::strerror(error));
  }
  // The folder itself, never through a link; every later step works on this
  // descriptor, so the folder checked is the folder used.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    // With O_DIRECTORY and O_NOFOLLOW together a link may be reported as either error.
    if (error == ELOOP || error == ENOTDIR) {
      return Failure(error, "the folder " + Quoted(folder) + " is a link or not a folder");
    }
    return Failure(error, "cannot open the folder " + Quoted(folder) + ": " + std::strerror(error));
  }
  struct stat st {};
  if (::fstat(dir, &st) != 0) {
    const int error = errno;
    ::close(dir);
    return Failure(error,
                   "cannot check the folder " + Quoted(folder) + ": " + std::strerror(error));
  }
  const std::string folderWrong = CheckOwnAndPrivate(dir, st, 0700, "the folder " + Quoted(folder));
  if (!folderWrong.empty()) {
    ::close(dir);
    return Failure(EPERM, folderWrong);
  }

  // O_NONBLOCK keeps the open from waiting on a FIFO before its type can be checked. The mode 0600
  // matters only when the file is created.
  const int fd =
      ::openat(dir, name.c_str(),
               flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  // Saved at once, because close may change errno.
  const int openError = errno;
  ::close(dir);
  if (fd < 0) {
    if (openError == ELOOP) return Failure(openError, Quoted(path) + " is a link");
    return Failure(openError, "cannot open " + Quoted(path) + ": " + std::strerror(openError));
  }
  auto refuse = [&](int error, const std::string& why) {
    ::close(fd);
    return Failure(error, why);
  };
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    return refuse(error, "cannot check " + Quoted(path) + ": " + std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) return refuse(EPERM, Quoted(path) + " is not a regular file");
  const std::string fileWrong = CheckOwnAndPrivate(fd, st, 0600, Quoted(path));
  if (!fileWrong.empty()) return refuse(EPERM, fileWrong);
  // A second hard link would make the file reachable under another name, outside this folder's
  // protection; 0 means it has already been removed.
  if (st.st_nlink != 1) {
    return refuse(EPERM, Quoted(path) + " has " + std::to_string(st.st_nlink) + " links");
  }
  // The caller now owns fd and must close it.
  return {fd, 0, ""};
}

}  // namespace vantrel
