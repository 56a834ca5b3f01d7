// Reads an RSA private key from PEM text without a crypto library, for the
// systems whose signing API takes the key's numbers (Windows' CNG): PKCS #8
// "PRIVATE KEY" and PKCS #1 "RSA PRIVATE KEY", the forms OpenSSL reads.
#pragma once

#include <string_view>
#include <vector>

namespace vantrel {

// Big-endian unsigned numbers without leading zero bytes.
struct RsaPrivateKey {
  std::vector<unsigned char> n, e, d, p, q, dp, dq, qinv;
};

enum class PemKeyRead {
  kRsa,         // key filled
  kPassphrase,  // an encrypted key: the bot takes keys without a passphrase only
  kOtherType,   // a private key, but not RSA
  kUnreadable,  // no private key block, bad Base64, malformed DER
};

// The first private-key block of the text; blocks of other kinds before it
// (a certificate) are skipped.
PemKeyRead ReadRsaPrivateKeyPem(std::string_view text, RsaPrivateKey& key);

}  // namespace vantrel
