// color_scheme.ini, read and written back complete.
#include "config/alerts.h"
#include "harness.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Declared before rig, so it is destroyed after it: the working directory stays private during
  // rig's teardown.
  fuzz::PrivateDir dir;
  fuzz::FuzzRig rig;
  fuzz::WriteInput("color_scheme.ini", fuzz::AsText(data, size));
  LoadColorScheme(rig.bot);
  return 0;
}
