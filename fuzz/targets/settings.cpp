// The bot's settings file, as the operator may leave it.
#include "config/settings.h"

#include "harness.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrivateDir dir;
  fuzz::FuzzRig rig;
  fuzz::WriteInput(SettingsFilePath(rig.bot), fuzz::AsText(data, size));
  LoadSettings(rig.bot);
  return 0;
}
