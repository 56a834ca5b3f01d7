// Request signing: HMAC-SHA256 with the account's secret, and RSA (PKCS #1
// v1.5 over SHA-256) with a private key read from a PEM file.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// The raw 32-byte digest.
std::string HmacSha256(std::string_view key, std::string_view data);

// The raw signature of data with the private key in the PEM file (PKCS #8
// "PRIVATE KEY" or PKCS #1 "RSA PRIVATE KEY"), read anew on every call. Throws
// std::runtime_error naming the file, never the data: unreadable file, a key
// behind a passphrase, a key of a type that cannot sign this way.
std::string SignWithPemKey(const std::string& keyFile, std::string_view data);

}  // namespace vantrel
