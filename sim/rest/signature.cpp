/*
 * Rebuilds the text a client signed and checks a signature over it, either with a shared secret
 * (HMAC-SHA256) or with an RSA public key. SignaturePayload produces the payload that both
 * verifiers expect; they compare or verify it as given and do no parsing of their own. The HMAC
 * side keeps one OpenSSL context per thread and rekeys it on each call, while the RSA side reads
 * the PEM key anew each time.
 */
#include "rest/signature.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

namespace sim {
namespace {

// Everything but the signature pair stays byte for byte, as the client signed it.
std::string WithoutSignature(std::string_view raw) {
  // "a=1&signature=ff&b=2" becomes "a=1&b=2".
  std::string out;
  bool first = true;
  size_t start = 0;
  // With <= an empty piece after a trailing '&' still counts as a pair, so "a=1&" comes out as
  // "a=1&" and not as "a=1".
  while (start <= raw.size()) {
    size_t end = raw.find('&', start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view pair = raw.substr(start, end - start);
    // The whole name is compared, so "signatureX=1" stays. Without a '=' the whole pair is the
    // name, so a bare "signature" goes too.
    if (pair.substr(0, pair.find('=')) != "signature") {
      // A flag, not out.empty(), decides on the separator, because the first kept pair can be
      // empty: "&a=1" must keep its leading '&'.
      if (!first) out += '&';
      out += pair;
      first = false;
    }
    start = end + 1;
  }
  return out;
}

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The BIO reads straight from pem's memory without copying it. Text that is no readable public key
// gives a null pointer.
PkeyPtr ReadPublicKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return nullptr;
  PkeyPtr key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3, 0);
  int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes, so they are cut off here: four characters ending
  // in "==" decode to length 3, less 2, which leaves one byte.
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<size_t>(length) - padding);
  return true;
}

// HMAC() looks the algorithm up in the provider on every call, which shows in
// the request path's profile; a context per thread, its digest set once, only
// takes a fresh key per call.
EVP_MAC_CTX* ThreadHmacSha256() {
  // Built on a thread's first call and freed when the thread ends. If the setup fails, ctx stays
  // null for that thread, so callers must check it.
  struct Holder {
    EVP_MAC_CTX* ctx = nullptr;
    Holder() {
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      if (mac == nullptr) return;
      ctx = EVP_MAC_CTX_new(mac);  // holds its own reference to mac
      EVP_MAC_free(mac);
      char digestName[] = "SHA256";
      // A length of 0 lets OpenSSL measure the digest name itself.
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

// Each part is stripped on its own before joining: query "a=1&signature=ff" and body "b=2" give
// "a=1b=2".
std::string SignaturePayload(std::string_view rawQuery, std::string_view rawBody) {
  return WithoutSignature(rawQuery) + WithoutSignature(rawBody);
}

std::string HmacSha256Hex(std::string_view secret, std::string_view payload) {
  // A null key would make the context reuse the previous call's key.
  static const unsigned char kNoKey = 0;
  const auto* key =
      secret.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(secret.data());
  unsigned char digest[EVP_MAX_MD_SIZE];
  size_t length = 0;
  EVP_MAC_CTX* ctx = ThreadHmacSha256();
  // Passing a key restarts the context, so nothing of an earlier payload carries over; the null
  // parameters keep the digest chosen at setup.
  if (ctx == nullptr || EVP_MAC_init(ctx, key, secret.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) !=
          1 ||
      EVP_MAC_final(ctx, digest, &length, sizeof digest) != 1) {
    ERR_clear_error();
    length = 0;  // no digest: matches no signature
  }
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool VerifyHmacSignature(std::string_view secret, std::string_view payload,
                         std::string_view signatureHex) {
  std::string expected = HmacSha256Hex(secret, payload);
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (signatureHex.size() != expected.size()) return false;
  std::string given(signatureHex);
  for (char& c : given) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  // The comparison takes the same time wherever the digits differ.
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

bool VerifyRsaSignature(const std::string& publicKeyPem, std::string_view payload,
                        std::string_view signatureBase64) {
  PkeyPtr key = ReadPublicKey(publicKeyPem);
  std::vector<unsigned char> signature;
  if (!key || !DecodeBase64(signatureBase64, signature)) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return false;
  EVP_PKEY_CTX* keyContext = nullptr;
  // The order matters: the init call fills keyContext, which the padding call then needs.
  // DigestVerify can return 0 or a negative value, so only 1 counts as a match.
  bool ok =
      EVP_DigestVerifyInit(context, &keyContext, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1 &&
      EVP_DigestVerify(context, signature.data(), signature.size(),
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
  // keyContext belongs to context and is freed with it.
  EVP_MD_CTX_free(context);
  return ok;
}

// A readable key of another type, such as an elliptic curve key, also gives false.
bool IsRsaPublicKey(const std::string& publicKeyPem) {
  PkeyPtr key = ReadPublicKey(publicKeyPem);
  return key && EVP_PKEY_base_id(key.get()) == EVP_PKEY_RSA;
}

}  // namespace sim
