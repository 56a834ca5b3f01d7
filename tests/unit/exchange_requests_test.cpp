// What every exchange call sends: method, address, body, headers, parameter
// order, signature, weight, pause, and the lines each prints on failure.
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <functional>
#include <memory>

#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request.h"
#include "exchange/time_sync.h"
#include "exchange/uSignSHA256.h"
#include "exchange_fixture.h"
#include "platform/signing.h"

namespace vantrel::testing {
namespace {

const std::string kTs = "1700000000000";  // time stamp when the pause < 1 s
// The stamp after a pause of 1500 ms. It is taken after the sleep and cut to whole seconds, so
// 1700000001500 is sent as 1700000001000, while a pause of 450 ms leaves it at kTs.
const std::string kTsLater = "1700000001000";
const std::string kId = "L1700000000B1699999999N001";

// One row per call and variant, holding everything the call sends and prints. An empty query marks
// a public call, which has neither signature nor key header. The pause follows from the weight,
// HTTP_PAUSE * weight / 10, so weight 3 gives 450 ms; the row for OrderCancel is the exception,
// with 15 ms at weight 1.
struct CallCase {
  const char* name;
  std::function<void(Bot&)> run;
  const char* method;
  std::string target;  // path (signed) or path + query (public)
  std::string query;   // the signed query; empty for a public call
  bool postBody;       // signed query travels as the body
  bool formHeaders;
  const char* startLine;
  const char* errorPrefix;
  const char* label;
  int weight;
  int64_t pauseAt1500;  // sleep with HTTP_PAUSE 1500
};

// The table both tests below run through, so a new call added here is checked for its request, its
// error lines and its log separator together. The queries are written out in full because the
// signature covers the exact text: the same parameters in another order would be a different
// request.
std::vector<CallCase> AllCalls() {
  const std::string sym = "symbol=BTCUSDT";
  // Ends at the equals sign so that a row can add its own stamp. In the placing calls the client
  // order ids follow after the stamp.
  const std::string win = "&recvWindow=5000&timestamp=";
  // The order rows cover what depends on the type: a market order carries no price, stop price or
  // time in force, and a stop limit order carries all three. Numbers given in exponent form are
  // written out, so 1.5E-5 is sent as 0.000015 and 2E3 as 2000.
  return {
      {"GetBalance", [](Bot& b) { GetBalance(b); }, "GET", "/api/v3/account",
       "recvWindow=5000&timestamp=" + kTsLater, false, true, "Getting Balance ...",
       "Get Balance : HTTP Error Code : ", " GetBalance", 10, 1500},
      {"GetMarketSummary", [](Bot& b) { GetMarketSummary(b); }, "GET",
       "/api/v3/depth?limit=5&symbol=BTCUSDT", "", false, false, "Get Market Summary ...",
       "Get Market Summary : HTTP Error Code : ", " Get Market Summary", 1, 150},
      {"GetPriceChangeStatistics", [](Bot& b) { GetPriceChangeStatistics(b); }, "GET",
       "/api/v3/ticker/24hr?symbol=BTCUSDT", "", false, false, "Get Price Change Statistics ...",
       "Get Price Change Statistics : HTTP Error Code : ", " Get Price Change Statistics", 1, 150},
      {"GetLimit", [](Bot& b) { GetLimit(b); }, "GET", "/api/v3/exchangeInfo?symbol=BTCUSDT", "",
       false, true, "Get Trade Limits ...", "Get Limit : HTTP Error Code : ", " GetLimit", 10,
       1500},
      {"GetRSI", [](Bot& b) { GetRSI(b); }, "GET",
       "/api/v3/klines?symbol=BTCUSDT&interval=5m&limit=15", "", false, true, "Get Chart ...",
       "Get RSI : HTTP Error Code : ", " Get RSI", 0, 0},
      {"TradeFee", [](Bot& b) { TradeFee(b); }, "GET", "/sapi/v1/asset/tradeFee", sym + win + kTs,
       false, true, "Get Fee ...", "Get Fee : HTTP Error Code : ", " TradeFee", 1, 150},
      {"OrderCreate limit",
       [](Bot& b) { OrderCreate(b, "LIMIT", "BUY", "0.00150", "30000.01", "", kId); }, "POST",
       "/api/v3/order",
       sym + "&side=BUY&type=LIMIT&quantity=0.00150&price=30000.01&timeInForce=GTC" + win + kTs +
           "&newClientOrderId=" + kId,
       true, true, "Order create ...", "Order Create : HTTP Error Code : ", " Order Create", 1,
       150},
      {"OrderCreate market ignores the stop price",
       [](Bot& b) { OrderCreate(b, "MARKET", "SELL", "2", "", "29000", kId); }, "POST",
       "/api/v3/order",
       sym + "&side=SELL&type=MARKET&quantity=2" + win + kTs + "&newClientOrderId=" + kId, true,
       true, "Order create ...", "Order Create : HTTP Error Code : ", " Order Create", 1, 150},
      {"OrderCreate stop limit",
       [](Bot& b) { OrderCreate(b, "STOP_LOSS_LIMIT", "SELL", "1", "29000", "29100", kId); },
       "POST", "/api/v3/order",
       sym +
           "&side=SELL&type=STOP_LOSS_LIMIT&quantity=1&price=29000&stopPrice=29100&timeInForce="
           "GTC" +
           win + kTs + "&newClientOrderId=" + kId,
       true, true, "Order create ...", "Order Create : HTTP Error Code : ", " Order Create", 1,
       150},
      {"OrderCreate never sends exponent form",
       [](Bot& b) { OrderCreate(b, "LIMIT", "BUY", "1.5E-5", "2E3", "", kId); }, "POST",
       "/api/v3/order",
       sym + "&side=BUY&type=LIMIT&quantity=0.000015&price=2000&timeInForce=GTC" + win + kTs +
           "&newClientOrderId=" + kId,
       true, true, "Order create ...", "Order Create : HTTP Error Code : ", " Order Create", 1,
       150},
      {"OrderCreateIOC",
       [](Bot& b) { OrderCreateIOC(b, "LIMIT", "SELL", "0.5", "31000", "", kId); }, "POST",
       "/api/v3/order",
       sym + "&side=SELL&type=LIMIT&quantity=0.5&price=31000&timeInForce=IOC" + win + kTs +
           "&newClientOrderId=" + kId,
       true, true, "Order create ...", "Order Create : HTTP Error Code : ", " Order Create", 1,
       150},
      {"CancelReplace limit",
       [](Bot& b) { CancelReplace(b, "LIMIT", "SELL", "0.5", "31000", "", "OLD", kId); }, "POST",
       "/api/v3/order/cancelReplace",
       sym +
           "&side=SELL&type=LIMIT&cancelReplaceMode=STOP_ON_FAILURE&quantity=0.5&price=31000"
           "&timeInForce=GTC" +
           win + kTs + "&cancelOrigClientOrderId=OLD&newClientOrderId=" + kId,
       true, true, "Order cancel & create ...",
       "Order cancelCreate : HTTP Error Code : ", " Order Create", 1, 150},
      {"CancelReplace market",
       [](Bot& b) { CancelReplace(b, "MARKET", "SELL", "0.5", "", "", "OLD", kId); }, "POST",
       "/api/v3/order/cancelReplace",
       sym + "&side=SELL&type=MARKET&cancelReplaceMode=STOP_ON_FAILURE&quantity=0.5" + win + kTs +
           "&cancelOrigClientOrderId=OLD&newClientOrderId=" + kId,
       true, true, "Order cancel & create ...",
       "Order cancelCreate : HTTP Error Code : ", " Order Create", 1, 150},
      {"CancelReplace stop limit",
       [](Bot& b) { CancelReplace(b, "STOP_LOSS_LIMIT", "BUY", "1", "100", "101", "OLD", kId); },
       "POST", "/api/v3/order/cancelReplace",
       sym +
           "&side=BUY&type=STOP_LOSS_LIMIT&cancelReplaceMode=STOP_ON_FAILURE&quantity=1&price=100"
           "&stopPrice=101&timeInForce=GTC" +
           win + kTs + "&cancelOrigClientOrderId=OLD&newClientOrderId=" + kId,
       true, true, "Order cancel & create ...",
       "Order cancelCreate : HTTP Error Code : ", " Order Create", 1, 150},
      {"OrderCancel", [](Bot& b) { OrderCancel(b, kId); }, "DELETE", "/api/v3/order",
       sym + "&origClientOrderId=" + kId + win + kTs, true, true, "Order Canceling ...",
       "Order Cancel : HTTP Error Code : ", " Order Cancel", 1, 15},
      {"CheckOrder", [](Bot& b) { CheckOrder(b, kId); }, "GET", "/api/v3/order",
       sym + "&origClientOrderId=" + kId + win + kTs, false, true, "Checking order ...",
       "Check Order : HTTP Error Code : ", " Check Order", 2, 300},
      {"CheckOrderStatus", [](Bot& b) { CheckOrderStatus(b, kId); }, "GET", "/api/v3/order",
       sym + "&origClientOrderId=" + kId + win + kTs, false, true, "Checking order ...",
       "Check Order : HTTP Error Code : ", " Check Order", 2, 300},
      {"SearchOrder", [](Bot& b) { SearchOrder(b, "BUY"); }, "GET", "/api/v3/openOrders",
       sym + win + kTs, false, true, "Searching Order ...",
       "Search Order : HTTP Error Code : ", " Search Order", 3, 450},
      {"CheckOpenOrders", [](Bot& b) { CheckOpenOrders(b); }, "GET", "/api/v3/openOrders",
       sym + win + kTs, false, true, "Check Open Orders ...",
       "Load Open Orders : HTTP Error Code : ", " Load Open Orders", 3, 450},
      {"LoadOpenOrders", [](Bot& b) { LoadOpenOrders(b, "LONG"); }, "GET", "/api/v3/openOrders",
       sym + win + kTs, false, true, "Load Open Orders ...",
       "Load Open Orders : HTTP Error Code : ", " Load Open Orders", 3, 450},
  };
}

// Undoes percent-encoding alone; a plus sign stays a plus sign and does not become a space, which
// matters for Base64 text.
std::string UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two characters after the percent sign. One cut off at the end of the text is
    // copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits, and the loop's own step moves past the percent sign.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

class ExchangeCallTable : public ExchangeTest {};

// Each row runs three times on one rig: for the request, for a refusal and for an answer that is
// not JSON. Weight and pause are checked after the first run only, as the later ones add to them.
TEST_F(ExchangeCallTable, EveryCallSendsItsRequestAndReportsUnderItsOwnNames) {
  for (const CallCase& c : AllCalls()) {
    SCOPED_TRACE(c.name);
    // A rig of its own keeps weight, sleeps and requests of one row out of the next, so the exact
    // values below can be compared.
    TestRig fresh;
    Bot& b = fresh.bot;
    b.SECRET = kDocSecret;
    b.LIC = EncodeLic(kDocApiKey);
    b.apiCluster = "api";
    b.apiDomain = "com";
    b.ExtentedInfo = 1;
    b.ExtentedErrors = 1;
    b.HTTP_PAUSE = 1500;
    // Starts above zero to show that a call adds its weight and does not overwrite the sum:
    // GetBalance must lead from 5 to 15.
    b.cycleWeight = 5;

    // 1. The request itself (the answer does not matter here).
    fresh.http.Reply(200, "{}");
    c.run(b);
    ASSERT_EQ(fresh.http.requests.size(), 1u);
    const HttpRequest& r = fresh.http.requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(b.cycleWeight, 5 + c.weight);
    // A call without weight must not sleep at all; a sleep of 0 ms would be recorded and fail the
    // check.
    if (c.pauseAt1500 > 0) {
      EXPECT_EQ(fresh.clock.sleeps, std::vector<int64_t>{c.pauseAt1500});
    } else {
      EXPECT_TRUE(fresh.clock.sleeps.empty());
    }
    // The form headers do not depend on signing. GetLimit and GetRSI are public and still send
    // them, while two other public calls send neither a content type nor a user agent.
    EXPECT_EQ(r.contentType, c.formHeaders ? "application/x-www-form-urlencoded" : "");
    EXPECT_EQ(r.userAgent, c.formHeaders ? "Mozilla/4.0 (compatible; PHP Binance API)" : "");
    EXPECT_EQ(r.timeoutMs, 15000);
    EXPECT_EQ(r.connectTimeoutMs, 15000);
    EXPECT_TRUE(r.keepAlive);
    const std::string base = "https://api.binance.com";
    if (c.query.empty()) {
      EXPECT_EQ(r.url, base + c.target);
      EXPECT_TRUE(r.headers.empty());
      EXPECT_EQ(r.body, "");
    } else {
      // Computed from the expected query and not from the one sent, so a difference in a single
      // character shows in the signature as well.
      const std::string signature = HmacHex(kDocSecret, c.query);
      EXPECT_EQ(r.headers, std::vector<std::string>{std::string("X-MBX-APIKEY: ") + kDocApiKey});
      if (c.postBody) {
        // With the query in the body, the address carries just the signature. The & directly after
        // the question mark is part of the expected text.
        EXPECT_EQ(r.url, base + c.target + "?&signature=" + signature);
        EXPECT_EQ(r.body, c.query);
      } else {
        EXPECT_EQ(r.url, base + c.target + "?" + c.query + "&signature=" + signature);
        EXPECT_EQ(r.body, "");
      }
    }

    // 2. A refusal: the start line and the call's error-code line.
    fresh.console.Clear();
    fresh.http.Reply(400, R"({"code":-1100,"msg":"Illegal characters found in a parameter."})");
    c.run(b);
    const auto lines = fresh.console.Lines();
    // Compares whole lines, so extra text before or after the expected words counts as a failure.
    auto has = [&](const std::string& l) {
      return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    EXPECT_TRUE(has(std::string("  >>>>> ") + c.startLine));
    EXPECT_TRUE(has("  >>>>> HTTP Result Code : 400"));
    EXPECT_TRUE(has(std::string("  >>>>> ") + c.errorPrefix + "-1100"));

    // 3. A 200 answer that is not JSON: the exception report with the label.
    fresh.console.Clear();
    fresh.http.Reply(200, "<html>oops</html>");
    c.run(b);
    bool reported = false;
    for (const auto& l : fresh.console.Lines()) {
      // The middle of the line is the parser's own message and is left open; only the start and
      // the label at the end are fixed. The length is checked first because the subtraction in the
      // compare would wrap around for a line shorter than the label.
      if (l.rfind(" ! ERROR > ", 0) == 0 && l.size() > std::string(c.label).size() &&
          l.compare(l.size() - std::string(c.label).size(), std::string::npos, c.label) == 0) {
        reported = true;
      }
    }
    EXPECT_TRUE(reported) << fresh.console.Text();
    // Neither the secret nor the API key may leak into the exception report, although both were in
    // use for the request that led to it.
    EXPECT_EQ(fresh.console.Text().find(kDocSecret), std::string::npos);
    EXPECT_EQ(fresh.console.Text().find(kDocApiKey), std::string::npos);
  }
}

TEST_F(ExchangeTest, EveryCallEndsWithExactlyOneLogSeparatorWhateverHappens) {
  // success, refusal, ban, transport failure, not JSON
  for (int outcome = 0; outcome < 5; ++outcome) {
    // Here the calls share one bot, so state left by one outcome, a ban included, is carried into
    // the next call. The separator must still come out once.
    for (const CallCase& c : AllCalls()) {
      SCOPED_TRACE(std::string(c.name) + " outcome " + std::to_string(outcome));
      // The console keeps growing over the whole test, so the difference is checked and not the
      // total.
      const int before = Separators();
      switch (outcome) {
        case 0:
          rig.http.Reply(200, "{}");
          break;
        case 1:
          rig.http.Reply(400, R"({"code":-2011,"msg":"Unknown order sent."})");
          break;
        case 2:
          // The ban answer names a wait of one second in its header, and the call has to print its
          // separator on this path too.
          rig.http.Reply(429, R"({"code":-1003,"msg":"x"})", {{"retry-after", "1"}});
          break;
        case 3:
          rig.http.FailTransport();
          break;
        case 4:
          rig.http.Reply(200, "not json");
          break;
      }
      c.run(bot());
      EXPECT_EQ(Separators(), before + 1);
    }
  }
}

TEST_F(ExchangeTest, TextsFromOutsideCannotAddParameters) {
  // The currency name is the first part of the symbol and USDT is joined to it, so the foreign
  // text ends up in the middle of a parameter value.
  bot().val_2 = "BTC&side=SELL";
  rig.http.Reply(200, "{}");
  GetMarketSummary(bot());
  rig.http.Reply(200, "{}");
  OrderCreate(bot(), "LIMIT", "BUY", "1", "2", "", "id&price=1");
  ASSERT_EQ(rig.http.requests.size(), 2u);
  EXPECT_EQ(rig.http.requests[0].url,
            "https://api.binance.com/api/v3/depth?limit=5&symbol=BTC%26side%3DSELLUSDT");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // body begins with that text. The true side=BUY follows as a parameter of its own, and the one
  // in the name stays encoded.
  EXPECT_EQ(rig.http.requests[1].body.rfind("symbol=BTC%26side%3DSELLUSDT&side=BUY&", 0), 0u);
  EXPECT_NE(rig.http.requests[1].body.find("&newClientOrderId=id%26price%3D1"), std::string::npos);
}

// The expected value is a fixed text, which ties the signature to something outside this program.
// The table test computes its signatures and could not notice an error common to both sides.
TEST(ExchangeSignQuery, HmacMatchesTheExchangesDocumentedExample) {
  TestRig rig;
  rig.bot.SECRET = kDocSecret;
  EXPECT_EQ(SignQuery(rig.bot,
                      "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1"
                      "&recvWindow=5000&timestamp=1499827319559"),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
}

// The signing context is kept between calls; each call must still sign with
// its own key, an empty key included.
TEST(ExchangeSignQuery, HmacTakesEachCallsOwnKey) {
  struct Case {
    const char* key;
    const char* data;
    const char* hex;
  } cases[] = {
      {"key", "The quick brown fox jumps over the lazy dog",
       "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {kDocSecret,
       "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1"
       "&recvWindow=5000&timestamp=1499827319559",
       "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"},
  };
  // The second round puts the first key after the last one. A context that kept anything of the
  // previous key would pass the first case once and fail it here.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string digest = HmacSha256(c.key, c.data);
      std::string hex;
      // The digest is raw bytes, and they must be read as unsigned: a byte such as 0xf7 in a
      // signed char would shift to a negative index. As unsigned it gives 15 and 7, printed as f7.
      for (const unsigned char b : digest) {
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
      }
      EXPECT_EQ(hex, c.hex) << "key \"" << c.key << "\", round " << round;
    }
  }
}

// Lets a unique_ptr give up its reference to a key. OpenSSL destroys the key when the last
// reference is gone.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// One RSA pair for the whole test program: the private half in PEM at
// `path`, the public half returned.
std::unique_ptr<EVP_PKEY, KeyFree> WriteRsaKey(const std::filesystem::path& path) {
  // Generated on the first call and kept for the rest of the program, because making an RSA key is
  // slow. The file is written anew on each call, since tests may run in different directories.
  static EVP_PKEY* pair = EVP_RSA_gen(2048);
  BIO* bio = BIO_new_file(path.c_str(), "w");
  // Without a cipher and a password the key is stored unencrypted, so it can be read back without
  // asking for one.
  PEM_write_bio_PrivateKey(bio, pair, nullptr, nullptr, 0, nullptr, nullptr);
  // Closing the BIO also writes out what is still buffered. Until then the file may be incomplete
  // for a reader.
  BIO_free(bio);
  // The caller's pointer frees one reference when it goes out of scope. Without the extra one
  // taken here, the first caller would destroy the pair and the next call would use freed memory.
  EVP_PKEY_up_ref(pair);
  return std::unique_ptr<EVP_PKEY, KeyFree>(pair);
}

// Checks a signature against the key instead of comparing it with a fixed text, which is not
// possible with a key that is new in each run.
bool VerifyRsa(EVP_PKEY* key, const std::string& data, const std::string& base64) {
  std::vector<unsigned char> sig(base64.size());
  int n = EVP_DecodeBlock(sig.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                          static_cast<int>(base64.size()));
  if (n < 0) return false;
  // The decoder returns three bytes for each four characters and counts padding as bytes too. A
  // 2048-bit signature has 256 bytes, which makes 344 characters ending in two equals signs: 258
  // bytes are reported, and taking off 2 gives the true length. With the wrong length the check
  // would fail.
  n -= static_cast<int>(std::count(base64.end() - 2, base64.end(), '='));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The outcome is stored before the context is freed, so the context is released on failure as
  // well.
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, sig.data(), static_cast<size_t>(n),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

TEST_F(ExchangeTest, WithoutSecretRequestsAreSignedWithThePrivateKeyFile) {
  auto pub = WriteRsaKey("Private_key.pem");
  // An empty secret is what switches signing from HMAC to the key file.
  bot().SECRET.clear();
  // Two rounds, so that signing also works when the key has been used before, for both places the
  // query can travel in.
  for (int i = 0; i < 2; ++i) {
    rig.http.Reply(200, R"({"balances":[]})");
    EXPECT_TRUE(GetBalance(bot()));  // GET: signature in the address
    rig.http.Reply(200, "{}");
    OrderCancel(bot(), kId);  // DELETE: query in the body
  }
  ASSERT_EQ(rig.http.requests.size(), 4u);
  for (const HttpRequest& r : rig.http.requests) {
    SCOPED_TRACE(r.url);
    const size_t at = r.url.find("&signature=");
    ASSERT_NE(at, std::string::npos);
    // The 11 is the length of "&signature=". The signature is the last part of the address, so the
    // rest of the text belongs to it.
    const std::string sent = r.url.substr(at + 11);
    EXPECT_EQ(sent.find_first_of("+/="), std::string::npos) << "Base64 travels percent-encoded";
    // What was signed: for a GET the text between the question mark and the signature, for the
    // DELETE the body.
    const std::string query =
        r.method == "GET" ? r.url.substr(r.url.find('?') + 1, at - r.url.find('?') - 1) : r.body;
    EXPECT_TRUE(VerifyRsa(pub.get(), query, UrlDecode(sent)));
  }
}

TEST_F(ExchangeTest, MissingKeyFileFailsTheCallWithItsReport) {
  bot().SECRET.clear();
  rig.http.Reply(200, R"({"balances":[]})");
  EXPECT_FALSE(GetBalance(bot()));
  // Signing comes before sending, so without a key nothing goes out and the queued reply stays
  // unused.
  EXPECT_TRUE(rig.http.requests.empty());
  EXPECT_TRUE(
      ConsoleHasLine(" ! ERROR > Cannot read the private key from \"Private_key.pem\" GetBalance"))
      << rig.console.Text();
}

TEST(ExchangeSigner, ReadKeyTellsPrivateFromPublicAndMissing) {
  TempDir dir;
  auto pub = WriteRsaKey("Private_key.pem");
  BIO* bio = BIO_new_file("public.pem", "w");
  PEM_write_bio_PUBKEY(bio, pub.get());
  BIO_free(bio);
  TSignSHA256 signer;
  // The second argument chooses what is expected in the file, 0 for a private key and 1 for a
  // public one.
  EVP_PKEY* k0 = signer.ReadKey("Private_key.pem", 0);
  EVP_PKEY* k1 = signer.ReadKey("public.pem", 1);
  EXPECT_NE(k0, nullptr);
  EXPECT_NE(k1, nullptr);
  // Asking for a private key in a public file gives null just as a missing file does, so a caller
  // needs to check one thing only.
  EXPECT_EQ(signer.ReadKey("public.pem", 0), nullptr);
  EXPECT_EQ(signer.ReadKey("absent.pem", 0), nullptr);
  // Keys returned by ReadKey belong to the caller and have to be freed here, while pub releases
  // its own reference.
  EVP_PKEY_free(k0);
  EVP_PKEY_free(k1);
  // The three bytes end in six set bits, which gives a slash, one of the characters that must be
  // percent-encoded in an address. The single byte below shows the padding with two equals signs.
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("ab?"), 3), "YWI/");
  EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>("a"), 1), "YQ==");
}

}  // namespace
}  // namespace vantrel::testing
