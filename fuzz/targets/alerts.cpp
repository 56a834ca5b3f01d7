// alerts.ini.
#include "config/alerts.h"

#include "harness.h"
#include "output/telegram.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrivateDir dir;
  fuzz::FuzzRig rig;
  fuzz::WriteInput("alerts.ini", fuzz::AsText(data, size));
  LoadAlertSettings(rig.bot);
  // The alert hours read from the file feed the window arithmetic.
  CalcAlertWindow(rig.bot);
  return 0;
}
