// Answers rewritten on the way (a hostile or broken proxy, captured replies):
// each is a failure of its call, reported under the call's label, and leaves
// the bot holding what it held; no order leaves with a number it cannot mean.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>

#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request.h"
#include "exchange_fixture.h"
#include "support/outcome_printers.h"

namespace vantrel::testing {
namespace {

// Drives the exchange calls with malformed, out-of-range or oversized answers queued on the HTTP
// double, then inspects the bot's fields, the console, the virtual clock's sleeps and the recorded
// requests. Each test queues an answer, makes the call, and compares the result with values seeded
// beforehand. Rig and bot are shared by all the cases within one test, so the loops reseed fields
// and clear the console or leftover answers where the next case depends on it. The set-up fixes
// the start time and the first order time, whose whole seconds, 1700000000 and 1699999999,
// reappear in the order ids used below.
class ExchangeHostile : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    bot().startTime = UnixMillisToDateTime(kStartMs);
    bot().TimeFirstOrder = 1699999999123;
  }
  // The last " ! ERROR > " line, or empty.
  std::string LastError() const {
    // Overwriting on each match leaves the last error line. Searching backwards from position 0
    // matches only at the start of a line, so the marker inside other text does not count.
    std::string found;
    for (const auto& l : rig.console.Lines()) {
      if (l.rfind(" ! ERROR > ", 0) == 0) found = l;
    }
    return found;
  }
  static std::string OpenOrder(const std::string& id) {
    // The id is pasted into the JSON unescaped, so it must contain no quotes or backslashes. The
    // order time is half a second after the virtual clock's start.
    return R"({"clientOrderId":")" + id +
           R"(","orderId":1,"price":"99","origQty":"1","executedQty":"0","status":"NEW",)"
           R"("type":"LIMIT","side":"BUY","time":1700000000500})";
  }
};

// One broken answer and the call that must refuse it. The call returns true for success, and the
// label is the expected end of the last error line.
struct ShapeCase {
  const char* name;
  std::function<bool(Bot&)> call;
  std::string body;
  const char* label;
};

bool LoadLong(Bot& b) {
  return LoadOpenOrders(b, "LONG");
}
// A search has more outcomes than yes or no. Everything except kFailed counts as success here, so
// a refused answer must give exactly kFailed and not merely some outcome without an order.
bool Search(Bot& b) {
  return SearchOrder(b, "BUY").outcome != SearchOutcome::kFailed;
}

TEST_F(ExchangeHostile, AnswersOfTheWrongShapeFailTheCallAndForgetNothing) {
  const ShapeCase cases[] = {
      {"balances null", GetBalance, R"({"balances":null})", " GetBalance"},
      {"balances an object", GetBalance, R"({"balances":{}})", " GetBalance"},
      {"balances a text", GetBalance, R"({"balances":"none"})", " GetBalance"},
      {"a balance that is null", GetBalance, R"({"balances":[null]})", " GetBalance"},
      {"asset an object", GetBalance, R"({"balances":[{"asset":{"x":1},"free":"1"}]})",
       " GetBalance"},
      {"free null", GetBalance, R"({"balances":[{"asset":"USDT","free":null}]})", " GetBalance"},
      {"free negative", GetBalance, R"({"balances":[{"asset":"USDT","free":"-5"}]})",
       " GetBalance"},
      {"open orders null", LoadLong, "null", " Load Open Orders"},
      {"open orders an object", LoadLong, "{}", " Load Open Orders"},
      {"open orders with a member", LoadLong, R"({"orders":[]})", " Load Open Orders"},
      {"an open order's id a list", LoadLong,
       R"([{"clientOrderId":["L1700000000B1699999999N001"],"side":"BUY","time":1700000000500}])",
       " Load Open Orders"},
      {"check: open orders null", CheckOpenOrders, "null", " Load Open Orders"},
      {"check: open orders an object", CheckOpenOrders, "{}", " Load Open Orders"},
      {"search: open orders an object", Search, "{}", " Search Order"},
  };
  // Every case starts from the same non-empty state, so clearing a list or zeroing a balance
  // before the answer is fully checked would show up.
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    rig.console.Clear();
    bot().val_1_balans = 7;
    bot().val_2_balans = 8;
    bot().val_1_orders = {"L1700000000B1699999999N001"};
    bot().val_2_orders = {"L1700000000S1699999999N000"};
    bot().val1_orderDataArray.assign(1, OrderData{});
    // The count of 2 differs from the single order in the list, so a count recalculated from the
    // list size would be noticed as well.
    bot().val_1_orders_count = 2;
    rig.http.Reply(200, c.body);
    EXPECT_FALSE(c.call(bot()));
    // With no error line LastError returns an empty text, which cannot end with the label, so a
    // silent failure does not pass.
    EXPECT_TRUE(LastError().ends_with(c.label)) << rig.console.Text();
    EXPECT_DOUBLE_EQ(bot().val_1_balans, 7);
    EXPECT_DOUBLE_EQ(bot().val_2_balans, 8);
    EXPECT_EQ(bot().val_1_orders.size(), 1u);
    EXPECT_EQ(bot().val_2_orders.size(), 1u);
    EXPECT_EQ(bot().val1_orderDataArray.size(), 1u);
    EXPECT_EQ(bot().val_1_orders_count, 2);
  }
}

