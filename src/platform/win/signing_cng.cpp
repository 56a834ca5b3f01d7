// Signing through the system's CNG (BCrypt). The PEM file is read here: a
// Base64 block holding a DER private key, PKCS #8 or PKCS #1, RSA only.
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

#include "platform/signing.h"

namespace vantrel {

namespace {

using Bytes = std::vector<unsigned char>;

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
  auto* secret = reinterpret_cast<PUCHAR>(const_cast<char*>(key.data()));
  const bool ok =
      BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), &hash, nullptr, 0,
                                      key.empty() ? nullptr : secret,
                                      static_cast<ULONG>(key.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                    static_cast<ULONG>(data.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) BCryptDestroyHash(hash);
  if (!ok) throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// --- PEM ---------------------------------------------------------------------

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  bool ended = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ended = true;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || ended) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<unsigned char>(bits >> 16));
      out.push_back(static_cast<unsigned char>(bits >> 8));
      out.push_back(static_cast<unsigned char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 2) out.push_back(static_cast<unsigned char>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<unsigned char>(bits >> 10));
    out.push_back(static_cast<unsigned char>(bits >> 2));
  }
  return out;
}

enum class PemKind { kPkcs8, kPkcs1, kEncrypted };

struct PemBlock {
  PemKind kind;
  std::string_view body;  // headers included for PKCS #1
};

// The first private-key block of the file, skipping any other (a certificate).
std::optional<PemBlock> FindPrivateKeyBlock(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const size_t labelStart = pos + kBegin.size();
    const size_t labelEnd = text.find("-----", labelStart);
    if (labelEnd == std::string_view::npos) return std::nullopt;
    const std::string_view label = text.substr(labelStart, labelEnd - labelStart);
    const std::string end = "-----END " + std::string(label) + "-----";
    const size_t bodyStart = labelEnd + 5;
    const size_t bodyEnd = text.find(end, bodyStart);
    if (bodyEnd == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(bodyStart, bodyEnd - bodyStart);
    if (label == "PRIVATE KEY") return PemBlock{PemKind::kPkcs8, body};
    if (label == "ENCRYPTED PRIVATE KEY") return PemBlock{PemKind::kEncrypted, body};
    if (label == "RSA PRIVATE KEY") {
      if (body.find("ENCRYPTED") != std::string_view::npos)
        return PemBlock{PemKind::kEncrypted, body};
      return PemBlock{PemKind::kPkcs1, body};
    }
    pos = bodyEnd + end.size();
  }
  return std::nullopt;
}

// --- DER ---------------------------------------------------------------------

struct Der {
  const unsigned char* p;
  const unsigned char* end;
};

// Reads one element of the given tag; its content becomes `inner`.
bool ReadElement(Der& der, unsigned char tag, Der& inner) {
  if (der.end - der.p < 2 || der.p[0] != tag) return false;
  const unsigned char* p = der.p + 1;
  size_t length = *p++;
  if (length & 0x80) {
    const int octets = length & 0x7f;
    if (octets == 0 || octets > 4 || der.end - p < octets) return false;
    length = 0;
    for (int i = 0; i < octets; ++i) length = (length << 8) | *p++;
  }
  if (static_cast<size_t>(der.end - p) < length) return false;
  inner = {p, p + length};
  der.p = p + length;
  return true;
}

// A non-negative INTEGER as big-endian bytes without leading zeros.
bool ReadUnsigned(Der& der, Bytes& out) {
  Der value{};
  if (!ReadElement(der, 0x02, value) || value.p == value.end || (value.p[0] & 0x80)) return false;
  while (value.end - value.p > 1 && value.p[0] == 0) ++value.p;
  out.assign(value.p, value.end);
  return true;
}

struct RsaKey {
  Bytes n, e, d, p, q, dp, dq, qinv;
};

bool ReadPkcs1(Der der, RsaKey& key) {
  Der seq{};
  Bytes version;
  return ReadElement(der, 0x30, seq) && ReadUnsigned(seq, version) && ReadUnsigned(seq, key.n) &&
         ReadUnsigned(seq, key.e) && ReadUnsigned(seq, key.d) && ReadUnsigned(seq, key.p) &&
         ReadUnsigned(seq, key.q) && ReadUnsigned(seq, key.dp) && ReadUnsigned(seq, key.dq) &&
         ReadUnsigned(seq, key.qinv);
}

enum class Pkcs8 { kRsa, kOtherType, kMalformed };

// PrivateKeyInfo: version, algorithm, the key as an octet string.
Pkcs8 ReadPkcs8(Der der, Der& rsaKey) {
  static constexpr unsigned char kRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                     0x0d, 0x01, 0x01, 0x01};
  Der seq{}, algorithm{}, oid{};
  Bytes version;
  if (!ReadElement(der, 0x30, seq) || !ReadUnsigned(seq, version) ||
      !ReadElement(seq, 0x30, algorithm) || !ReadElement(algorithm, 0x06, oid))
    return Pkcs8::kMalformed;
  const bool rsa = static_cast<size_t>(oid.end - oid.p) == sizeof kRsaEncryption &&
                   std::equal(oid.p, oid.end, kRsaEncryption);
  if (!ReadElement(seq, 0x04, rsaKey)) return Pkcs8::kMalformed;
  return rsa ? Pkcs8::kRsa : Pkcs8::kOtherType;
}

