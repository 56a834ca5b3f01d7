/*
 * Opens a file, making it and its folder when missing, and holds an exclusive lock on it for the
 * object's whole life. The constructor refuses links and folders before it tries the lock, and
 * either ends with the lock held or throws. Reading and replacing then work through that one
 * locked handle, so a reader can change the content and write it back with no other holder of the
 * lock in between.
 */
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "platform/locked_file.h"
#include "platform/win/win_text.h"

namespace vantrel {

struct LockedFile::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string path;
};

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD error) {
  throw std::runtime_error(what + " \"" + path + "\": " + SystemErrorText(error));
}

// The handle has one file position, shared by reads and writes, so ReadAll and ReplaceAll both
// start here.
void Rewind(HANDLE file, const std::string& path) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
    Fail("Cannot seek in", path, GetLastError());
}

}  // namespace

// The destructor does not run when a constructor throws, so each failing path frees handle_
// itself, and closes the file once it is open. Messages use the path parameter because
// handle_->path is gone by then.
LockedFile::LockedFile(const std::string& path, int waitMs) : handle_(new Handle) {
  handle_->path = path;
  // The private folder is made when missing; a link in its place is refused.
  const std::filesystem::path folder = std::filesystem::path(Widen(path)).parent_path();
  if (!folder.empty()) {
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      // Taken before the delete, which could change the last error.
      const DWORD error = GetLastError();
      delete handle_;
      Fail("Cannot make the folder of", path, error);
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      delete handle_;
      throw std::runtime_error("The folder of \"" + path + "\" is a link or not a folder");
    }
  }
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target,
  // so a link planted in the folder is seen and refused below.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    delete handle_;
    Fail("Cannot open", path, error);
  }
  handle_->file = file;
  auto refuse = [&](const std::string& why) {
    CloseHandle(file);
    delete handle_;
    throw std::runtime_error("Cannot use \"" + path + "\": " + why);
  };
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    refuse("it is a link");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // A second hard link would let a write here change a file known under another name.
  if (GetFileInformationByHandle(file, &info) &&
      ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || info.nNumberOfLinks > 1)) {
    refuse("not a regular file with one link");
  }
  // Never a blocking lock: a holder that keeps it would hold us with it.
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(waitMs < 0 ? 0 : waitMs);
  // The pause doubles from 1 to 16 ms and is cut to the time left: with waitMs 10 and exact sleeps
  // it is 1, 2, 4, then 3. A waitMs of 0 or less gives a single try.
  DWORD pauseMs = 1;
  for (;;) {
    OVERLAPPED whole{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
      return;
    }
    const DWORD error = GetLastError();
    const ULONGLONG now = GetTickCount64();
    // Only a lock held elsewhere is worth waiting for; another error ends the loop at once.
    if (error != ERROR_LOCK_VIOLATION || now >= until) {
      CloseHandle(file);
      delete handle_;
      if (error != ERROR_LOCK_VIOLATION) Fail("Cannot lock", path, error);
      throw std::runtime_error("\"" + path + "\" stayed locked by another process for " +
                               std::to_string(waitMs) + " ms");
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pauseMs, until - now)));
    pauseMs = std::min<DWORD>(pauseMs * 2, 16);
  }
}

LockedFile::~LockedFile() {
  // Closing the handle releases the lock.
  CloseHandle(handle_->file);
  delete handle_;
}

std::string LockedFile::ReadAll(size_t maxBytes) {
  Rewind(handle_->file, handle_->path);
  // One byte more than asked, so the caller can tell a file that is too long: with maxBytes 100, a
  // result of 101 bytes means there was more.
  const size_t cap = maxBytes + 1;
  std::string content;
  char buffer[4096];
  while (content.size() < cap) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, cap - content.size()));
    if (!ReadFile(handle_->file, buffer, want, &got, nullptr))
      Fail("Cannot read", handle_->path, GetLastError());
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

void LockedFile::ReplaceAll(const std::string& content) {
  Rewind(handle_->file, handle_->path);
  size_t done = 0;
  while (done < content.size()) {
    DWORD written = 0;
    if (!WriteFile(handle_->file, content.data() + done, static_cast<DWORD>(content.size() - done),
                   &written, nullptr))
      Fail("Cannot write", handle_->path, GetLastError());
    done += written;
  }
  // Cuts off what is left of longer old content: 4 bytes written over 10 leave a file of 4.
  if (!SetEndOfFile(handle_->file)) Fail("Cannot write", handle_->path, GetLastError());
}

}  // namespace vantrel
