// Linux only: opening a file in the user's private folder
// (platform/private_folder.h) and checking the folder and the file on the
// descriptors actually opened, so nothing is followed through a link and no
// check can be raced.
#pragma once

#include <string>

namespace vantrel {

struct PrivateFile {
  int fd = -1;      // the open file, or -1
  int error = 0;    // when fd is -1: errno of the failed step (ENOENT: missing)
  std::string why;  // when fd is -1: what is wrong, naming the path
};

// Opens path with flags (O_RDONLY or O_RDWR; O_NOFOLLOW, O_NONBLOCK and
// O_CLOEXEC are added). The folder holding path must be a folder, not a link,
// and belong to this user (euid); group and other permissions on it are taken
// away. The file must be a regular file of this user with one link; group
// and other permissions on it are taken away. With create, a missing folder
// is made 0700 and a missing file 0600; without, a missing one fails with
// ENOENT.
PrivateFile OpenPrivateFile(const std::string& path, int flags, bool create);

}  // namespace vantrel
