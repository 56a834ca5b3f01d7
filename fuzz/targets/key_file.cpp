// API.ini and the decoding of the stored API key.
#include "config/key_file.h"

#include <cstdlib>

#include "exchange/request.h"
#include "harness.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrivateDir dir;
  fuzz::FuzzRig rig;
  const std::string text(fuzz::AsText(data, size));
  fuzz::WriteInput("API.ini", text);
  LoadKey(rig.bot);
  (void)DecodeApiKey(rig.bot);
  (void)Scrub(rig.bot, "signature=" + text + " https://host/path?" + text);
  // The input as a stored key, and as a key to store: a stored key must read
  // back exactly.
  (void)DecodeLic(text);
  if (DecodeLic(EncodeLic(text)) != text) std::abort();
  return 0;
}
