// The program's version text, four parts (1.0.0.1), from the build.
#pragma once

#include <string>

namespace vantrel {

inline std::string ProgramVersion() {
  return VANTREL_VERSION;
}

}  // namespace vantrel
