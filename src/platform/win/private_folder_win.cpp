#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/private_folder.h"
#include "platform/win/win_text.h"

namespace vantrel {

// %LOCALAPPDATA%\vantrel: inside the user's profile, whose permissions keep
// other users out; LockedFile makes the folder when it is missing and refuses
// it when it is a link (a reparse point).
std::string PrivateFolderPath() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  std::filesystem::path folder;
  if (local != nullptr && *local != L'\0') {
    folder = std::filesystem::path(local);
  } else {
    try {
      folder = std::filesystem::temp_directory_path();
    } catch (const std::filesystem::filesystem_error& e) {
      throw std::runtime_error(std::string("No temporary folder: ") + e.what());
    }
  }
  return Narrow((folder / L"vantrel").wstring());  // UTF-8, as every path here
}

}  // namespace vantrel
