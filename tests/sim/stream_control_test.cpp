// Stream names and the control messages of a market stream connection: what
// is accepted, and the exchange's error answer for everything else.
#include <gtest/gtest.h>

#include "streams/control.h"
#include "streams/stream_name.h"

namespace sim::streams {
namespace {

// Compares each part of a parsed name. The symbol comes out in upper case for lookups, while name
// keeps the text as sent.
TEST(StreamName, ServedNamesAndTheirShape) {
  struct Case {
    const char* text;
    StreamKind kind;
    const char* symbol;
    int levels;
    int64_t periodMs;
  };
  // A number after "depth" selects the partial book with that many levels; without one it is the
  // stream of changes and levels is 0. Depth streams run at 1000 ms unless "@100ms" follows, and
  // the other kinds have period 0.
  const Case served[] = {
      {"btcusdt@bookTicker", StreamKind::kBookTicker, "BTCUSDT", 0, 0},
      {"btcusdt@trade", StreamKind::kTrade, "BTCUSDT", 0, 0},
      {"bnbusdt@depth", StreamKind::kDiffDepth, "BNBUSDT", 0, 1000},
      {"bnbusdt@depth@100ms", StreamKind::kDiffDepth, "BNBUSDT", 0, 100},
      {"btcusdt@depth5", StreamKind::kPartialDepth, "BTCUSDT", 5, 1000},
      {"btcusdt@depth10@100ms", StreamKind::kPartialDepth, "BTCUSDT", 10, 100},
      {"btcusdt@depth20", StreamKind::kPartialDepth, "BTCUSDT", 20, 1000},
  };
  for (const Case& c : served) {
    auto s = ParseStreamName(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->name, c.text);
    EXPECT_EQ(s->kind, c.kind) << c.text;
    EXPECT_EQ(s->symbol, c.symbol) << c.text;
    EXPECT_EQ(s->levels, c.levels) << c.text;
    EXPECT_EQ(s->periodMs, c.periodMs) << c.text;
  }
  // Names are matched exactly: the symbol must be lower case, "bookticker" lacks its capital, and
  // 15 is not an offered depth. "@1000ms" is refused even though 1000 is the default period, and
  // so are a trailing space and a repeated suffix.
  for (const char* text : {"BTCUSDT@trade", "btcusdt@bookticker", "btcusdt@depth15", "btcusdt",
                           "@trade", "btcusdt@depth@1000ms", "btcusdt@depth5@100", "btc-usdt@trade",
                           "btcusdt@trade ", "btcusdt@depth@100ms@100ms"}) {
    EXPECT_FALSE(ParseStreamName(text)) << text;
  }
}

// A path starting with /ws lists streams between slashes and is not combined; /stream takes them
// from its query and is. Either may name no stream at all, which still opens a connection.
TEST(StreamName, ConnectionPaths) {
  struct Case {
    const char* target;
    bool combined;
    std::vector<std::string> streams;
  };
  // "%40" is decoded to '@' before the name is read, and in a query the streams parameter is found
  // behind another one.
  const Case paths[] = {
      {"/ws/btcusdt@trade", false, {"btcusdt@trade"}},
      {"/ws/btcusdt@trade/bnbusdt@depth5", false, {"btcusdt@trade", "bnbusdt@depth5"}},
      {"/ws", false, {}},
      {"/ws/btcusdt%40bookTicker", false, {"btcusdt@bookTicker"}},
      {"/stream?streams=btcusdt@trade/btcusdt@depth@100ms",
       true,
       {"btcusdt@trade", "btcusdt@depth@100ms"}},
      {"/stream?timeUnit=MICROSECOND&streams=btcusdt@trade", true, {"btcusdt@trade"}},
      {"/stream", true, {}},
  };
  for (const Case& c : paths) {
    auto p = ParseStreamPath(c.target);
    ASSERT_TRUE(p) << c.target;
    EXPECT_EQ(p->combined, c.combined) << c.target;
    EXPECT_EQ(p->streams, c.streams) << c.target;
  }
  EXPECT_FALSE(ParseStreamPath("/api/v3/depth"));
  // "/ws" has to be a whole path segment, so a longer word that starts with it does not match.
  EXPECT_FALSE(ParseStreamPath("/wsx/btcusdt@trade"));
  // Names that cannot be served are dropped and the rest kept, so a bad name in the path does not
  // refuse the connection. A SUBSCRIBE message with such a name is answered with an error instead.
  EXPECT_EQ(ParseStreamPath("/ws/0")->streams, std::vector<std::string>{});
  EXPECT_EQ(ParseStreamPath("/ws/btcusdt@trade/BTCUSDT@trade")->streams,
            std::vector<std::string>{"btcusdt@trade"});
}

TEST(StreamControl, RequestsThatAreAccepted) {
  auto parsed = ParseControl(
      R"({"method":"SUBSCRIBE","params":["btcusdt@trade","btcusdt@depth@100ms"],"id":1})");
  // ParseControl returns either a request or an error. The kind is asserted first because std::get
  // throws on the wrong one.
  ASSERT_TRUE(std::holds_alternative<ControlRequest>(parsed));
  const auto& sub = std::get<ControlRequest>(parsed);
  EXPECT_EQ(sub.method, ControlMethod::kSubscribe);
  EXPECT_EQ(sub.streams, (std::vector<std::string>{"btcusdt@trade", "btcusdt@depth@100ms"}));
  EXPECT_EQ(ResultText(nullptr, sub.id), R"({"result":null,"id":1})");

  struct Case {
    const char* text;
    ControlMethod method;
    const char* answerToNull;  // ResultText(null, id): shows the id kept as sent
  };
  // The id is echoed in the form it was sent: a string stays a string, and the lowest 64-bit
  // number keeps all its digits. A missing id is answered like an explicit null.
  // LIST_SUBSCRIPTIONS needs no params.
  const Case accepted[] = {
      {R"({"method":"UNSUBSCRIBE","params":["btcusdt@trade"],"id":"a7"})",
       ControlMethod::kUnsubscribe, R"({"result":null,"id":"a7"})"},
      {R"({"method":"LIST_SUBSCRIPTIONS","id":null})", ControlMethod::kList,
       R"({"result":null,"id":null})"},
      {R"({"method":"LIST_SUBSCRIPTIONS"})", ControlMethod::kList, R"({"result":null,"id":null})"},
      {R"({"method":"LIST_SUBSCRIPTIONS","id":-9223372036854775808})", ControlMethod::kList,
       R"({"result":null,"id":-9223372036854775808})"},
      {R"({"method":"GET_PROPERTY","params":["combined"],"id":2})", ControlMethod::kGetProperty,
       R"({"result":null,"id":2})"},
  };
  for (const Case& c : accepted) {
    auto p = ParseControl(c.text);
    ASSERT_TRUE(std::holds_alternative<ControlRequest>(p)) << c.text;
    EXPECT_EQ(std::get<ControlRequest>(p).method, c.method) << c.text;
    EXPECT_EQ(ResultText(nullptr, std::get<ControlRequest>(p).id), c.answerToNull) << c.text;
  }

  auto set = ParseControl(R"({"method":"SET_PROPERTY","params":["combined",true],"id":5})");
  ASSERT_TRUE(std::holds_alternative<ControlRequest>(set));
  // For SET_PROPERTY the second parameter ends up in the request's combined field.
  EXPECT_TRUE(std::get<ControlRequest>(set).combined);
}

// Runs each bad message through ParseControl and ErrorText and compares the complete answer, so
// the code, the wording, the position and the echoed id are all fixed.
TEST(StreamControl, ErrorsInTheWrappedShape) {
  struct Case {
    const char* text;
    // The id is repeated when it could be read and is valid; otherwise it is null, as for broken
    // JSON or when the id itself is at fault.
    const char* answer;
  };
  // Code 3 is for text that is not JSON, 2 for a malformed request, 1 for a wrong value type and 0
  // for an unknown property. Columns count characters up to where reading stopped: {"method":"FOO"
  // is 15 long, hence column 15, and after a line break the count restarts, so "SUB with its quote
  // ends at column 4. Refused ids include a fraction, a string with a space, one of 37 characters,
  // and 18446744073709551615, which is too large for a signed 64-bit number.
  const Case rejected[] = {
      {R"({"method":)",
       R"({"error":{"code":3,"msg":"Invalid JSON: expected value at line 1 column 10"},"id":null})"},
      {"{\"method\":\n\"SUB",
       R"({"error":{"code":3,"msg":"Invalid JSON: expected value at line 2 column 4"},"id":null})"},
      {R"([1,2])",
       R"({"error":{"code":2,"msg":"Invalid request: expected a JSON object at line 1 column 5"},"id":null})"},
      {R"({"method":"FOO","id":1})",
       R"({"error":{"code":2,"msg":"Invalid request: unknown variant `FOO`, expected one of `SUBSCRIBE`, `UNSUBSCRIBE`, `LIST_SUBSCRIPTIONS`, `SET_PROPERTY`, `GET_PROPERTY` at line 1 column 15"},"id":1})"},
      {R"({"params":[],"id":4})",
       R"({"error":{"code":2,"msg":"Invalid request: missing field `method` at line 1 column 20"},"id":4})"},
      {R"({"method":"LIST_SUBSCRIPTIONS","id":1.5})",
       R"({"error":{"code":2,"msg":"Invalid request: request ID must be an unsigned integer"},"id":null})"},
      {R"({"method":"LIST_SUBSCRIPTIONS","id":"has space"})",
       R"({"error":{"code":2,"msg":"Invalid request: request ID must be an unsigned integer"},"id":null})"},
      {R"({"method":"LIST_SUBSCRIPTIONS","id":"0123456789012345678901234567890123456"})",
       R"({"error":{"code":2,"msg":"Invalid request: request ID must be an unsigned integer"},"id":null})"},
      {R"({"method":"LIST_SUBSCRIPTIONS","id":18446744073709551615})",
       R"({"error":{"code":2,"msg":"Invalid request: request ID must be an unsigned integer"},"id":null})"},
      {R"({"method":"LIST_SUBSCRIPTIONS","id":1,"extra":2})",
       R"({"error":{"code":2,"msg":"Invalid request: too many parameters"},"id":1})"},
      {R"({"method":"SUBSCRIBE","id":1})",
       R"({"error":{"code":2,"msg":"Invalid request: missing field `params`"},"id":1})"},
      {R"({"method":"SUBSCRIBE","params":"btcusdt@trade","id":1})",
       R"({"error":{"code":2,"msg":"Invalid request: params must be an array"},"id":1})"},
      {R"({"method":"SUBSCRIBE","params":["BTCUSDT@trade"],"id":1})",
       R"({"error":{"code":2,"msg":"Invalid request: invalid stream name \"BTCUSDT@trade\""},"id":1})"},
      {R"({"method":"SUBSCRIBE","params":[7],"id":1})",
       R"({"error":{"code":2,"msg":"Invalid request: invalid stream name 7"},"id":1})"},
      {R"({"method":"SET_PROPERTY","params":["combined","yes"],"id":5})",
       R"({"error":{"code":1,"msg":"Invalid value type: expected Boolean"},"id":5})"},
      {R"({"method":"SET_PROPERTY","params":["combined"],"id":5})",
       R"({"error":{"code":1,"msg":"Invalid value type: expected Boolean"},"id":5})"},
      {R"({"method":"SET_PROPERTY","params":["other",true],"id":5})",
       R"({"error":{"code":0,"msg":"Unknown property"},"id":5})"},
      {R"({"method":"SET_PROPERTY","params":["combined",true,1],"id":5})",
       R"({"error":{"code":2,"msg":"Invalid request: too many parameters"},"id":5})"},
      {R"({"method":"GET_PROPERTY","params":[1],"id":2})",
       R"({"error":{"code":2,"msg":"Invalid request: property name must be a string"},"id":2})"},
      {R"({"method":"GET_PROPERTY","id":2})",
       R"({"error":{"code":2,"msg":"Invalid request: property name must be a string"},"id":2})"},
  };
  for (const Case& c : rejected) {
    auto p = ParseControl(c.text);
    // Asserted with the message text, so a request accepted by mistake is named before std::get
    // could throw.
    ASSERT_TRUE(std::holds_alternative<ControlError>(p)) << c.text;
    EXPECT_EQ(ErrorText(std::get<ControlError>(p)), c.answer) << c.text;
  }
}

}  // namespace
}  // namespace sim::streams
