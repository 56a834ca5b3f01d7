/*
 * Checks request signing from the signed text up to the verdict. SignaturePayload decides which
 * bytes are signed, and the HMAC and RSA verifiers are then run over such text with good and
 * altered input. The HMAC cases are fixed payloads with fixed hex answers, while the RSA cases
 * sign with a key made during the test and send the result through percent-encoding and
 * Params::Parse, as a request would. Rejected input must give a plain false.
 */
#include <gtest/gtest.h>

#include "rest/params.h"
#include "rest/signature.h"
#include "rest_rsa_keys.h"

namespace sim {
namespace {

// The documented example key pair and payloads.
constexpr const char* kSecret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";

// Query and body are joined with nothing between them, so the first case contains "GTCquantity=1".
// The signature parameter goes together with one '&': "a=1&signature=ff&b=2" becomes "a=1&b=2".
// What remains keeps its exact bytes, so "%20" stays encoded and the doubled and trailing '&'
// survive, since the client signed the text in that form.
TEST(RestSignature, PayloadJoinsQueryAndBodyWithoutSignature) {
  struct Case {
    const char* query;
    const char* body;
    const char* payload;
  } cases[] = {
      {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC",
       "quantity=1&price=0.1&recvWindow=5000&timestamp=1499827319559&signature=ab",
       "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTCquantity=1&price=0.1&recvWindow=5000&"
       "timestamp=1499827319559"},
      {"a=1&signature=ff&b=2", "", "a=1&b=2"},
      {"", "x=%20y&signature=00", "x=%20y"},
      {"signature=00", "", ""},
      {"a=1&&b=2&signature=00", "c=3&", "a=1&&b=2c=3&"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SignaturePayload(c.query, c.body), c.payload) << c.query << " | " << c.body;
  }
}

TEST(RestSignature, HmacMatchesDocumentedExamples) {
  struct Case {
    const char* payload;
    const char* signature;
    bool valid;
  } cases[] = {
      {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
       "timestamp=1499827319559",
       "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71", true},
      {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTCquantity=1&price=0.1&recvWindow=5000&"
       "timestamp=1499827319559",
       "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77", true},
      // Hex case does not matter.
      {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTCquantity=1&price=0.1&recvWindow=5000&"
       "timestamp=1499827319559",
       "0FD168B8DDB4876A0358A8D14D0C9F3DA0E9B20C5D52B2A00FCF7D1C602F9A77", true},
      // One changed byte of payload, a truncated signature, an empty one.
      {"symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTCquantity=2&price=0.1&recvWindow=5000&"
       "timestamp=1499827319559",
       "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77", false},
      {"symbol=LTCBTC", "0fd168b8", false},
      {"symbol=LTCBTC", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyHmacSignature(kSecret, c.payload, c.signature), c.valid)
        << c.payload << " / " << c.signature;
  }
  // VerifyHmacSignature takes either hex case, so this line is what pins the digest text itself to
  // lower case.
  EXPECT_EQ(HmacSha256Hex(kSecret, cases[0].payload), cases[0].signature);
}

TEST(RestSignature, RsaChecksPkcs1Sha256OverExactPayload) {
  testing::RsaTestKey key;
  // A second valid pair, so that one rejection below comes from the wrong key and not from an
  // unreadable one.
  testing::RsaTestKey otherKey;
  const std::string payload = "symbol=BTCUSDT&side=SELL&timestamp=1700000000000";
  const std::string signature = key.SignBase64(payload);
  // Asserted first: with an unreadable PEM the rejections further down would pass without proving
  // anything.
  ASSERT_TRUE(IsRsaPublicKey(key.PublicPem()));

  // As sent: percent-encoded in the query, decoded by the parameter reader.
  Params sent = Params::Parse(payload + "&signature=" + testing::PercentEncode(signature), "");
  // Find gives a pointer that is null when the parameter is absent, so this must hold before the
  // next line dereferences it.
  ASSERT_NE(sent.Find("signature"), nullptr);
  EXPECT_TRUE(VerifyRsaSignature(key.PublicPem(), payload, *sent.Find("signature")));

  std::string flipped = signature;
  // Picks a letter that differs from the present one whatever it is. The text remains valid Base64
  // of the same length, so the rejection has to come from the RSA check and not from decoding.
  flipped[5] = flipped[5] == 'A' ? 'B' : 'A';
  // Each row spoils one input and keeps the other two good, so a wrongly accepted row points at
  // the check that let it through.
  struct Case {
    std::string pem, payload, signature;
    const char* what;
  } rejected[] = {
      {key.PublicPem(), payload + "0", signature, "other payload"},
      {otherKey.PublicPem(), payload, signature, "other key"},
      {key.PublicPem(), payload, flipped, "changed signature (case-sensitive)"},
      {key.PublicPem(), payload, "not base64!", "bad Base64"},
      {key.PublicPem(), payload, "", "empty"},
      {"not a key", payload, signature, "bad key"},
  };
  for (const Case& c : rejected) {
    EXPECT_FALSE(VerifyRsaSignature(c.pem, c.payload, c.signature)) << c.what;
  }
  // The PEM markers are right but the content is no key, so looking at the header line alone would
  // not be enough.
  EXPECT_FALSE(IsRsaPublicKey("-----BEGIN PUBLIC KEY-----\nxx\n-----END PUBLIC KEY-----\n"));
}

}  // namespace
}  // namespace sim
