// Signing through the system's CNG (BCrypt), with the key's numbers read from
// the PEM file by pem_key.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/pem_key.h"
#include "platform/signing.h"

namespace vantrel {

namespace {

using Bytes = std::vector<unsigned char>;

// Owns one CNG provider handle. It cannot be copied, since two owners would close the same handle
// twice. The functions below keep their instances as local statics, opened at first use and shared
// by later calls; if opening throws, the next call tries again.
class Algorithm {
 public:
  Algorithm(const wchar_t* name, ULONG flags) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, name, nullptr, flags)))
      throw std::runtime_error("Cannot open the system's cryptography provider");
  }
  ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// SHA-256 of data, keyed (HMAC) when the algorithm was opened for it.
std::string Digest(const Algorithm& algorithm, std::string_view key, std::string_view data) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  // CNG's parameters are not const, though it only reads the key and the data; hence the casts
  // here and below.
  auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  const bool ok =
      BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), &hash, nullptr, 0,
                                      key.empty() ? nullptr : secret,
                                      static_cast<ULONG>(key.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                    static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  // The chain above stops at its first failure, so hash is still null when creating it failed.
  if (hash) BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// The value must not be longer than width: the subtraction is unsigned and would wrap. A 127-byte
// value at width 128 gets one zero in front.
void Append(Bytes& blob, const Bytes& value, size_t width) {
  blob.insert(blob.end(), width - value.size(), 0);  // big-endian, left-padded
  blob.insert(blob.end(), value.begin(), value.end());
}

// Counts all bits, then takes off the zero bits at the top of the first byte: three bytes starting
// with 0x01 give 24 - 7 = 17. The number must come without leading zero bytes, because a zero
// first byte would run the count down to 0. Empty input gives 0.
ULONG BitLength(const Bytes& n) {
  ULONG bits = static_cast<ULONG>(n.size()) * 8;
  for (unsigned char top = n.empty() ? 0 : n[0]; bits > 0 && !(top & 0x80); top <<= 1) --bits;
  return bits;
}

// The key as CNG's full private blob: header, e, n, p, q, dp, dq, qinv, d.
Bytes FullPrivateBlob(const RsaPrivateKey& key) {
  // The longest of the five sets one width for all of them, so Append never gets a value longer
  // than its field.
  const size_t prime =
      std::max({key.p.size(), key.q.size(), key.dp.size(), key.dq.size(), key.qinv.size()});
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAFULLPRIVATE_MAGIC;
  header.BitLength = BitLength(key.n);
  header.cbPublicExp = static_cast<ULONG>(key.e.size());
  header.cbModulus = static_cast<ULONG>(key.n.size());
  header.cbPrime1 = static_cast<ULONG>(prime);
  header.cbPrime2 = static_cast<ULONG>(prime);
  Bytes blob(reinterpret_cast<const unsigned char*>(&header),
             reinterpret_cast<const unsigned char*>(&header) + sizeof header);
  Append(blob, key.e, key.e.size());
  Append(blob, key.n, key.n.size());
  for (const Bytes* part : {&key.p, &key.q, &key.dp, &key.dq, &key.qinv})
    Append(blob, *part, prime);
  // The private exponent's field is as wide as the modulus, not as the exponent itself.
  Append(blob, key.d, key.n.size());
  return blob;
}

// Reports failure through ok, because an empty file also gives an empty text: there ok is true.
std::string ReadWholeFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ok = !in.bad();
  return text;
}

}  // namespace

std::string HmacSha256(std::string_view key, std::string_view data) {
  static const Algorithm hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return Digest(hmac, key, data);
}

// Makes an RSA PKCS #1 v1.5 signature over the SHA-256 of data and returns its raw bytes. The key
// file is read and imported again on each call, so a replaced file counts from the next call on;
// only the providers are kept.
std::string SignWithPemKey(const std::string& keyFile, std::string_view data) {
  const std::string unreadable = "Cannot read the private key from \"" + keyFile + "\"";
  bool readable = false;
  const std::string text = ReadWholeFile(keyFile, readable);
  if (!readable) throw std::runtime_error(unreadable);
  RsaPrivateKey rsa;
  // Only kRsa goes on to the signing; the other results throw, each with the reason the user can
  // act on.
  switch (ReadRsaPrivateKeyPem(text, rsa)) {
    case PemKeyRead::kRsa:
      break;
    case PemKeyRead::kPassphrase:
      throw std::runtime_error("The private key in \"" + keyFile +
                               "\" is protected by a passphrase; the bot needs a key without one");
    case PemKeyRead::kOtherType:
      throw std::runtime_error("Cannot sign with the key in \"" + keyFile +
                               "\" (unsupported key type)");
    case PemKeyRead::kUnreadable:
      throw std::runtime_error(unreadable);
  }

  static const Algorithm sha256(BCRYPT_SHA256_ALGORITHM, 0);
  const std::string hash = Digest(sha256, {}, data);
  static const Algorithm rsaAlgorithm(BCRYPT_RSA_ALGORITHM, 0);
  Bytes blob = FullPrivateBlob(rsa);
  BCRYPT_KEY_HANDLE key = nullptr;
  const NTSTATUS imported =
      BCryptImportKeyPair(rsaAlgorithm.get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, &key,
                          blob.data(), static_cast<ULONG>(blob.size()), BCRYPT_NO_KEY_VALIDATION);
  // The blob holds the private numbers in the clear. It is wiped before the import's status is
  // checked, so a failed import clears it too.
  SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(imported)) throw std::runtime_error(unreadable);
  // The padding writes the hash algorithm's identifier into the signature, so this name must match
  // the algorithm that made the digest above.
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  auto* digest = reinterpret_cast<PUCHAR>(const_cast<char*>(hash.data()));
  ULONG size = 0;
  std::string signature;
  // With no output buffer this call only reports the signature's size; the second one signs. A
  // 2048-bit key needs 256 bytes.
  bool ok = BCRYPT_SUCCESS(BCryptSignHash(key, &padding, digest, static_cast<ULONG>(hash.size()),
                                          nullptr, 0, &size, BCRYPT_PAD_PKCS1));
  if (ok) {
    signature.resize(size);
    ok = BCRYPT_SUCCESS(BCryptSignHash(key, &padding, digest, static_cast<ULONG>(hash.size()),
                                       reinterpret_cast<PUCHAR>(signature.data()), size, &size,
                                       BCRYPT_PAD_PKCS1));
    signature.resize(size);
  }
  // Destroyed before the throw, so a failed signing releases the key as well.
  BCryptDestroyKey(key);
  if (!ok) throw std::runtime_error("Cannot sign with the key in \"" + keyFile + "\"");
  return signature;
}

}  // namespace vantrel
