// The bot's folders (SETTINGS, LOG) sit in the working folder; only the
// separator differs between systems, so a working folder moves as it is.
#pragma once

#include <string>

namespace vantrel {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

inline std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

}  // namespace vantrel
