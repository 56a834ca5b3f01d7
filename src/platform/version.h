// The program's version text, four parts (1.0.0.1).
#pragma once

#include <string>

namespace vantrel {

#ifdef _WIN32
// The "FileVersion" of the program file's version resource; the build's
// version when the resource cannot be read.
std::string ProgramVersion();
#else
inline std::string ProgramVersion() {
  return VANTREL_VERSION;
}
#endif

}  // namespace vantrel