// Builds an answer for BTCUSDT with three filters. The price bounds are fixed at sound values, so
// only the four arguments decide whether the answer is acceptable.
std::string ExchangeInfo(const char* tick, const char* minQty, const char* step,
                         const char* notional) {
  return std::string(R"({"symbols":[{"symbol":"BTCUSDT","filters":[)") +
         R"({"filterType":"PRICE_FILTER","minPrice":"0.01","maxPrice":"1000000","tickSize":")" +
         tick + R"("},{"filterType":"LOT_SIZE","minQty":")" + minQty + R"(","stepSize":")" + step +
         R"("},{"filterType":"NOTIONAL","minNotional":")" + notional + R"("}]}]})";
}

TEST_F(ExchangeHostile, PricesAndFiltersOutOfRangeAreRefused) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Each row spoils exactly one number and keeps the others sound, so a refusal can be traced to
  // the number in the row's name.
  const Case limits[] = {
      {"zero tickSize", ExchangeInfo("0.00000000", "0.00001", "0.00001", "5")},
      {"zero stepSize", ExchangeInfo("0.01", "0.00001", "0", "5")},
      {"zero minNotional", ExchangeInfo("0.01", "0.00001", "0.00001", "0.00000000")},
      {"negative minQty", ExchangeInfo("0.01", "-1", "0.00001", "5")},
      {"1e300 minNotional", ExchangeInfo("0.01", "0.00001", "0.00001", "1e300")},
      {"1e300 tickSize", ExchangeInfo("1E300", "0.00001", "0.00001", "5")},
  };
  for (const Case& c : limits) {
    SCOPED_TRACE(c.name);
    bot().tickSize = 0.01;
    bot().stepSize = 0.00001;
    bot().minQty = 0.00001;
    bot().minNotional = 5;
    rig.http.Reply(200, c.body);
    EXPECT_FALSE(GetLimit(bot()));
    EXPECT_TRUE(LastError().ends_with(" GetLimit")) << LastError();
    // The sound numbers in these answers equal the seeded ones, so a difference here means that
    // the refused number was stored.
    EXPECT_DOUBLE_EQ(bot().tickSize, 0.01);
    EXPECT_DOUBLE_EQ(bot().stepSize, 0.00001);
    EXPECT_DOUBLE_EQ(bot().minQty, 0.00001);
    EXPECT_DOUBLE_EQ(bot().minNotional, 5);
  }
  // After all the refusals a sound answer is still accepted and replaces the held values: the text
  // 0.10 becomes 0.1 and the minimum notional goes from 5 to 10.
  rig.http.Reply(200, ExchangeInfo("0.10", "0.001", "0.001", "10"));
  EXPECT_TRUE(GetLimit(bot()));
  EXPECT_DOUBLE_EQ(bot().tickSize, 0.1);
  EXPECT_DOUBLE_EQ(bot().minNotional, 10);

  const Case books[] = {
      {"negative bid", R"({"bids":[["-29940.00","1"]],"asks":[["30000","1"]]})"},
      {"zero ask", R"({"bids":[["29940","1"]],"asks":[["0","1"]]})"},
      {"1e300 bid", R"({"bids":[[1e300,"1"]],"asks":[["30000","1"]]})"},
      {"bids null", R"({"bids":null,"asks":[["30000","1"]]})"},
  };
  for (const Case& c : books) {
    SCOPED_TRACE(c.name);
    bot().bidPrice = 29000;
    bot().askPrice = 29001;
    rig.http.Reply(200, c.body);
    EXPECT_FALSE(GetMarketSummary(bot()));
    EXPECT_TRUE(LastError().ends_with(" Get Market Summary")) << LastError();
    EXPECT_GT(bot().bidPrice, 0);  // a sound bid read before a bad ask is kept
    // The ask stays at 29001 in every row. In the rows with a bad bid the answer's ask of 30000 is
    // sound, so this also shows that a bad bid stops the call before the ask is stored.
    EXPECT_DOUBLE_EQ(bot().askPrice, 29001);
  }
  for (const char* volume : {"-1", "1e300"}) {
    rig.http.Reply(200, std::string(R"({"priceChangePercent":"1","volume":")") + volume +
                            R"(","weightedAvgPrice":"1"})");
    EXPECT_FALSE(GetPriceChangeStatistics(bot())) << volume;
  }
}

