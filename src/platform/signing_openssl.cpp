#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "exchange/uSignSHA256.h"
#include "platform/signing.h"

namespace vantrel {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Asked for a passphrase: the bot runs unattended, so it never prompts (the
// library's default would read the terminal at every request). Notes the
// question and gives no passphrase, which fails the read.
int RefusePassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* asked) {
  if (asked != nullptr) *static_cast<bool*>(asked) = true;
  return -1;
}

EVP_PKEY* ReadKeyFile(const std::string& fileName, int kind, bool* passphraseAsked) {
  BIO* bio = BIO_new_file(fileName.c_str(), "r");
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = kind == 0
                      ? PEM_read_bio_PrivateKey(bio, nullptr, RefusePassphrase, passphraseAsked)
                      : PEM_read_bio_PUBKEY(bio, nullptr, RefusePassphrase, passphraseAsked);
  BIO_free(bio);
  // Failed reads leave their reasons queued; they must not surface later.
  ERR_clear_error();
  return key;
}

}  // namespace

EVP_PKEY* TSignSHA256::ReadKey(const std::string& fileName, int kind) {
  return ReadKeyFile(fileName, kind, nullptr);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string SignWithPemKey(const std::string& keyFile, std::string_view data) {
  bool passphraseAsked = false;
  std::unique_ptr<EVP_PKEY, KeyFree> key(ReadKeyFile(keyFile, 0, &passphraseAsked));
  if (!key && passphraseAsked) {
    throw std::runtime_error("The private key in \"" + keyFile +
                             "\" is protected by a passphrase; the bot needs a key without one");
  }
  if (!key) throw std::runtime_error("Cannot read the private key from \"" + keyFile + "\"");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::runtime_error("Cannot create a digest context");
  size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) {
    ERR_clear_error();
    throw std::runtime_error("Cannot sign with the key in \"" + keyFile +
                             "\" (unsupported key type)");
  }
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1) {
    throw std::runtime_error("Cannot sign with the key in \"" + keyFile + "\"");
  }
  return std::string(reinterpret_cast<const char*>(signature.data()), length);
}

}  // namespace vantrel
