// The SAVE section of the settings file, read at start and written back.
#include "config/saved_state.h"

#include "config/settings.h"
#include "harness.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrivateDir dir;
  fuzz::FuzzRig rig;
  fuzz::WriteInput(SettingsFilePath(rig.bot), fuzz::AsText(data, size));
  LoadInfo(rig.bot);
  // Whatever was read must write back.
  SaveInfo(rig.bot);
  SaveProfit(rig.bot);
  return 0;
}
