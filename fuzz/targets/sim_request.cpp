// exchange-sim's request reading: parameters, keys, signatures and every
// route behind them. The input is text: a flags character, then the path,
// the query and the body, one per line (the body runs to the end).
//   flags % 4: GET, POST, DELETE, PUT
//   flags & 4: send the HMAC account's key     flags & 8: sign with its secret
//   flags & 16: use the RSA account instead (key, and signature with flags & 8)
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "harness.h"
#include "rest/api_error.h"
#include "rest/params.h"
#include "rest/rest_api.h"
#include "rest/signature.h"
#include "sim/rest_rsa_keys.h"

namespace {

constexpr const char* kKey = "fuzzHmacKey0123456789";
constexpr const char* kSecret = "fuzzHmacSecret9876543210";
constexpr const char* kRsaKey = "fuzzRsaKey0123456789";
constexpr int64_t kStart = 1767225600000;  // 2026-01-01 00:00:00 UTC
constexpr int64_t kNow = kStart + 1000;

const sim::testing::RsaTestKey& RsaKey() {
  static const sim::testing::RsaTestKey key;
  return key;
}

sim::EngineConfig Config() {
  sim::EngineConfig config = sim::DefaultConfig(kKey, kSecret);
  sim::AccountConfig rsa = config.accounts.front();
  rsa.apiKey = kRsaKey;
  rsa.secret.clear();
  rsa.rsaPublicKeyPem = RsaKey().PublicPem();
  config.accounts.push_back(rsa);
  return config;
}

// Splits off the text up to the next line break.
std::string_view Line(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// The parameter reader alone, with every kind of value it knows.
void ReadParams(std::string_view query, std::string_view body) {
  try {
    const sim::Params params = sim::Params::Parse(query, body);
    for (const char* name : {"symbol", "price", "quantity", "timestamp", "recvWindow", "limit",
                             "newClientOrderId", "signature"}) {
      try {
        (void)params.Text(name);
        (void)params.Decimal(name);
        (void)params.Integer(name);
        (void)params.Bool(name);
      } catch (const sim::ApiError&) {
      }
    }
    params.CheckAllRead({"symbol", "timestamp"});
  } catch (const sim::ApiError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const sim::EngineConfig config = Config();
  std::string_view rest = vantrel::fuzz::AsText(data + 1, size - 1);
  const uint8_t flags = data[0];
  sim::RestRequest request;
  static const char* const kMethods[] = {"GET", "POST", "DELETE", "PUT"};
  request.method = kMethods[flags % 4];
  request.path = std::string(Line(rest));
  request.query = std::string(Line(rest));
  request.body = std::string(rest);
  ReadParams(request.query, request.body);
  (void)sim::UrlDecode(request.query);

  const bool rsa = (flags & 16) != 0;
  if ((flags & 4) != 0 || rsa) request.headers["x-mbx-apikey"] = rsa ? kRsaKey : kKey;
  if ((flags & 8) != 0) {
    const std::string payload = sim::SignaturePayload(request.query, request.body);
    request.query +=
        "&signature=" + (rsa ? sim::testing::PercentEncode(RsaKey().SignBase64(payload))
                             : sim::HmacSha256Hex(kSecret, payload));
  }

  sim::Engine engine(config, kStart);
  sim::RestApi api(engine);
  // A resting order for the order routes to find.
  sim::RestRequest place;
  place.method = "POST";
  place.path = "/api/v3/order";
  place.headers["x-mbx-apikey"] = kKey;
  place.query =
      "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=29000"
      "&newClientOrderId=fuzzOrder1&timestamp=" +
      std::to_string(kNow);
  place.query += "&signature=" + sim::HmacSha256Hex(kSecret, place.query);
  // Also proves the signing above is the exchange's: without it the fuzzer
  // would only ever meet the signature check.
  if (api.Handle(place, kNow).status != 200) std::abort();

  (void)api.Handle(request, kNow);
  return 0;
}
