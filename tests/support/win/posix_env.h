// setenv and unsetenv for the tests built for Windows, whose C runtime has
// only _putenv_s (an empty value removes the variable there).
#pragma once

#include <cstdlib>

inline int setenv(const char* name, const char* value, int /*overwrite*/) {
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
