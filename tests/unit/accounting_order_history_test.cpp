/*
 * Runs the order history calls against scripted exchange replies and checks which orders end up in
 * the bot's arrays, val1 for buys and val2 for sells. Each test sets the strategy and any earlier
 * state, queues a reply, makes the call and then reads the arrays, counters and console. The two
 * GetOrdersHistory calls merge the reply into what is stored, while a successful
 * CountOrderDuplicates also drops what an earlier call left on the other side. Replies must be
 * queued before the call, since an empty queue is answered with a transport failure.
 */
#include <gtest/gtest.h>

#include "accounting/order_history.h"
#include "accounting_fixture.h"

namespace vantrel {
namespace {

using testing::AccountingRig;
using testing::OrderJson;
using testing::WaveId;
using Json = nlohmann::json;

// Order 1 falls out for its status and order 3 for its side, which leaves 2 and 4. Orders that
// name no side here are buys, the default of OrderFields.
TEST(OrdersHistory, LongKeepsOpenAndFilledBuysOnly) {
  AccountingRig r;
  const Json reply = Json::array(
      {OrderJson(
           {.orderId = 1, .clientOrderId = "a", .status = "CANCELED", .price = 100, .origQty = 1}),
       OrderJson({.orderId = 2,
                  .clientOrderId = "b",
                  .status = "FILLED",
                  .price = 99,
                  .origQty = 1,
                  .executedQty = 1}),
       OrderJson({.orderId = 3,
                  .clientOrderId = "c",
                  .side = "SELL",
                  .status = "NEW",
                  .price = 110,
                  .origQty = 2}),
       OrderJson({.orderId = 4,
                  .clientOrderId = "d",
                  .status = "PARTIALLY_FILLED",
                  .price = 98,
                  .origQty = 1,
                  .executedQty = 0.5})});
  r.http.Reply(200, reply.dump());
  GetOrdersHistoryLong(r.bot);
  ASSERT_EQ(r.bot.val1_orderDataArray.size(), 2u);
  // The exchange sends ids as numbers; the bot stores them as text.
  EXPECT_EQ(r.bot.val1_orderDataArray[0].orderId, "2");
  EXPECT_EQ(r.bot.val1_orderDataArray[0].clientOrderId, "b");
  EXPECT_EQ(r.bot.val1_orderDataArray[0].status, "FILLED");
  EXPECT_EQ(r.bot.val1_orderDataArray[1].executedQty, 0.5);
  EXPECT_TRUE(r.bot.val2_orderDataArray.empty());
  EXPECT_TRUE(r.Printed("Buy orders array increased to 2"));

  // The same orders again, one of them filled further: one entry each, fresh values.
  Json again = reply;
  // Amounts are texts in the replies, so the changed one has to be a text too. Index 3 of the
  // reply is order 4, which sits at index 1 of the array because two orders before it were
  // dropped.
  again[3]["executedQty"] = "1.00000000";
  again[3]["status"] = "FILLED";
  r.http.Reply(200, again.dump());
  GetOrdersHistoryLong(r.bot);
  ASSERT_EQ(r.bot.val1_orderDataArray.size(), 2u);
  EXPECT_EQ(r.bot.val1_orderDataArray[1].executedQty, 1);
  EXPECT_EQ(r.bot.val1_orderDataArray[1].status, "FILLED");
  // Weight 0: nothing counted, no pause.
  EXPECT_EQ(r.bot.cycleWeight, 0);
  EXPECT_TRUE(r.clock.sleeps.empty());
}

// Here only the side decides: both cancelled sells are kept, which the LONG call would drop, and
// buy 7 is left out although it is still open.
TEST(OrdersHistory, ShortKeepsEverySell) {
  AccountingRig r;
  r.bot.strategy = "SHORT";
  // Has the exchange id of the first order in the reply but another client id. The entry is
  // matched by orderId and gets its status refreshed instead of being added again.
  r.bot.val2_orderDataArray.push_back(OrderData{.orderId = "5", .clientOrderId = "mine"});
  r.http.Reply(200, Json::array({OrderJson({.orderId = 5,
                                            .clientOrderId = "renamed",
                                            .side = "SELL",
                                            .status = "CANCELED",
                                            .price = 110,
                                            .origQty = 1}),
                                 OrderJson({.orderId = 6,
                                            .clientOrderId = "e",
                                            .side = "SELL",
                                            .status = "CANCELED",
                                            .price = 111,
                                            .origQty = 1}),
                                 OrderJson({.orderId = 7,
                                            .clientOrderId = "f",
                                            .side = "BUY",
                                            .status = "NEW",
                                            .price = 90,
                                            .origQty = 1})})
                        .dump());
  GetOrdersHistoryShort(r.bot);
  ASSERT_EQ(r.bot.val2_orderDataArray.size(), 2u);
  // A known order keeps its ids.
  EXPECT_EQ(r.bot.val2_orderDataArray[0].clientOrderId, "mine");
  EXPECT_EQ(r.bot.val2_orderDataArray[0].status, "CANCELED");
  EXPECT_EQ(r.bot.val2_orderDataArray[1].orderId, "6");
  EXPECT_TRUE(r.bot.val1_orderDataArray.empty());
}

// Covers both ways a request can fail: an error answer from the exchange and no answer at all. The
// stored order must survive each of them.
TEST(OrdersHistory, FailedRequestChangesNothing) {
  AccountingRig r;
  r.bot.val1_orderDataArray.push_back(OrderData{.orderId = "1", .status = "NEW"});
  r.http.Reply(400, R"({"code":-1100,"msg":"Illegal characters found in a parameter."})");
  GetOrdersHistoryLong(r.bot);
  r.http.FailTransport();
  GetOrdersHistoryLong(r.bot);
  ASSERT_EQ(r.bot.val1_orderDataArray.size(), 1u);
  EXPECT_EQ(r.bot.val1_orderDataArray[0].status, "NEW");
  // The number shown is the code from the JSON body, not the HTTP status 400.
  EXPECT_TRUE(r.Printed("Get History : HTTP Error Code : -1100"));
}

// Of the nine orders only number 2 counts: it is NEW and repeats the client id of order 1. Orders
// 1, 2, 3 and 9 are stored, because they are buys of this wave and direction that were not
// cancelled.
TEST(CountOrderDuplicates, CountsRepeatedOpenIdsOfTheWave) {
  AccountingRig r;
  // Starts above zero to tell adding from replacing: the four stored orders bring it to 14.
  r.bot.val_1_orders_count = 10;
  // A leftover sell, to show that a successful LONG count empties the other side's array as well.
  r.bot.val2_orderDataArray.push_back(OrderData{.orderId = "old"});
  // Spells L1699990000B1700000000N001. The ten digits after the B are TimeFirstOrder in seconds,
  // which is what ties an order to its wave; order 5 differs from this id only by 1700000001
  // there.
  const std::string id1 = WaveId("L", "B", "001");
  r.http.Reply(
      200,
      Json::array(
          {OrderJson({.orderId = 1,
                      .clientOrderId = id1,
                      .status = "FILLED",
                      .price = 100,
                      .origQty = 1,
                      .executedQty = 1}),
           OrderJson(
               {.orderId = 2, .clientOrderId = id1, .status = "NEW", .price = 100, .origQty = 1}),
           OrderJson({.orderId = 3,
                      .clientOrderId = WaveId("L", "B", "002"),
                      .status = "NEW",
                      .price = 99,
                      .origQty = 1}),
           // Repeats an id but is no longer open: stored, not counted.
           OrderJson({.orderId = 9,
                      .clientOrderId = id1,
                      .status = "PARTIALLY_FILLED",
                      .price = 100,
                      .origQty = 1,
                      .executedQty = 0.5}),
           // Not counted: cancelled, another wave, the other direction, the other side.
           OrderJson({.orderId = 4,
                      .clientOrderId = WaveId("L", "B", "002"),
                      .status = "CANCELED",
                      .price = 99,
                      .origQty = 1}),
           OrderJson({.orderId = 5,
                      .clientOrderId = WaveId("L", "B", "001", "1700000001"),
                      .status = "NEW",
                      .price = 98,
                      .origQty = 1}),
           OrderJson({.orderId = 6,
                      .clientOrderId = WaveId("S", "B", "001"),
                      .status = "NEW",
                      .price = 98,
                      .origQty = 1}),
           OrderJson({.orderId = 7,
                      .clientOrderId = WaveId("L", "S", "000"),
                      .side = "SELL",
                      .status = "NEW",
                      .price = 120,
                      .origQty = 1}),
           OrderJson({.orderId = 8,
                      .clientOrderId = "web_123",
                      .status = "NEW",
                      .price = 97,
                      .origQty = 1})})
          .dump());
  EXPECT_EQ(CountOrderDuplicates(r.bot), 1);
  ASSERT_EQ(r.bot.val1_orderDataArray.size(), 4u);
  EXPECT_EQ(r.bot.val1_orderDataArray[0].orderId, "1");
  EXPECT_EQ(r.bot.val1_orderDataArray[1].orderId, "2");
  EXPECT_EQ(r.bot.val1_orderDataArray[1].clientOrderId, id1);
  EXPECT_EQ(r.bot.val1_orderDataArray[2].price, 99);
  EXPECT_TRUE(r.bot.val2_orderDataArray.empty());
  // Entries keep the order of the reply, so 9 comes after 3 even though its id is higher than
  // those that follow it in the reply.
  EXPECT_EQ(r.bot.val1_orderDataArray[3].orderId, "9");
  EXPECT_EQ(r.bot.val_1_orders_count, 14);
}

// Sell 2 repeats the id of sell 1, which is partly filled but still makes the id known, so the
// result is 1. Both sells are stored, yet val_2_orders_count stays 0, whereas the LONG count adds
// its stored orders to val_1_orders_count.
TEST(CountOrderDuplicates, ShortCountsSellsWithoutTouchingTheCounter) {
  AccountingRig r;
  r.bot.strategy = "SHORT";
  const std::string id = WaveId("S", "S", "001");
  r.http.Reply(200, Json::array({OrderJson({.orderId = 1,
                                            .clientOrderId = id,
                                            .side = "SELL",
                                            .status = "PARTIALLY_FILLED",
                                            .price = 100,
                                            .origQty = 1,
                                            .executedQty = 0.5}),
                                 OrderJson({.orderId = 2,
                                            .clientOrderId = id,
                                            .side = "SELL",
                                            .status = "NEW",
                                            .price = 100,
                                            .origQty = 1}),
                                 OrderJson({.orderId = 3,
                                            .clientOrderId = WaveId("S", "B", "001"),
                                            .side = "BUY",
                                            .status = "NEW",
                                            .price = 90,
                                            .origQty = 1})})
                        .dump());
  EXPECT_EQ(CountOrderDuplicates(r.bot), 1);
  EXPECT_EQ(r.bot.val2_orderDataArray.size(), 2u);
  EXPECT_TRUE(r.bot.val1_orderDataArray.empty());
  EXPECT_EQ(r.bot.val_2_orders_count, 0);
}

// Zero stands for a failed request as well as for no duplicates, so a caller can't tell the two
// apart by the result.
TEST(CountOrderDuplicates, FailedRequestReturnsZeroAndKeepsArrays) {
  AccountingRig r;
  r.bot.val1_orderDataArray.push_back(OrderData{.orderId = "1"});
  r.bot.val2_orderDataArray.push_back(OrderData{.orderId = "2"});
  r.http.Reply(429, "{}");
  EXPECT_EQ(CountOrderDuplicates(r.bot), 0);
  // This reply passes the status check and fails only when its body is parsed. The arrays have to
  // survive that too, so they must not be emptied before the body has been read.
  r.http.Reply(200, "not json");
  EXPECT_EQ(CountOrderDuplicates(r.bot), 0);
  EXPECT_TRUE(r.Printed(" Count Order Duplicates"));
  EXPECT_EQ(r.bot.val1_orderDataArray.size(), 1u);
  EXPECT_EQ(r.bot.val2_orderDataArray.size(), 1u);
}

}  // namespace
}  // namespace vantrel
