#include <gtest/gtest.h>

#include "platform/curl_http.h"

namespace vantrel {
namespace {

TEST(LoopbackPolicy, Hosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},     {"127.255.10.3", true},
      {"localhost", true},     {"LocalHost", true},
      {"[::1]", true},         {"::1", true},
      {"128.0.0.1", false},    {"127.0.0", false},
      {"127.0.0.1.5", false},  {"127.0.0.256", false},
      {"127.evil.com", false}, {"localhost.evil.com", false},
      {"[::2]", false},        {"", false},
      {"10.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(LoopbackPolicy, RequestUrls) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.binance.com/api/v3/time", true},
      {"https://api.telegram.org/bot1:A/sendMessage?chat_id=1", true},
      {"http://127.0.0.1:18080/api/v3/time", true},
      {"http://localhost:18080/x", true},
      {"http://[::1]:18080/x", true},
      {"HTTP://127.0.0.1/x", true},
      {"http://api.binance.com/api/v3/time", false},
      {"http://127.0.0.1.nip.io/x", false},
      {"http://127.0.0.1@evil.com/x", false},  // the host is what follows the user part
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckRequestUrl(c.url).empty(), c.allowed) << c.url;
}

TEST(LoopbackPolicy, RefusalNamesTheHostOnly) {
  const std::string error =
      CheckRequestUrl("http://api.binance.com/api/v3/order?signature=abcdef0123&symbol=BTCUSDT");
  EXPECT_NE(error.find("api.binance.com"), std::string::npos) << error;
  EXPECT_EQ(error.find("signature"), std::string::npos) << error;
  EXPECT_EQ(error.find("abcdef"), std::string::npos) << error;
}

TEST(ScrubRequestParts, MasksEverythingButTheHost) {
  HttpRequest request;
  request.url = "https://api.telegram.org/bot123:TOKEN/sendMessage?chat_id=777&text=hello";
  request.headers = {"X-MBX-APIKEY: KEYVALUE42"};
  request.body = "symbol=BTCUSDT&signature=deadbeef99";
  const std::string text =
      "failed for https://api.telegram.org/bot123:TOKEN/sendMessage?chat_id=777&text=hello, "
      "path /bot123:TOKEN/sendMessage, value 777, key KEYVALUE42, sig deadbeef99";
  const std::string scrubbed = ScrubRequestParts(text, request);
  for (const char* secret : {"TOKEN", "777", "hello", "KEYVALUE42", "deadbeef99"}) {
    EXPECT_EQ(scrubbed.find(secret), std::string::npos) << secret << " in " << scrubbed;
  }
  EXPECT_NE(scrubbed.find("api.telegram.org"), std::string::npos) << scrubbed;
  EXPECT_EQ(ScrubRequestParts("Could not resolve host: api.telegram.org", request),
            "Could not resolve host: api.telegram.org");
}

TEST(CurlHttpClient, RefusesPlainHttpToARemoteHostWithoutSending) {
  CurlHttpClient client;
  HttpRequest request;
  request.url = "http://example.invalid/api?signature=abc123";
  const HttpResponse response = client.Send(request);
  EXPECT_TRUE(response.transportFailed);
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.error.find("example.invalid"), std::string::npos) << response.error;
  EXPECT_EQ(response.error.find("abc123"), std::string::npos) << response.error;
}

}  // namespace
}  // namespace vantrel
