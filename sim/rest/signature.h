// Request signatures as the exchange checks them.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// The signed text: the raw query, then the raw body, with no separator and
// with each `signature` pair removed.
std::string SignaturePayload(std::string_view rawQuery, std::string_view rawBody);

std::string HmacSha256Hex(std::string_view secret, std::string_view payload);

// Hex HMAC-SHA256; the hex digits' case does not matter.
bool VerifyHmacSignature(std::string_view secret, std::string_view payload,
                         std::string_view signatureHex);

// RSASSA-PKCS1-v1_5 with SHA-256, Base64 (already percent-decoded).
// False on a bad key, bad Base64 or a wrong signature.
bool VerifyRsaSignature(const std::string& publicKeyPem, std::string_view payload,
                        std::string_view signatureBase64);

// True when the PEM text holds a public key OpenSSL can read.
bool IsRsaPublicKey(const std::string& publicKeyPem);

}  // namespace sim