TEST_F(ExchangeHostile, NoOrderLeavesWithANumberThatIsNotAboveZero) {
  struct Case {
    const char* quantity;
    const char* price;
    const char* stopPrice;
  };
  // Every row has at least one number that cannot be sent. An empty stop price is not the reason
  // for a refusal, since the sound order at the end of this test also passes one; an empty
  // quantity is.
  const Case cases[] = {
      {"-0.00334", "29940.00", ""},
      {"0.00334", "-29940.00", ""},
      {"0", "29940", ""},
      {"0.00000000", "1", ""},
      {"nan", "1", ""},
      {"inf", "1", ""},
      {"", "1", ""},
      {"1", "0.00", ""},
      {"1", "1e300", ""},
      {"1", "2", "-1"},
      {"abc", "", ""},
  };
  using Place = std::function<PlaceResult(const Case&)>;
  // The three ways of placing an order take the same rows, so none can skip the number check. All
  // of them report under the same label, the replacing call included.
  const std::pair<const char*, Place> calls[] = {
      {" Order Create",
       [this](const Case& c) {
         return OrderCreate(bot(), "LIMIT", "BUY", c.quantity, c.price, c.stopPrice, "x");
       }},
      {" Order Create",
       [this](const Case& c) {
         return OrderCreateIOC(bot(), "LIMIT", "SELL", c.quantity, c.price, c.stopPrice, "x");
       }},
      {" Order Create",
       [this](const Case& c) {
         return CancelReplace(bot(), "LIMIT", "BUY", c.quantity, c.price, c.stopPrice, "old",
                              "new");
       }},
  };
  for (const auto& [label, place] : calls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.quantity) + " @ " + c.price + " stop " + c.stopPrice);
      rig.http.Reply(200, "{}");  // would be taken by a request that left
      EXPECT_EQ(place(c), NotPlaced(PlaceOutcome::kUnconfirmed));
      // No request at all means that, for CancelReplace, the old order is not cancelled for the
      // sake of a new one that cannot be placed.
      EXPECT_TRUE(rig.http.requests.empty());
      EXPECT_TRUE(LastError().ends_with(label)) << LastError();
      // The queued answer was not used. Left in place it would be served to a later request, ahead
      // of the rejection queued after the loops.
      rig.http.answers.clear();
    }
  }
  // A sound order still leaves, its numbers in plain decimals.
  rig.http.Reply(400, R"({"code":-1013,"msg":"Filter failure: PRICE_FILTER"})");
  OrderCreate(bot(), "LIMIT", "BUY", "1.5E-5", "30000", "", "x");
  ASSERT_EQ(rig.http.requests.size(), 1u);
  // The exponent form 1.5E-5 must be written out as 0.000015. The trailing ampersand pins the end
  // of the price, so 30000.0 would not match.
  EXPECT_NE(rig.http.requests[0].body.find("quantity=0.000015&price=30000&"), std::string::npos)
      << rig.http.requests[0].body;
}

