// The PEM reader behind signing on Windows, checked on every system.
#include <gtest/gtest.h>

#include <string>

#include "platform/pem_key.h"
#include "support/pem_keys.h"

namespace vantrel {
namespace {

using namespace testing::pem;

std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    out += "0123456789ABCDEF"[b >> 4];
    out += "0123456789ABCDEF"[b & 15];
  }
  return out;
}

TEST(PemKey, BothFormsGiveTheNumbersOpenSslShows) {
  // openssl rsa -noout -modulus
  const std::string modulus =
      "B5870D5FF52E4F9F58AF57FEDAB1202ADFE96A37C4CD60E41F40DA17FB785D8E3EB54BDE9BD303BF367DF3486750"
      "6D0063D3DD0F47DDF1EE6805F53CFF50A685E0DF458A5A8FE5093B79BEFCF4CBF2981A52CA3F1C2698B659666EA6"
      "43EB255F374CE1F50674D1D0BA4150EEADCDF256001A4A75B86C3ED9935EC07E812D57E1";
  for (const char* pem : {kPkcs8, kPkcs1}) {
    RsaPrivateKey key;
    ASSERT_EQ(ReadRsaPrivateKeyPem(pem, key), PemKeyRead::kRsa) << pem;
    EXPECT_EQ(Hex(key.n), modulus);
    EXPECT_EQ(Hex(key.e), "010001");
    EXPECT_EQ(key.p.size() + key.q.size(), key.n.size());
  }
}

TEST(PemKey, WhatItCannotUse) {
  struct Case {
    std::string text;
    PemKeyRead result;
  } cases[] = {
      {kEncryptedPkcs8, PemKeyRead::kPassphrase},
      {kEncryptedPkcs1, PemKeyRead::kPassphrase},
      {kEcKey, PemKeyRead::kOtherType},
      {"", PemKeyRead::kUnreadable},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", PemKeyRead::kUnreadable},
      {"-----BEGIN PRIVATE KEY-----\nnot*base64\n-----END PRIVATE KEY-----\n",
       PemKeyRead::kUnreadable},
      // version 0 and nothing else
      {"-----BEGIN PRIVATE KEY-----\nMAMCAQA=\n-----END PRIVATE KEY-----\n",
       PemKeyRead::kUnreadable},
      // the key's text cut short
      {std::string(kPkcs1).substr(0, 400) + "\n-----END RSA PRIVATE KEY-----\n",
       PemKeyRead::kUnreadable},
      {"-----BEGIN PRIVATE KEY-----\nMIIB", PemKeyRead::kUnreadable},
  };
  for (const auto& c : cases) {
    RsaPrivateKey key;
    EXPECT_EQ(ReadRsaPrivateKeyPem(c.text, key), c.result) << c.text;
  }
}

}  // namespace
}  // namespace vantrel
