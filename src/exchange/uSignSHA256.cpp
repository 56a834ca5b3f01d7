/*
 * Signs data with a PEM key file and returns the raw signature bytes as Base64 text, which
 * Base64Encode builds without any crypto library.
 */
#include "exchange/uSignSHA256.h"

#include <cstdint>

#include "platform/signing.h"

namespace vantrel {

std::string TSignSHA256::Sign(const std::string& keyFile, const std::string& data) {
  const std::string signature = SignWithPemKey(keyFile, data);
  return Base64Encode(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

std::string Base64Encode(const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters, so 256 bytes need 344.
  out.reserve(4 * ((size + 2) / 3));
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t bits = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    for (int k = 0; k < 4; ++k) out += kAlphabet[(bits >> (18 - 6 * k)) & 63];
  }
  // One byte left over gives two characters and "==", two bytes give three and "="; the missing
  // low bits stay zero.
  if (const size_t rest = size - i; rest > 0) {
    uint32_t bits = uint32_t{data[i]} << 16;
    if (rest == 2) bits |= uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(bits >> 18) & 63];
    out += kAlphabet[(bits >> 12) & 63];
    out += rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vantrel
