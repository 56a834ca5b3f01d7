/*
 * Turns PEM text into the eight RSA numbers in stages: find the block, drop any header lines,
 * decode the Base64, then walk the DER inside. Each stage reports failure through its return
 * value, which ReadRsaPrivateKeyPem maps to a PemKeyRead. The stages pass views and cursors into
 * the caller's text and the decoded buffer, so both must outlive them. The caller's key is written
 * only once the checks have passed.
 */
#include "platform/pem_key.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

namespace {

using Bytes = std::vector<unsigned char>;

// --- PEM ---------------------------------------------------------------------

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Six bits per character collect in `bits`, and every fourth character flushes three bytes.
// Whitespace is skipped anywhere, so line breaks need no handling beforehand. After the first '='
// only more '=' or whitespace may follow.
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
  // A single leftover character holds six bits, too few for a byte.
  if (count == 1) return std::nullopt;
  // Two leftovers hold 12 bits, the low four being filler: "TQ" is 19 and 16, so bits is 1232 and
  // the shift gives 77, 'M'.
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
    // The closing line must carry the same label, so the end of another kind of block cannot close
    // this one.
    const std::string end = "-----END " + std::string(label) + "-----";
    const size_t bodyStart = labelEnd + 5;
    const size_t bodyEnd = text.find(end, bodyStart);
    if (bodyEnd == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(bodyStart, bodyEnd - bodyStart);
    if (label == "PRIVATE KEY") return PemBlock{PemKind::kPkcs8, body};
    if (label == "ENCRYPTED PRIVATE KEY") return PemBlock{PemKind::kEncrypted, body};
    if (label == "RSA PRIVATE KEY") {
      // A traditional encrypted key keeps the plain label and is marked only in its header lines.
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
  // Long form: the low seven bits count the length octets, so 82 01 0A means 266. No octets (the
  // indefinite form) or more than four are refused.
  if (length & 0x80) {
    const int octets = length & 0x7f;
    if (octets == 0 || octets > 4 || der.end - p < octets) return false;
    length = 0;
    for (int i = 0; i < octets; ++i) length = (length << 8) | *p++;
  }
  // Checked against the bytes left before the end pointer is formed, so an oversized length cannot
  // reach past the buffer. On failure der stays where it was.
  if (static_cast<size_t>(der.end - p) < length) return false;
  inner = {p, p + length};
  der.p = p + length;
  return true;
}

// A non-negative INTEGER as big-endian bytes without leading zeros.
bool ReadUnsigned(Der& der, Bytes& out) {
  Der value{};
  // DER puts a zero byte before a number whose top bit is set, so 00 B3 becomes B3; a set top bit
  // without it means negative and is refused. Zero itself keeps one byte.
  if (!ReadElement(der, 0x02, value) || value.p == value.end || (value.p[0] & 0x80)) return false;
  while (value.end - value.p > 1 && value.p[0] == 0) ++value.p;
  out.assign(value.p, value.end);
  return true;
}

// The fields must be read in this order, which && guarantees. A failure midway leaves key partly
// filled, so the caller passes a scratch object.
bool ReadPkcs1(Der der, RsaPrivateKey& key) {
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
  // Read before the type is reported, so a broken structure counts as malformed even when the
  // algorithm is not RSA.
  if (!ReadElement(seq, 0x04, rsaKey)) return Pkcs8::kMalformed;
  return rsa ? Pkcs8::kRsa : Pkcs8::kOtherType;
}

bool Fits(const RsaPrivateKey& key) {
  const size_t n = key.n.size();
  return n > 0 && key.e.size() <= n && key.d.size() <= n && key.p.size() <= n &&
         key.q.size() <= n && key.dp.size() <= n && key.dq.size() <= n && key.qinv.size() <= n;
}

}  // namespace

PemKeyRead ReadRsaPrivateKeyPem(std::string_view text, RsaPrivateKey& key) {
  const auto block = FindPrivateKeyBlock(text);
  if (!block) return PemKeyRead::kUnreadable;
  if (block->kind == PemKind::kEncrypted) return PemKeyRead::kPassphrase;
  std::string_view body = block->body;
  // ':' is not a Base64 character, so finding one means header lines are present.
  if (block->kind == PemKind::kPkcs1 && body.find(':') != std::string_view::npos) {
    // Header lines ("Name: value") end with a blank line before the Base64.
    size_t blank = body.find("\n\n");
    if (blank == std::string_view::npos) blank = body.find("\r\n\r\n");
    if (blank == std::string_view::npos) return PemKeyRead::kUnreadable;
    // The line breaks still at the front are skipped by Base64Decode.
    body = body.substr(blank);
  }
  const auto der = Base64Decode(body);
  if (!der) return PemKeyRead::kUnreadable;
  Der whole{der->data(), der->data() + der->size()};
  // For PKCS #1 the whole buffer is the key; for PKCS #8 ReadPkcs8 narrows this to the octet
  // string's content.
  Der rsaDer = whole;
  if (block->kind == PemKind::kPkcs8) {
    switch (ReadPkcs8(whole, rsaDer)) {
      case Pkcs8::kRsa:
        break;
      case Pkcs8::kOtherType:
        return PemKeyRead::kOtherType;
      case Pkcs8::kMalformed:
        return PemKeyRead::kUnreadable;
    }
  }
  RsaPrivateKey read;
  if (!ReadPkcs1(rsaDer, read) || !Fits(read)) return PemKeyRead::kUnreadable;
  key = std::move(read);
  return PemKeyRead::kRsa;
}

}  // namespace vantrel
