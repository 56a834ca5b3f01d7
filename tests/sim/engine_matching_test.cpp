/*
 * Exercises the order life cycle against a book of bid 30000.00 and ask 30000.01: acceptance or
 * refusal, immediate and resting fills, commissions, cancels, lookups and the JSON answers. The
 * parameterised suites run one body over a table of cases, and the plain tests walk one account
 * through a sequence where later numbers build on earlier ones. Orders go in through Place or
 * PlaceOrder, the path moves through MoveTo, and FillOrder forces a fill without a price move.
 * Results are compared as text with eight decimals, so the checks on amounts are exact.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "rest/wire_json.h"

namespace sim::testing {
namespace {

// Book: bid 30000.00, ask 30000.01.
struct CrossCase {
  // Becomes the test's name through the lambda at the end of the table, so it has to be unique and
  // made of letters and digits.
  const char* name;
  Side side;
  const char* price;
  TimeInForce tif;
  OrderStatus status;
  const char* executed;
  const char* fillPrice;  // "" when nothing filled
  const char* expiryReason;
};

// EngineTest already derives from testing::Test, so just the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CrossingTest : public EngineTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(CrossingTest, RestsOrTakesAtTheBookPrice) {
  const CrossCase& c = GetParam();
  // The sell cases need something to sell; the buy cases are paid from the default USDT.
  Give("BTC", "1");
  OrderReport r = Place(Limit(c.side, c.price, "0.001", c.tif));
  EXPECT_EQ(r.order.status, c.status);
  EXPECT_EQ(r.order.executedQty.ToString(), c.executed);
  EXPECT_EQ(r.order.expiryReason, c.expiryReason);
  // Tests the first character, so an empty text means that no fill is expected.
  if (*c.fillPrice) {
    ASSERT_EQ(r.fills.size(), 1u);
    EXPECT_EQ(r.fills[0].price.ToString(), c.fillPrice);
    // An order that fills on arrival is the taker, whatever its time in force.
    EXPECT_FALSE(r.fills[0].isMaker);
  } else {
    EXPECT_TRUE(r.fills.empty());
  }
  auto open = engine_.OpenOrders("k", "BTCUSDT", now_);
  ASSERT_TRUE(open.ok());
  // Filled and expired orders both leave the open list; an IOC or FOK order that does not cross
  // must not stay behind.
  EXPECT_EQ(open->size(), c.status == OrderStatus::kNew ? 1u : 0u);
}

// A limit equal to the opposite side crosses, and one equal to its own side rests. A crossing
// order gets the book price rather than its limit: a buy at 30100 pays 30000.01, and a sell at
// 29000 receives 30000.
INSTANTIATE_TEST_SUITE_P(
    Limit, CrossingTest,
    ::testing::Values(CrossCase{"BuyAtAsk", Side::kBuy, "30000.01", TimeInForce::kGtc,
                                OrderStatus::kFilled, "0.00100000", "30000.01000000", ""},
                      CrossCase{"BuyAboveAskGetsAsk", Side::kBuy, "30100", TimeInForce::kGtc,
                                OrderStatus::kFilled, "0.00100000", "30000.01000000", ""},
                      CrossCase{"BuyBelowAskRests", Side::kBuy, "30000", TimeInForce::kGtc,
                                OrderStatus::kNew, "0.00000000", "", ""},
                      CrossCase{"SellAtBid", Side::kSell, "30000", TimeInForce::kGtc,
                                OrderStatus::kFilled, "0.00100000", "30000.00000000", ""},
                      CrossCase{"SellBelowBidGetsBid", Side::kSell, "29000", TimeInForce::kGtc,
                                OrderStatus::kFilled, "0.00100000", "30000.00000000", ""},
                      CrossCase{"SellAboveBidRests", Side::kSell, "30000.01", TimeInForce::kGtc,
                                OrderStatus::kNew, "0.00000000", "", ""},
                      CrossCase{"IocCrossingFills", Side::kBuy, "30001", TimeInForce::kIoc,
                                OrderStatus::kFilled, "0.00100000", "30000.01000000", ""},
                      CrossCase{"IocNotCrossingExpires", Side::kBuy, "29990", TimeInForce::kIoc,
                                OrderStatus::kExpired, "0.00000000", "",
                                "UNFILLED_IOC_QUANTITY_EXPIRED"},
                      CrossCase{"FokNotCrossingExpires", Side::kSell, "30500", TimeInForce::kFok,
                                OrderStatus::kExpired, "0.00000000", "",
                                "UNFILLED_FOK_ORDER_EXPIRED"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, RestingOrdersFillAsMakerAtTheirPriceWhenThePathReachesThem) {
  Give("BTC", "0.002");
  Place(Limit(Side::kBuy, "29900", "0.001", TimeInForce::kGtc, "b1"));
  Place(Limit(Side::kSell, "30100", "0.002", TimeInForce::kGtc, "s1"));

  MoveTo("29900.01");  // not yet
  // The price is one tick above the buy's limit, and that tick is enough to keep it resting.
  EXPECT_EQ(engine_.OpenOrders("k", "BTCUSDT", now_)->size(), 2u);
  MoveTo("29850");  // through the buy
  auto buy = engine_.QueryOrder("k", "BTCUSDT", std::nullopt, "b1", now_);
  ASSERT_TRUE(buy.ok());
  EXPECT_EQ(buy->status, OrderStatus::kFilled);
  EXPECT_EQ(buy->cummulativeQuoteQty.ToString(), "29.90000000");  // its own price, not 29850
  MoveTo("30100");                                                // touching the sell fills it
  auto trades = engine_.MyTrades({"k", "BTCUSDT"}, now_);
  ASSERT_TRUE(trades.ok());
  // Trades come back in the order they happened, so index 0 is the buy and index 1 the sell.
  ASSERT_EQ(trades->size(), 2u);
  EXPECT_TRUE((*trades)[0].isMaker);
  EXPECT_TRUE((*trades)[0].isBuyer);
  EXPECT_EQ((*trades)[1].price.ToString(), "30100.00000000");
  EXPECT_FALSE((*trades)[1].isBuyer);
  EXPECT_TRUE(engine_.OpenOrders("k", "BTCUSDT", now_)->empty());
}

TEST_F(EngineTest, BalancesMoveBetweenFreeAndLockedExactly) {
  // Resting buy locks price × qty of the quote asset.
  Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "b"));
  // The account starts with 10000 USDT, and 29000 × 0.001 = 29 moves from free to locked.
  EXPECT_EQ(Free("USDT"), "9971.00000000");
  EXPECT_EQ(Locked("USDT"), "29.00000000");

  // Partial fill (admin): locked shrinks by price × fill, base arrives less commission.
  auto partly = engine_.FillOrder("b", Dec("0.0004"), "", "", now_);
  ASSERT_TRUE(partly.ok());
  EXPECT_EQ(partly->status, OrderStatus::kPartiallyFilled);
  EXPECT_EQ(partly->executedQty.ToString(), "0.00040000");
  // 0.0006 is still open, and 0.0006 × 29000 = 17.4 stays reserved. The fee is taken from the BTC
  // received, so it does not touch the quote side.
  EXPECT_EQ(Locked("USDT"), "17.40000000");
  EXPECT_EQ(Free("BTC"), "0.00039960");  // 0.0004 − 0.1 % maker fee in BTC

  // Cancelling returns the rest of the reservation.
  CancelRequest cancel{"k", "BTCUSDT", std::nullopt, "b"};
  auto cancelled = engine_.CancelOrder(cancel, now_);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->order.status, OrderStatus::kCanceled);
  // A cancel keeps what was already executed.
  EXPECT_EQ(cancelled->order.executedQty.ToString(), "0.00040000");
  // 9971 + 17.4: the unfilled part of the reservation returns in full, while the 11.6 spent on the
  // fill does not.
  EXPECT_EQ(Free("USDT"), "9988.40000000");
  EXPECT_EQ(Locked("USDT"), "0.00000000");

  // Resting sell locks base; a crossing buy refunds the price improvement.
  Place(Limit(Side::kSell, "31000", "0.0003", TimeInForce::kGtc, "s"));
  // 0.0003996 - 0.0003. The sell can be covered because the earlier partial fill left enough BTC
  // after its fee.
  EXPECT_EQ(Free("BTC"), "0.00009960");
  EXPECT_EQ(Locked("BTC"), "0.00030000");
  Place(Limit(Side::kBuy, "30500", "0.0002", TimeInForce::kGtc, "t"));  // fills at ask 30000.01
  EXPECT_EQ(Free("USDT"), "9982.39999800");                             // 9988.4 − 6.000002
  // The buy may reserve up to 30500 × 0.0002 = 6.1 but pays 6.000002. The difference has to be
  // released at the fill, or it would stay locked with no order behind it.
  EXPECT_EQ(Locked("USDT"), "0.00000000");
  MoveTo("31000");  // sell fills as maker: 9.3 USDT less 0.0093 fee
  EXPECT_EQ(Locked("BTC"), "0.00000000");
  // 9982.399998 + 9.3 - 0.0093. A sell receives USDT, so here the fee comes out of the quote side.
  EXPECT_EQ(Free("USDT"), "9991.69069800");
}

struct FeeCase {
  const char* name;
  bool bnbMode;
  const char* bnbBalance;
  Side side;
  // Chooses the route: a maker order rests away from the book and is then filled by FillOrder, and
  // a taker order crosses at once.
  bool maker;
  // Shown with eight decimals: the taker fee in BNB works out at 0.0015000005 and is expected as
  // 0.00150000.
  const char* commission;
  const char* asset;
};

// Combines the fixture with the parameter interface in the same way as CrossingTest.
class CommissionTest : public EngineTest, public ::testing::WithParamInterface<FeeCase> {};

TEST_P(CommissionTest, ChargesTheReceivedAssetOrDiscountedBnb) {
  const FeeCase& c = GetParam();
  Give("BTC", "1");
  // The balance decides whether BNB can pay. The fallback case needs 0.000775 BNB but has 0.0001,
  // so the whole fee goes to USDT at the full rate, 310 × 0.001 = 0.31, without the discount.
  Give("BNB", c.bnbBalance);
  // The maker rate comes first, then the taker rate. They differ, so charging by the wrong role
  // would show in the amount.
  ASSERT_FALSE(engine_.SetFeeMode("k", c.bnbMode, Dec("0.001"), Dec("0.002")));
  // Taken before the order is placed, so that the charge can be measured as a difference at the
  // end.
  std::string before = engine_.Balance("k", c.asset).first.ToString();
  Fill fill;
  if (c.maker) {
    Place(Limit(c.side, c.side == Side::kBuy ? "29000" : "31000", "0.01", TimeInForce::kGtc, "m"));
    // No quantity is given, which fills everything that is left of the order.
    auto filled = engine_.FillOrder("m", std::nullopt, "", "", now_);
    ASSERT_TRUE(filled.ok());
    auto trades = engine_.MyTrades({"k", "BTCUSDT"}, now_);
    ASSERT_EQ(trades->size(), 1u);
    // The resting order had no fills when it was placed, so the commission is read from the
    // account's trade list instead of an order report.
    fill.commission = trades->back().commission;
    fill.commissionAsset = trades->back().commissionAsset;
  } else {
    OrderReport r = Place(Limit(c.side, c.side == Side::kBuy ? "30000.01" : "30000", "0.01"));
    ASSERT_EQ(r.fills.size(), 1u);
    fill = r.fills[0];
  }
  EXPECT_EQ(fill.commission.ToString(), c.commission);
  EXPECT_EQ(fill.commissionAsset, c.asset);
  // BNB is not part of the BTCUSDT trade, so its balance changes by the fee alone. BTC and USDT
  // also move by the trade itself, and there the difference would not be the fee.
  if (std::string(c.asset) == "BNB") {
    EXPECT_EQ((Dec(before.c_str()) - engine_.Balance("k", "BNB").first).ToString(), c.commission);
  }
}

// 0.01 BTC: maker buy at 29000 (quote 290), maker sell at 31000 (quote 310),
// taker buy at 30000.01 (300.0001), taker sell at 30000 (300); BNB at 300 USDT,
// discount 25 %.
INSTANTIATE_TEST_SUITE_P(
    Fees, CommissionTest,
    ::testing::Values(
        FeeCase{"MakerBuyInBase", false, "0", Side::kBuy, true, "0.00001000", "BTC"},
        FeeCase{"TakerBuyInBase", false, "0", Side::kBuy, false, "0.00002000", "BTC"},
        FeeCase{"MakerSellInQuote", false, "0", Side::kSell, true, "0.31000000", "USDT"},
        FeeCase{"TakerSellInQuote", false, "0", Side::kSell, false, "0.60000000", "USDT"},
        // 300.0001 × 0.002 × 0.75 / 300
        FeeCase{"TakerBuyInBnb", true, "1", Side::kBuy, false, "0.00150000", "BNB"},
        // 310 × 0.001 × 0.75 / 300 = 0.000775
        FeeCase{"MakerSellInBnb", true, "1", Side::kSell, true, "0.00077500", "BNB"},
        FeeCase{"TooLittleBnbFallsBack", true, "0.0001", Side::kSell, true, "0.31000000", "USDT"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
  // More than a label: the test body compares it to set up two cases that the table columns cannot
  // express. Renaming one of those rows means changing the body too.
  const char* name;
  Side side;
  const char* price;
  const char* qty;
  const char* symbol;
  int code;
  const char* msg;
};

class RejectionTest : public EngineTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectionTest, AnswersLikeTheExchangeAndLocksNothing) {
  const RejectCase& c = GetParam();
  // Covers the sells that must fail on a filter, but not the 0.6 BTC of InsufficientBase.
  Give("BTC", "0.5");
  // A resting order is needed for the duplicate id case. It also locks 29 USDT, which is why the
  // balances are recorded after it and not before.
  Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "dup"));
  std::string usdt = Free("USDT"), btc = Free("BTC");
  NewOrderRequest r = Limit(c.side, c.price, c.qty, TimeInForce::kGtc, "", c.symbol);
  if (std::string(c.name) == "DuplicateOpenClientId") r.newClientOrderId = "dup";
  // Limit builds plain limit orders, so the type is changed here. A maker-only order carries no
  // time in force.
  if (std::string(c.name) == "LimitMakerWouldTake") {
    r.type = OrderType::kLimitMaker;
    r.timeInForce = TimeInForce::kNone;
  }
  auto placed = engine_.PlaceOrder(r, now_);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().code, c.code);
  EXPECT_EQ(placed.error().msg, c.msg);
  EXPECT_EQ(placed.error().http, 400);
  // A refused order must leave the free balances exactly as they were.
  EXPECT_EQ(Free("USDT"), usdt);
  EXPECT_EQ(Free("BTC"), btc);
  // Just the "dup" order is left open; the refused one must not appear.
  EXPECT_EQ(engine_.OpenOrders("k", "", now_)->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RejectionTest,
    ::testing::Values(RejectCase{"InsufficientQuote", Side::kBuy, "29000", "0.5", "BTCUSDT", -2010,
                                 "Account has insufficient balance for requested action."},
                      RejectCase{"InsufficientBase", Side::kSell, "31000", "0.6", "BTCUSDT", -2010,
                                 "Account has insufficient balance for requested action."},
                      RejectCase{"OffTick", Side::kBuy, "29000.005", "0.001", "BTCUSDT", -1013,
                                 "Filter failure: PRICE_FILTER"},
                      RejectCase{"OffStep", Side::kBuy, "29000", "0.000015", "BTCUSDT", -1013,
                                 "Filter failure: LOT_SIZE"},
                      RejectCase{"BelowMinQty", Side::kBuy, "29000", "0", "BTCUSDT", -1013,
                                 "Filter failure: LOT_SIZE"},
                      RejectCase{"BelowMinNotional", Side::kBuy, "29000", "0.0001", "BTCUSDT",
                                 -1013, "Filter failure: NOTIONAL"},
                      RejectCase{"FarFromAverage", Side::kSell, "200000", "0.001", "BTCUSDT", -1013,
                                 "Filter failure: PERCENT_PRICE_BY_SIDE"},
                      RejectCase{"CoarseStepSymbol", Side::kBuy, "300", "0.015", "BNBUSDT", -1013,
                                 "Filter failure: LOT_SIZE"},
                      RejectCase{"UnknownSymbol", Side::kBuy, "29000", "0.001", "ETHUSDT", -1121,
                                 "Invalid symbol."},
                      RejectCase{"DuplicateOpenClientId", Side::kBuy, "29000", "0.001", "BTCUSDT",
                                 -2010, "Duplicate order sent."},
                      RejectCase{"LimitMakerWouldTake", Side::kBuy, "30000.01", "0.001", "BTCUSDT",
                                 -2010, "Order would immediately match and take."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FilterFailuresComeBeforeTheBalanceCheck) {
  auto placed =
      engine_.PlaceOrder(Limit(Side::kBuy, "29000.001", "1"), now_);  // off tick and unaffordable
  ASSERT_FALSE(placed.ok());
  // The order would cost about 29000 USDT out of 10000, so the balance error -2010 would appear if
  // that check came first.
  EXPECT_EQ(placed.error().code, -1013);
}

TEST_F(EngineTest, CancelAndQueryMissesAndIdRules) {
  // Unknown order.
  auto cancel = engine_.CancelOrder({"k", "BTCUSDT", 999}, now_);
  ASSERT_FALSE(cancel.ok());
  // A missing order has a different code for a cancel, -2011, than for a query, -2013.
  EXPECT_EQ(cancel.error().code, -2011);
  EXPECT_EQ(cancel.error().msg, "Unknown order sent.");
  auto query = engine_.QueryOrder("k", "BTCUSDT", 999, std::nullopt, now_);
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().code, -2013);
  EXPECT_EQ(query.error().msg, "Order does not exist.");

  // A filled order cannot be cancelled.
  OrderReport filled = Place(Limit(Side::kBuy, "30000.01", "0.001", TimeInForce::kGtc, "f"));
  cancel = engine_.CancelOrder({"k", "BTCUSDT", filled.order.orderId}, now_);
  ASSERT_FALSE(cancel.ok());
  // The cancel gives the same code as for an unknown order, although the filled order still
  // exists.
  EXPECT_EQ(cancel.error().code, -2011);

  // Ids that do not belong together.
  query = engine_.QueryOrder("k", "BTCUSDT", filled.order.orderId, std::string("other"), now_);
  ASSERT_FALSE(query.ok());
  // When both ids are given they have to name the same order. The order id alone would have
  // matched here.
  EXPECT_EQ(query.error().code, -2039);

  // The cancel's own id replaces the order's; the old id is free again.
  OrderReport resting = Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "grid-1"));
  // The fields are key, symbol, order id, the client id to look for, and the client id that the
  // cancel itself carries.
  CancelRequest byClient{"k", "BTCUSDT", std::nullopt, "grid-1", "cxl-1"};
  auto done = engine_.CancelOrder(byClient, now_);
  ASSERT_TRUE(done.ok());
  Json body = CancelJson(*done);
  // The answer shows both ids: the one the order was placed with and the one the cancel gave it.
  EXPECT_EQ(body["origClientOrderId"], "grid-1");
  EXPECT_EQ(body["clientOrderId"], "cxl-1");
  EXPECT_EQ(body["status"], "CANCELED");
  EXPECT_EQ(
      engine_.QueryOrder("k", "BTCUSDT", resting.order.orderId, std::nullopt, now_)->clientOrderId,
      "cxl-1");
  // Reusing "grid-1" is allowed because the order that had it is now cancelled under another id;
  // while an order with it is open, a duplicate is refused.
  OrderReport again = Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "grid-1"));
  EXPECT_NE(again.order.orderId, resting.order.orderId);
  // The lookup by client id finds the new order, since the old one now answers to "cxl-1".
  EXPECT_EQ(engine_.QueryOrder("k", "BTCUSDT", std::nullopt, "grid-1", now_)->orderId,
            again.order.orderId);

  // Cancelling a symbol's open orders, then nothing left to cancel.
  auto all = engine_.CancelOpenOrders("k", "BTCUSDT", now_);
  ASSERT_TRUE(all.ok());
  // One order: the filled and the cancelled ones are not touched again.
  EXPECT_EQ(all->size(), 1u);
  auto none = engine_.CancelOpenOrders("k", "BTCUSDT", now_);
  // Nothing to cancel is an error here, not an empty list.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, -2011);
}

TEST_F(EngineTest, CancelRestrictions) {
  Place(Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "r"));
  CancelRequest r{"k", "BTCUSDT", std::nullopt, "r"};
  // The order has no fills yet, so this restriction does not match it and the cancel is refused.
  r.cancelRestrictions = "ONLY_PARTIALLY_FILLED";
  auto refused = engine_.CancelOrder(r, now_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, -2011);
  EXPECT_EQ(refused.error().msg, "Order was not canceled due to cancel restrictions.");
  r.cancelRestrictions = "SOMETIMES";
  // An unknown restriction is a bad parameter with its own code, not a failed match.
  EXPECT_EQ(engine_.CancelOrder(r, now_).error().code, -1145);
  r.cancelRestrictions = "ONLY_NEW";
  // Succeeds only because the two refused attempts left the order open and unfilled.
  EXPECT_TRUE(engine_.CancelOrder(r, now_).ok());
}

TEST_F(EngineTest, HiddenNewOrderIsAcceptedButNotQueryableUntilItsTime) {
  NewOrderRequest r = Limit(Side::kBuy, "29000", "0.001", TimeInForce::kGtc, "late");
  // Placement still returns a report, and the test takes the order id from it. Lookups deny the
  // order until this time is reached.
  r.visibleFromMs = now_ + 3000;
  OrderReport placed = Place(r);
  EXPECT_EQ(Locked("USDT"), "29.00000000");  // the engine holds it
  // The later time is passed in the call while now_ stays put. One millisecond before the visible
  // time the order is missing from the query, the open list and the history alike, with the same
  // code as an order that does not exist.
  auto query = engine_.QueryOrder("k", "BTCUSDT", placed.order.orderId, std::nullopt, now_ + 2999);
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().code, -2013);
  EXPECT_TRUE(engine_.OpenOrders("k", "BTCUSDT", now_ + 2999)->empty());
  EXPECT_TRUE(engine_.AllOrders({"k", "BTCUSDT"}, now_ + 2999)->empty());
  // The visible time itself counts as visible. These calls come last so that the times given to
  // the engine do not run backward.
  EXPECT_TRUE(
      engine_.QueryOrder("k", "BTCUSDT", placed.order.orderId, std::nullopt, now_ + 3000).ok());
  EXPECT_EQ(engine_.OpenOrders("k", "BTCUSDT", now_ + 3000)->size(), 1u);
}

TEST_F(EngineTest, MarketOrdersTakeAtTheBook) {
  // Built by hand because Limit sets a price and a quantity. The order names an amount of USDT to
  // spend instead, and the engine works out the quantity.
  NewOrderRequest r;
  r.apiKey = "k";
  r.symbol = "BTCUSDT";
  r.side = Side::kBuy;
  r.type = OrderType::kMarket;
  r.timeInForce = TimeInForce::kNone;
  r.quoteOrderQty = Dec("100");
  OrderReport report = Place(r);
  EXPECT_EQ(report.order.status, OrderStatus::kFilled);
  EXPECT_EQ(report.order.executedQty.ToString(),
            "0.00333000");  // floor(100 / 30000.01) to the step
  // 0.00333 × 30000.01. Rounding down to the step keeps the cost within 100 USDT, and the
  // 0.0999667 left over stays in the free balance.
  EXPECT_EQ(report.order.cummulativeQuoteQty.ToString(), "99.90003330");
  EXPECT_EQ(Free("USDT"), "9900.09996670");
  EXPECT_EQ(Locked("USDT"), "0.00000000");
}

TEST_F(EngineTest, NewOrderAnswerShapes) {
  NewOrderRequest r = Limit(Side::kBuy, "30000.01", "0.001", TimeInForce::kGtc, "shape");
  Json full = NewOrderJson(Place(r));
  // Compared as text, so the order of the members and the number of decimals are checked as well
  // as the values. The ids of 1 hold because this is the first order on a fresh engine.
  EXPECT_EQ(
      full.dump(),
      R"({"symbol":"BTCUSDT","orderId":1,"orderListId":-1,"clientOrderId":"shape","transactTime":1700000000000,)"
      R"("price":"30000.01000000","origQty":"0.00100000","executedQty":"0.00100000",)"
      R"("origQuoteOrderQty":"0.00000000","cummulativeQuoteQty":"30.00001000","status":"FILLED",)"
      R"("timeInForce":"GTC","type":"LIMIT","side":"BUY","workingTime":1700000000000,)"
      R"("fills":[{"price":"30000.01000000","qty":"0.00100000","commission":"0.00000100",)"
      R"("commissionAsset":"BTC","tradeId":1}],"selfTradePreventionMode":"EXPIRE_MAKER"})");
  r.newClientOrderId = "ack";
  r.respType = RespType::kAck;
  Json ack = NewOrderJson(Place(r));
  EXPECT_EQ(ack.size(), 5u);
  // Without a client id the engine makes one up, and its length is checked below.
  r.newClientOrderId.reset();
  r.respType = RespType::kResult;
  Json result = NewOrderJson(Place(r));
  EXPECT_FALSE(result.contains("fills"));
  EXPECT_EQ(result["clientOrderId"].get<std::string>().size(), 22u);  // generated
  // Order 1 is the "shape" order from the start of the test, now read through the query answer,
  // which has members of its own.
  Json query = OrderJson(*engine_.QueryOrder("k", "BTCUSDT", 1, std::nullopt, now_));
  for (const char* member :
       {"stopPrice", "icebergQty", "time", "updateTime", "isWorking", "workingTime"})
    EXPECT_TRUE(query.contains(member)) << member;
}

}  // namespace
}  // namespace sim::testing
