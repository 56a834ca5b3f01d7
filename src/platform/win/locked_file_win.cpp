#include <windows.h>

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

void Rewind(HANDLE file, const std::string& path) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN))
    Fail("Cannot seek in", path, GetLastError());
}

}  // namespace

LockedFile::LockedFile(const std::string& path) : handle_(new Handle) {
  handle_->path = path;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target,
  // so a link planted in the shared folder is seen and refused below.
  HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    delete handle_;
    Fail("Cannot open", path, error);
  }
  handle_->file = file;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    delete handle_;
    throw std::runtime_error("Cannot open \"" + path + "\": it is a link");
  }
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    delete handle_;
    Fail("Cannot lock", path, error);
  }
}

LockedFile::~LockedFile() {
  // Closing the handle releases the lock.
  CloseHandle(handle_->file);
  delete handle_;
}

std::string LockedFile::ReadAll() {
  Rewind(handle_->file, handle_->path);
  std::string content;
  char buffer[4096];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(handle_->file, buffer, sizeof buffer, &got, nullptr))
      Fail("Cannot read", handle_->path, GetLastError());
    if (got == 0) return content;
    content.append(buffer, got);
  }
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
  if (!SetEndOfFile(handle_->file)) Fail("Cannot write", handle_->path, GetLastError());
}

}  // namespace vantrel
