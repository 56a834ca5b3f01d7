// Private_key.pem as the Windows build reads it (PEM, Base64, DER).
#include "platform/pem_key.h"

#include "harness.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RsaPrivateKey key;
  if (ReadRsaPrivateKeyPem(fuzz::AsText(data, size), key) == PemKeyRead::kRsa) {
    // What the signer relies on: numbers no longer than the modulus.
    if (key.n.empty() || key.d.size() > key.n.size() || key.p.size() > key.n.size())
      __builtin_trap();
  }
  return 0;
}
