// An RSA key pair made for a test, and signing with it as a client does.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cctype>
#include <string>
#include <vector>

namespace sim::testing {

// Owns one OpenSSL key from construction to destruction. Copying is deleted because a second owner
// would free the same key again. Both methods leave the key unchanged, so one object can sign many
// payloads and hand out its matching public key.
class RsaTestKey {
 public:
  explicit RsaTestKey(unsigned bits = 2048) : key_(EVP_RSA_gen(bits)) {}
  ~RsaTestKey() { EVP_PKEY_free(key_); }
  RsaTestKey(const RsaTestKey&) = delete;
  RsaTestKey& operator=(const RsaTestKey&) = delete;

  std::string PublicPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key_);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the text has to be copied before BIO_free.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
  }

  // Base64 of the PKCS#1 v1.5 SHA-256 signature (not yet percent-encoded).
  std::string SignBase64(const std::string& payload) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_);
    size_t length = 0;
    // With a null buffer this call just reports the signature size, 256 bytes for a 2048-bit key;
    // the second call signs and sets the final length.
    EVP_DigestSign(context, nullptr, &length,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::vector<unsigned char> signature(length);
    EVP_DigestSign(context, signature.data(), &length,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    EVP_MD_CTX_free(context);
    // Base64 turns three bytes into four characters, rounded up: 256 bytes give 4 * 86 = 344.
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize drops.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), signature.data(),
                                  static_cast<int>(length));
    base64.resize(static_cast<size_t>(written));
    return base64;
  }

 private:
  EVP_PKEY* key_;
};

// Percent-encoding of a Base64 text for a query string.
inline std::string PercentEncode(const std::string& text) {
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  // Unsigned, because isalnum and the table index c >> 4 both need a non-negative value. Base64's
  // '+', '/' and '=' become %2B, %2F and %3D.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace sim::testing
