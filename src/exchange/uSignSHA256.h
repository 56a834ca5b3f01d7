// Signs request queries with a PEM key file (RSA keys: PKCS #1 v1.5 over
// SHA-256). The key file is read on every call; nothing is cached.
#pragma once

#include <cstddef>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace vantrel {

class TSignSHA256 {
 public:
  TSignSHA256() = default;
  TSignSHA256(const TSignSHA256&) = delete;
  TSignSHA256& operator=(const TSignSHA256&) = delete;
  virtual ~TSignSHA256() = default;

  // kind 0: a private key, kind 1: a public key. Null when the file cannot be
  // read as such a key; the caller frees the key with EVP_PKEY_free. Only
  // where OpenSSL reads the keys (not in the Windows build).
  EVP_PKEY* ReadKey(const std::string& fileName, int kind);

  // Base64 (no line breaks) of the signature of `data` with the private key
  // in keyFile. Throws std::runtime_error when the key cannot be read or the
  // signing fails; the message names the file, never the data.
  std::string Sign(const std::string& keyFile, const std::string& data);
};

// Standard Base64 with padding and no line breaks.
std::string Base64Encode(const unsigned char* data, size_t size);

}  // namespace vantrel
