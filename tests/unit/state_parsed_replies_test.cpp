#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "state/parsed_replies.h"

namespace vantrel {
namespace {

using nlohmann::json;

TEST(ParsedReplies, SameBytesReuseTheTreeOtherBytesAreParsedAgain) {
  ParsedReplies replies;
  const auto first = replies.Parse("/api/v3/allOrders", R"([{"orderId":1}])");
  const auto again = replies.Parse("/api/v3/allOrders", R"([{"orderId":1}])");
  EXPECT_EQ(first.get(), again.get());
  const auto changed = replies.Parse("/api/v3/allOrders", R"([{"orderId":2}])");
  EXPECT_NE(changed.get(), first.get());
  EXPECT_EQ(*changed, json::parse(R"([{"orderId":2}])"));
  // A tree handed out earlier stays what it was.
  EXPECT_EQ(*first, json::parse(R"([{"orderId":1}])"));
  // Whitespace alone makes other bytes; the tree is equal, yet parsed anew.
  const auto spaced = replies.Parse("/api/v3/allOrders", R"([ {"orderId":2} ])");
  EXPECT_NE(spaced.get(), changed.get());
  EXPECT_EQ(*spaced, *changed);
}

TEST(ParsedReplies, PathsDoNotMix) {
  ParsedReplies replies;
  const auto orders = replies.Parse("/api/v3/allOrders", "[]");
  const auto trades = replies.Parse("/api/v3/myTrades", "[]");
  EXPECT_NE(orders.get(), trades.get());
  const auto account = replies.Parse("/api/v3/account", R"({"balances":[]})");
  EXPECT_EQ(replies.Parse("/api/v3/allOrders", "[]").get(), orders.get());
  EXPECT_EQ(replies.Parse("/api/v3/myTrades", "[]").get(), trades.get());
  EXPECT_EQ(replies.Parse("/api/v3/account", R"({"balances":[]})").get(), account.get());
  // Looked up by bytes alone, any path's tree serves; unknown bytes find none.
  EXPECT_EQ(replies.Find(R"({"balances":[]})").get(), account.get());
  EXPECT_EQ(replies.Find(R"({"balances":[1]})"), nullptr);
  EXPECT_EQ(replies.Find(""), nullptr);
}

// A body that is not JSON fails exactly as the parser itself fails, every
// time, and leaves the last good answer of that path in place.
TEST(ParsedReplies, MalformedBodyFailsAsTheParserDoesAndIsNotKept) {
  const char* bodies[] = {"", "<html>502 Bad Gateway</html>", R"({"orderId":)", "[1,2"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    std::string expected;
    try {
      [[maybe_unused]] const json parsed = json::parse(body);
    } catch (const json::parse_error& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    ParsedReplies replies;
    const auto good = replies.Parse("/api/v3/order", R"({"status":"NEW"})");
    for (int round = 0; round < 2; ++round) {
      try {
        (void)replies.Parse("/api/v3/order", body);
        ADD_FAILURE() << "no exception";
      } catch (const json::parse_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
    EXPECT_EQ(replies.Parse("/api/v3/order", R"({"status":"NEW"})").get(), good.get());
    EXPECT_EQ(replies.Find(body), nullptr);
  }
}

}  // namespace
}  // namespace vantrel
