/*
 * Reads the FileVersion text from the running program's own version resource and falls back to the
 * build's version when a step on the way gives nothing.
 */
#include <windows.h>

#include <vector>

#include "platform/version.h"
#include "platform/win/win_text.h"

namespace vantrel {

namespace {

std::wstring FileVersionOfProgram() {
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  // A result as long as the buffer means the path was cut, so it would name the wrong file.
  if (length == 0 || length >= MAX_PATH * 2) return {};
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return {};
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  UINT bytes = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &bytes) ||
      bytes < sizeof(Translation)) {
    return {};
  }
  wchar_t key[64];
  // The text is filed under language and code page in hex: 0x0409 and 0x04b0 give
  // \StringFileInfo\040904b0\FileVersion.
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translations[0].language,
           translations[0].codePage);
  wchar_t* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &chars) || chars == 0)
    return {};
  // Copied because value points into block, which ends with this function. The count includes the
  // closing null, which is dropped below.
  std::wstring text(value, chars);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

}  // namespace

std::string ProgramVersion() {
  const std::wstring version = FileVersionOfProgram();
  return version.empty() ? VANTREL_VERSION : Narrow(version);
}

}  // namespace vantrel