void Append(Bytes& blob, const Bytes& value, size_t width) {
  blob.insert(blob.end(), width - value.size(), 0);  // big-endian, left-padded
  blob.insert(blob.end(), value.begin(), value.end());
}

ULONG BitLength(const Bytes& n) {
  ULONG bits = static_cast<ULONG>(n.size()) * 8;
  for (unsigned char top = n.empty() ? 0 : n[0]; bits > 0 && !(top & 0x80); top <<= 1) --bits;
  return bits;
}

// The key as CNG's full private blob: header, e, n, p, q, dp, dq, qinv, d.
Bytes FullPrivateBlob(const RsaKey& key) {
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
  Append(blob, key.d, key.n.size());
  return blob;
}

bool Fits(const RsaKey& key) {
  const size_t n = key.n.size();
  return n > 0 && key.e.size() <= n && key.d.size() <= n && key.p.size() <= n &&
         key.q.size() <= n && key.dp.size() <= n && key.dq.size() <= n && key.qinv.size() <= n;
}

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

std::string SignWithPemKey(const std::string& keyFile, std::string_view data) {
  const std::string unreadable = "Cannot read the private key from \"" + keyFile + "\"";
  bool readable = false;
  const std::string text = ReadWholeFile(keyFile, readable);
  if (!readable) throw std::runtime_error(unreadable);
  const auto block = FindPrivateKeyBlock(text);
  if (!block) throw std::runtime_error(unreadable);
  if (block->kind == PemKind::kEncrypted) {
    throw std::runtime_error("The private key in \"" + keyFile +
                             "\" is protected by a passphrase; the bot needs a key without one");
  }
  std::string_view body = block->body;
  if (block->kind == PemKind::kPkcs1) {
    // Header lines ("Name: value") end with a blank line before the Base64.
    if (body.find(':') != std::string_view::npos) {
      const size_t blank =
          body.find("\n\n") != std::string_view::npos ? body.find("\n\n") : body.find("\r\n\r\n");
      if (blank == std::string_view::npos) throw std::runtime_error(unreadable);
      body = body.substr(blank);
    }
  }
  const auto der = Base64Decode(body);
  if (!der) throw std::runtime_error(unreadable);
  Der whole{der->data(), der->data() + der->size()};
  Der rsaDer = whole;
  if (block->kind == PemKind::kPkcs8) {
    switch (ReadPkcs8(whole, rsaDer)) {
      case Pkcs8::kRsa:
        break;
      case Pkcs8::kOtherType:
        throw std::runtime_error("Cannot sign with the key in \"" + keyFile +
                                 "\" (unsupported key type)");
      case Pkcs8::kMalformed:
        throw std::runtime_error(unreadable);
    }
  }
  RsaKey rsa;
  if (!ReadPkcs1(rsaDer, rsa) || !Fits(rsa)) throw std::runtime_error(unreadable);

  static const Algorithm sha256(BCRYPT_SHA256_ALGORITHM, 0);
  const std::string hash = Digest(sha256, {}, data);
  static const Algorithm rsaAlgorithm(BCRYPT_RSA_ALGORITHM, 0);
  Bytes blob = FullPrivateBlob(rsa);
  BCRYPT_KEY_HANDLE key = nullptr;
  const NTSTATUS imported =
      BCryptImportKeyPair(rsaAlgorithm.get(), nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, &key,
                          blob.data(), static_cast<ULONG>(blob.size()), BCRYPT_NO_KEY_VALIDATION);
  SecureZeroMemory(blob.data(), blob.size());
  if (!BCRYPT_SUCCESS(imported)) throw std::runtime_error(unreadable);
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  auto* digest = reinterpret_cast<PUCHAR>(const_cast<char*>(hash.data()));
  ULONG size = 0;
  std::string signature;
  bool ok = BCRYPT_SUCCESS(BCryptSignHash(key, &padding, digest, static_cast<ULONG>(hash.size()),
                                          nullptr, 0, &size, BCRYPT_PAD_PKCS1));
  if (ok) {
    signature.resize(size);
    ok = BCRYPT_SUCCESS(BCryptSignHash(key, &padding, digest, static_cast<ULONG>(hash.size()),
                                       reinterpret_cast<PUCHAR>(signature.data()), size, &size,
                                       BCRYPT_PAD_PKCS1));
    signature.resize(size);
  }
  BCryptDestroyKey(key);
  if (!ok) throw std::runtime_error("Cannot sign with the key in \"" + keyFile + "\"");
  return signature;
}

}  // namespace vantrel
