#include "exchange/uSignSHA256.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vantrel {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

EVP_PKEY* TSignSHA256::ReadKey(const std::string& fileName, int kind) {
  BIO* bio = BIO_new_file(fileName.c_str(), "r");
  if (bio == nullptr) return nullptr;
  EVP_PKEY* key = kind == 0 ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                            : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

std::string TSignSHA256::Sign(const std::string& keyFile, const std::string& data) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(ReadKey(keyFile, 0));
  if (!key) throw std::runtime_error("Cannot read the private key from \"" + keyFile + "\"");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::runtime_error("Cannot create a digest context");
  size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) {
    throw std::runtime_error("Cannot sign with the key in \"" + keyFile + "\"");
  }
  std::vector<unsigned char> signature(length);
  if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1) {
    throw std::runtime_error("Cannot sign with the key in \"" + keyFile + "\"");
  }
  return Base64Encode(signature.data(), length);
}

std::string Base64Encode(const unsigned char* data, size_t size) {
  // EVP_EncodeBlock also writes a closing NUL.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace vantrel
