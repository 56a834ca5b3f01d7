// The folder that holds the files the bots of one user share on a machine:
// the request-budget ledgers and the instance locks (which the fleet view
// probes). It is private to the user, so another user can neither read,
// plant, lock nor replace them; bots of different users share nothing there.
#pragma once

#include <string>

namespace vantrel {

// Where the folder is, by the environment alone (nothing is created or
// checked here):
//  - Linux: $XDG_RUNTIME_DIR/vantrel when XDG_RUNTIME_DIR is an absolute
//    path, else vantrel-<uid> in the system temporary folder (TMPDIR, else
//    /tmp). Whoever opens a file in it makes the folder 0700 when it is
//    missing and refuses it when it is a link, not a folder or another user's
//    (locked_file.h, instance_lock.h).
//  - Windows: %LOCALAPPDATA%\vantrel (the temporary folder when LOCALAPPDATA
//    is not set), inside the user's own profile.
// Throws std::runtime_error when no such place can be named (a TMPDIR that is
// not a folder).
std::string PrivateFolderPath();

}  // namespace vantrel
