#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"
#include "platform/win/win_text.h"

namespace vantrel {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD error) {
  throw std::runtime_error(what + " \"" + path + "\". " + SystemErrorText(error));
}

struct OwnedHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~OwnedHandle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

FileStamp StampOf(const std::string& path) {
  // No access asked: the stamp is read even while an editor holds the file.
  OwnedHandle file;
  file.h =
      CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file.h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.h, &info)) return {};
  const auto join = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
  const uint64_t written = join(info.ftLastWriteTime.dwHighDateTime,
                                info.ftLastWriteTime.dwLowDateTime);  // 100 ns steps
  return {true, info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
          static_cast<int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
          static_cast<int64_t>(written) * 100};
}

ReadOutcome ReadWhole(const std::string& path, std::string& text, FileStamp& stamp) {
  text.clear();
  stamp = StampOf(path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ReadOutcome::kMissing;
  std::ifstream in(path, std::ios::binary);
  if (!in || std::filesystem::is_directory(path, ec)) return ReadOutcome::kUnreadable;
  std::ostringstream whole;
  whole << in.rdbuf();
  if (in.bad()) return ReadOutcome::kUnreadable;
  text = whole.str();
  return ReadOutcome::kRead;
}

bool ReplaceFileWith(const std::string& path, const std::string& text, int /*mode*/,
                     const FileStamp* expected) {
  // Access on Windows follows the folder's permissions, which the new file
  // inherits; there are no modes to carry over.
  const std::string tmp = path + ".tmp";
  const std::wstring wideTmp = Widen(tmp);
  DeleteFileW(wideTmp.c_str());
  HANDLE file = CreateFileW(wideTmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail("Cannot create file", tmp, GetLastError());
  auto abandon = [&](const char* what) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    DeleteFileW(wideTmp.c_str());
    Fail(what, tmp, error);
  };
  size_t done = 0;
  while (done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, text.data() + done, chunk, &written, nullptr))
      abandon("Cannot write file");
    done += written;
  }
  if (!FlushFileBuffers(file)) abandon("Cannot write file");
  CloseHandle(file);
  // Checked after the flush, which is the slow step: the window left for an
  // edit to slip in before the move is as short as it can be.
  if (expected != nullptr && !(StampOf(path) == *expected)) {
    DeleteFileW(wideTmp.c_str());
    return false;
  }
  // Write-through: the call returns once the move is on the disk.
  if (!MoveFileExW(wideTmp.c_str(), Widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(wideTmp.c_str());
    Fail("Cannot replace file", path, error);
  }
  return true;
}

bool ReadableByOthers(const std::string& /*path*/) {
  // Access is the folder's ACL; the user's own folders are private by default.
  return false;
}

bool OwnedByThisUser(const std::string& /*path*/) {
  // The bots' mutexes are per session, not per owner: the probe decides.
  return true;
}

const char* PrivateFileNote() {
  return "";
}

}  // namespace vantrel