// Both rejections carry the code -1013, so the message text is what tells the outcome. The order
// is worth 0.0001 x 30000 = 3.
TEST_F(ExchangeHostile, IocOrderTooSmallIsMinNotionalUnderEitherName) {
  for (const char* msg : {"Filter failure: NOTIONAL", "Filter failure: MIN_NOTIONAL"}) {
    rig.http.Reply(400, std::string(R"({"code":-1013,"msg":")") + msg + R"("})");
    EXPECT_EQ(OrderCreateIOC(bot(), "LIMIT", "SELL", "0.0001", "30000", "", "x"),
              NotPlaced(PlaceOutcome::kMinNotional))
        << msg;
  }
}

TEST_F(ExchangeHostile, BansNeverOverflowAndWaitAtMostTheLongestBan) {
  // Doubling on every ban without a stated length: held at the longest ban.
  bot().HTTP_PAUSE = 100;
  // Without a limit, forty doublings would take 100 ms to about 1.1e14 ms, far beyond 32 bits. The
  // check above zero in each round catches a wrapped value at the ban where it happens.
  for (int i = 0; i < 40; ++i) {
    rig.http.Reply(429, R"({"code":-1003})");
    EXPECT_FALSE(GetBalance(bot()));
    ASSERT_GT(bot().HTTP_PAUSE, 0) << "after ban " << i;
    ASSERT_LE(bot().HTTP_PAUSE, kLongestBanMs) << "after ban " << i;
  }
  EXPECT_EQ(bot().HTTP_PAUSE, kLongestBanMs);
  for (int64_t ms : rig.clock.sleeps) EXPECT_LE(ms, kLongestBanMs);

  // A stated length beyond any real ban, in the header or the body.
  bot().HTTP_PAUSE = 0;
  // Retry-After is in seconds. 9300000000000000 fits in 64 bits, but times 1000 it is 9.3e18 and
  // passes the signed limit of about 9.22e18; the 23-digit value does not fit even before the
  // conversion. The last row states the length in the body instead of the header.
  const std::pair<std::map<std::string, std::string>, std::string> stated[] = {
      {{{"retry-after", "9300000000000000"}}, R"({"code":-1003})"},
      {{{"retry-after", "99999999999999999999999"}}, R"({"code":-1003})"},
      {{}, R"({"code":-1003,"Retry-After":9300000000000000})"},
  };
  for (const auto& [headers, body] : stated) {
    SCOPED_TRACE(body);
    rig.clock.sleeps.clear();
    rig.console.Clear();
    rig.http.Reply(418, body, headers);
    EXPECT_FALSE(GetLimit(bot()));
    // Comparing the whole list requires exactly one sleep, so the wait is neither split up nor
    // repeated. This depends on clearing the sleeps before each case.
    EXPECT_EQ(rig.clock.sleeps, std::vector<int64_t>{kLongestBanMs});
    EXPECT_TRUE(ConsoleHasLine("Exchange API ban longer than the exchange's longest. Pause " +
                               std::to_string(kLongestBanMs) + " ms"))
        << rig.console.Text();
  }
}

TEST_F(ExchangeHostile, OrderNumbersTooLargeForAWaveSaturate) {
  const std::string prefix = "L1700000000B1699999999N";
  // 2147483647 is the largest signed 32-bit value, so adding one to it would overflow; the
  // 13-digit number does not fit in 32 bits at all. With the 23-character prefix the latter makes
  // an id of 36 characters, which still counts as ours.
  for (const char* number : {"2147483647", "9999999999999"}) {
    SCOPED_TRACE(number);
    rig.http.Reply(200, "[" + OpenOrder(prefix + number) + "]");
    EXPECT_TRUE(LoadOpenOrders(bot(), "LONG"));
    EXPECT_EQ(bot().val_1_orders.size(), 1u);
    EXPECT_EQ(bot().val_1_orders_count, 1000000000);
  }
}

TEST_F(ExchangeHostile, WavePatternIsLinearAndIdsLongerThanTheExchangeAllowsAreNotOurs) {
  const std::string prefix = "L1700000000B1699999999N";
  EXPECT_TRUE(MatchesWavePattern(bot(), 'L', prefix + std::string(13, '7')));  // 36 characters
  EXPECT_FALSE(MatchesWavePattern(bot(), 'L', prefix + std::string(14, '7')));
  // A matcher that recurses or backtracks per character could exhaust the stack or take very long
  // on 50000 digits.
  const std::string huge = prefix + std::string(50000, '1');
  EXPECT_FALSE(MatchesWavePattern(bot(), 'L', huge));
  // An overlong id is skipped like any foreign order: the call succeeds and keeps the other one.
  // That differs from an id of the wrong JSON type, which fails the whole answer.
  rig.http.Reply(200, "[" + OpenOrder(huge) + "," + OpenOrder(prefix + "003") + "]");
  EXPECT_TRUE(LoadOpenOrders(bot(), "LONG"));
  EXPECT_EQ(bot().val_1_orders, std::vector<std::string>{prefix + "003"});
}

TEST_F(ExchangeHostile, TerminalEscapesFromTheExchangeReachNoOutput) {
  bot().ExtentedErrorsTG = 1;
  bot().KEY_TELEGRAM = "1:T";
  // The escapes are plain text in the body and become real control characters only once the JSON
  // is parsed, so filtering the raw answer would miss them. U+009B is the one-character form of
  // escape plus bracket.
  rig.http.Reply(
      400, R"({"code":-1013,"msg":"\u001b]0;owned\u0007\u001b[2J\u009b31mFilter\r failure"})");
  for (int i = 0; i < 3; ++i) rig.http.Reply(200, "");  // the Telegram copies of the error lines
  OrderCreate(bot(), "LIMIT", "BUY", "1", "2", "", "x");
  const std::string shown = Everything();
  // The carriage return is not searched for here, because the log's own lines end with one.
  EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
  // Only the control characters are dropped and the printable rest stays, so the message remains
  // readable in the error line.
  EXPECT_NE(shown.find("Order Create : Error : ]0;owned[2J31mFilter failure"), std::string::npos)
      << shown;
  ASSERT_GE(rig.http.requests.size(), 3u);
  // Request 0 is the order itself. The later ones carry the error text in the URL, so the control
  // characters are looked for in percent-encoded form, U+009B as its two UTF-8 bytes.
  for (size_t i = 1; i < rig.http.requests.size(); ++i) {
    const std::string& url = rig.http.requests[i].url;
    for (const char* code : {"%1B", "%07", "%0D", "%C2%9B"}) {
      EXPECT_EQ(url.find(code), std::string::npos) << code << " in " << url;
    }
  }
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

TEST_F(ExchangeHostile, KeyFilesThatCannotSignAreClearErrorsNeverAPrompt) {
  // With no secret set, signing turns to the key file, which each case below rewrites.
  bot().SECRET.clear();
  std::unique_ptr<EVP_PKEY, KeyFree> rsa(EVP_RSA_gen(2048));
  // Ed25519 signs the message itself and takes no separate digest, so this sound key still cannot
  // make a SHA-256 signature.
  std::unique_ptr<EVP_PKEY, KeyFree> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(rsa && ed);
  struct Case {
    const char* name;
    std::function<void(BIO*)> write;
    const char* error;
  };
  const Case cases[] = {
      {"passphrase-protected",
       [&](BIO* bio) {
         PEM_write_bio_PrivateKey(bio, rsa.get(), EVP_aes_256_cbc(),
                                  reinterpret_cast<const unsigned char*>("pass"), 4, nullptr,
                                  nullptr);
       },
       "The private key in \"Private_key.pem\" is protected by a passphrase; the bot needs a key "
       "without one"},
      {"passphrase-protected PKCS #8",
       [&](BIO* bio) {
         // With no key string and no callback, OpenSSL takes the last argument as a
         // null-terminated passphrase. That parameter is a plain void pointer, hence the cast.
         PEM_write_bio_PKCS8PrivateKey(bio, rsa.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                       const_cast<char*>("pass"));
       },
       "The private key in \"Private_key.pem\" is protected by a passphrase; the bot needs a key "
       "without one"},
      {"not a key", [](BIO* bio) { BIO_puts(bio, "hello\n"); },
       "Cannot read the private key from \"Private_key.pem\""},
      {"a key that cannot sign with SHA-256",
       [&](BIO* bio) {
         PEM_write_bio_PrivateKey(bio, ed.get(), nullptr, nullptr, 0, nullptr, nullptr);
       },
       "Cannot sign with the key in \"Private_key.pem\" (unsupported key type)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BIO* bio = BIO_new_file("Private_key.pem", "w");
    c.write(bio);
    // Freeing the BIO flushes and closes the file, which must happen before GetBalance reads it.
    BIO_free(bio);
    rig.console.Clear();
    rig.http.Reply(200, R"({"balances":[]})");
    EXPECT_FALSE(GetBalance(bot()));
    // The whole line is compared. OpenSSL's default passphrase callback would ask on the terminal,
    // so an encrypted key has to be recognised without reaching it.
    EXPECT_EQ(LastError(), std::string(" ! ERROR > ") + c.error + " GetBalance");
    rig.http.answers.clear();
  }
  EXPECT_TRUE(rig.http.requests.empty());
}

}  // namespace
}  // namespace vantrel::testing
