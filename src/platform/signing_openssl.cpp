#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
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

// HMAC() looks the algorithm up in the provider on every call, which shows in
// a cycle's profile; a context per thread, its digest set once, only takes a
// fresh key per call.
EVP_MAC_CTX* ThreadHmacSha256() {
  struct Holder {
    EVP_MAC_CTX* ctx = nullptr;
    Holder() {
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      if (mac == nullptr) return;
      ctx = EVP_MAC_CTX_new(mac);  // holds its own reference to mac
      EVP_MAC_free(mac);
      char digestName[] = "SHA256";
      const OSSL_PARAM params[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
          OSSL_PARAM_construct_end()};
      if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        ctx = nullptr;
      }
      ERR_clear_error();
    }
    ~Holder() { EVP_MAC_CTX_free(ctx); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
  };
  thread_local Holder holder;
  return holder.ctx;
}

}  // namespace

EVP_PKEY* TSignSHA256::ReadKey(const std::string& fileName, int kind) {
  return ReadKeyFile(fileName, kind, nullptr);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  // A null key would make the context reuse the previous call's key.
  static const unsigned char kNoKey = 0;
  const auto* keyBytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  EVP_MAC_CTX* ctx = ThreadHmacSha256();
  if (ctx == nullptr || EVP_MAC_init(ctx, keyBytes, key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx, digest, &length, sizeof digest) != 1) {
    ERR_clear_error();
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
