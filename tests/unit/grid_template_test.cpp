#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "exchange/order_calls.h"
#include "grid/template_grid.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::TestRig;

// Template units equal exchange units (grid_precision 0), prices to 2 decimals.
void PlainTemplate(Bot& bot) {
  bot.grid_precision = 0;
  bot.tickSize = 0.01;
  bot.tickSize_precision = 2;
  bot.PROFIT = 1;
  bot.grid_first_step = 1;
  bot.grid_orders_step = 1;
  bot.grid_plus_step = 0;
  bot.grid_martingale = 0;
  bot.grid_deposit_order = 100;
  bot.grid_starting_bids = 100;
}

TEST(TemplateGrid, WaveStartBuildsRowZeroOnly) {
  TestRig rig;
  PlainTemplate(rig.bot);
  EXPECT_TRUE(CreateTemplateGrid(rig.bot, 100 - rig.bot.tickSize));
  ASSERT_EQ(rig.bot.TemplateGridArray.size(), 1u);
  const TemplateGrid& row = rig.bot.TemplateGridArray[0];
  EXPECT_DOUBLE_EQ(row.order_price, 99);
  EXPECT_DOUBLE_EQ(row.order_amount, 1.01);
  EXPECT_DOUBLE_EQ(row.deposit_order, 100);
  EXPECT_NEAR(row.total_amount, 99.99, 1e-9);
  EXPECT_NEAR(row.sell_point, 99 * 1.01 * 1.002, 1e-8);
}

TEST(TemplateGrid, FlatMartingaleRowsStepDownAndSellAtRunningAverage) {
  TestRig rig;
  PlainTemplate(rig.bot);
  CreateTemplateGrid(rig.bot, 95);
  const double expected[] = {99, 98.01, 97.03, 96.06, 95.1, 94.15};
  ASSERT_EQ(rig.bot.TemplateGridArray.size(), std::size(expected));
  double sum = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TemplateGrid& row = rig.bot.TemplateGridArray[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_NEAR(row.order_price, expected[i], 1e-9);
    EXPECT_DOUBLE_EQ(row.order_amount, 1.01);
    sum += row.order_price;
    const double average = sum / static_cast<double>(i + 1);
    EXPECT_NEAR(row.sell_point, average * 1.01 * 1.002, 1e-7);
  }
  // The configured value is overwritten by the last row's until the next reload.
  EXPECT_NEAR(rig.bot.grid_deposit_order, 94.15 * 1.01, 1e-9);
}

TEST(TemplateGrid, PlusStepWidensEveryFurtherStep) {
  TestRig rig;
  PlainTemplate(rig.bot);
  rig.bot.tickSize_precision = 8;
  rig.bot.grid_plus_step = 0.5;
  CreateTemplateGrid(rig.bot, 90);
  const auto& rows = rig.bot.TemplateGridArray;
  ASSERT_GE(rows.size(), 4u);
  for (size_t k = 1; k < rows.size(); ++k) {
    const double percent = 100 - rows[k].order_price * 100 / rows[k - 1].order_price;
    EXPECT_NEAR(percent, 1 + 0.5 * static_cast<double>(k), 1e-5) << "row " << k;
  }
}

TEST(TemplateGrid, ExtendingEqualsBuildingInOneGo) {
  TestRig once, twice;
  for (Bot* bot : {&once.bot, &twice.bot}) {
    PlainTemplate(*bot);
    bot->grid_plus_step = 0.3;
    bot->grid_martingale = 20;
  }
  CreateTemplateGrid(once.bot, 90);
  CreateTemplateGrid(twice.bot, 97);
  const size_t partial = twice.bot.TemplateGridArray.size();
  CreateTemplateGrid(twice.bot, 90);
  ASSERT_LT(partial, once.bot.TemplateGridArray.size());
  ASSERT_EQ(once.bot.TemplateGridArray.size(), twice.bot.TemplateGridArray.size());
  for (size_t i = 0; i < once.bot.TemplateGridArray.size(); ++i) {
    const TemplateGrid& a = once.bot.TemplateGridArray[i];
    const TemplateGrid& b = twice.bot.TemplateGridArray[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_DOUBLE_EQ(a.order_price, b.order_price);
    EXPECT_DOUBLE_EQ(a.order_amount, b.order_amount);
    EXPECT_NEAR(a.total_amount, b.total_amount, 1e-9);
    EXPECT_DOUBLE_EQ(a.sell_point, b.sell_point);
    EXPECT_NEAR(a.deposit_order, b.deposit_order, 1e-9);
  }
}

TEST(TemplateGrid, EndPriceAtOrAboveLastRowAppendsNothing) {
  TestRig rig;
  PlainTemplate(rig.bot);
  CreateTemplateGrid(rig.bot, 97);
  const size_t rows = rig.bot.TemplateGridArray.size();
  EXPECT_TRUE(CreateTemplateGrid(rig.bot, rig.bot.TemplateGridArray.back().order_price));
  EXPECT_TRUE(CreateTemplateGrid(rig.bot, 1000));
  EXPECT_EQ(rig.bot.TemplateGridArray.size(), rows);
}

TEST(TemplateGrid, PriceThatNoLongerFallsEndsTheRows) {
  struct Case {
    double ordersStep, plusStep;
  };
  // No step, a rising one, and one lost in the 2-decimal rounding.
  for (Case c : {Case{0, 0}, Case{-1, 0}, Case{0.001, 0}}) {
    TestRig rig;
    PlainTemplate(rig.bot);
    rig.bot.grid_orders_step = c.ordersStep;
    rig.bot.grid_plus_step = c.plusStep;
    EXPECT_TRUE(CreateTemplateGrid(rig.bot, 50)) << c.ordersStep;
    EXPECT_EQ(rig.bot.TemplateGridArray.size(), 1u) << c.ordersStep;
  }
}

TEST(MinOrderValue, SmallestValueAboveMinNotional) {
  struct Case {
    double minQty, stepSize, minNotional, price, expected;
  };
  const Case cases[] = {
      {0.5, 0.25, 10, 30, 15},    // minQty alone is above
      {0.5, 0.25, 10, 20, 15},    // minQty alone equals: one step more
      {0.5, 0.25, 10, 10, 12.5},  // several steps
  };
  for (const Case& c : cases) {
    TestRig rig;
    rig.bot.minQty = c.minQty;
    rig.bot.stepSize = c.stepSize;
    rig.bot.minNotional = c.minNotional;
    EXPECT_DOUBLE_EQ(MinOrderValue(rig.bot, c.price), c.expected) << "price " << c.price;
  }
}

TEST(MinOrderValue, NeedsPositiveStepAndPrice) {
  TestRig rig;
  rig.bot.minQty = 0.5;
  rig.bot.minNotional = 10;
  rig.bot.stepSize = 0;
  EXPECT_THROW(MinOrderValue(rig.bot, 20), std::invalid_argument);
  rig.bot.stepSize = 0.25;
  EXPECT_THROW(MinOrderValue(rig.bot, 0), std::invalid_argument);
  EXPECT_THROW(MinOrderValue(rig.bot, -5), std::invalid_argument);
  EXPECT_THROW(MinOrderValue(rig.bot, std::nan("")), std::invalid_argument);
}

// One bought unit at 100, the next entry at 90; the level below 90 sells at 99.
struct AmountFixture {
  TestRig rig;
  AmountFixture() {
    Bot& bot = rig.bot;
    bot.grid_precision = 0;
    bot.tickSize_precision = 2;
    bot.stepSize = 0.001;
    bot.stepSize_precision = 3;
    bot.minQty = 0.001;
    bot.minNotional = 5;
    bot.PROFIT = 0;
    bot.stoplimit = 1000;
    bot.TemplateGridArray = {{100, 1, 101, 0, 0}, {89, 1, 99, 0, 0}};
  }
  double Calc() { return CalcAmountTemplateGrid(rig.bot, 1, 100, 90, 0); }
};

TEST(CalcAmountTemplateGrid, GrowsTheQuantityUntilTheTemplateSellPointIsMet) {
  AmountFixture f;
  // Tried: 0.056 (the minimum), then +0, +0.001, +0.002 ... until the
  // position's take-profit 1.001 * cost / quantity is at or below 99.
  EXPECT_NEAR(f.Calc(), 0.134, 1e-9);
}

TEST(CalcAmountTemplateGrid, MinimumQuantityWhenAlreadyCheapEnoughOrAtTheLimit) {
  AmountFixture cheap;
  cheap.rig.bot.TemplateGridArray[1].sell_point = 100;
  EXPECT_NEAR(cheap.Calc(), 0.056, 1e-12);

  AmountFixture limited;
  limited.rig.bot.stoplimit = 105;  // the minimum order already costs 105.04
  EXPECT_NEAR(limited.Calc(), 0.056, 1e-12);
}

TEST(CalcAmountTemplateGrid, FailsWithoutARowBelowThePrice) {
  AmountFixture f;
  f.rig.bot.TemplateGridArray.resize(1);
  EXPECT_THROW(f.Calc(), std::runtime_error);
}

// An entry of the fixture's wave; number picks the id.
OrderData Entry(const Bot& bot, const std::string& number, double price,
                const std::string& status) {
  OrderData o;
  o.clientOrderId =
      MakeClientOrderId(bot, "LONG", "BUY", std::to_string(bot.TimeFirstOrder), number);
  o.price = price;
  o.status = status;
  o.side = "BUY";
  if (status == "FILLED") o.executedQty = o.origQty = 1;
  return o;
}

struct SellPriceFixture {
  TestRig rig;
  SellPriceFixture() {
    Bot& b = rig.bot;
    b.startTime = UnixMillisToDateTime(1717100000000);  // ids carry its seconds
    b.TimeFirstOrder = 1717200000000;
    b.grid_precision = 1;  // template prices are ten times the exchange's
    b.TemplateGridArray = {{1000, 1, 1010, 0, 0}, {980, 1, 1000, 0, 0}, {960, 1, 990, 0, 0}};
    b.val1_orderDataArray = {Entry(b, "0", 99, "FILLED"), Entry(b, "1", 97, "NEW"),
                             Entry(b, "2", 95, "NEW")};
    b.val_1_orders = {b.val1_orderDataArray[1].clientOrderId,
                      b.val1_orderDataArray[2].clientOrderId};
    b.ExtentedErrors = 1;
  }
};

TEST(GetPriceSellFromTemplateGrid, DeepestFilledOrderPicksTheRowAtOrBelowIt) {
  SellPriceFixture f;
  auto& entries = f.rig.bot.val1_orderDataArray;
  // The second entry is still NEW, so the reference is the first at 99:
  // between the rows 100 and 98.
  EXPECT_DOUBLE_EQ(GetPriceSellFromTemplateGrid(f.rig.bot), 100);

  entries[1].status = "PARTIALLY_FILLED";  // the second itself, at 97
  entries[1].executedQty = 0.5;
  EXPECT_DOUBLE_EQ(GetPriceSellFromTemplateGrid(f.rig.bot), 99);

  // Every entry filled (none listed): the deepest, at 96.5, is the reference.
  f.rig.bot.val_1_orders.clear();
  entries[1].status = entries[2].status = "FILLED";
  entries[2].price = 96.5;
  EXPECT_DOUBLE_EQ(GetPriceSellFromTemplateGrid(f.rig.bot), 99);

  // After a restart the records come back open orders first, filled ones
  // after, and an order of another wave may stand among them: the deepest
  // filled entry of this wave is still the reference.
  f.rig.bot.val1_orderDataArray = {Entry(f.rig.bot, "2", 95, "NEW"),
                                   Entry(f.rig.bot, "0", 99, "FILLED"),
                                   Entry(f.rig.bot, "1", 97, "FILLED")};
  OrderData other = Entry(f.rig.bot, "5", 90, "FILLED");
  other.clientOrderId = "manual-buy";
  f.rig.bot.val1_orderDataArray.push_back(other);
  f.rig.bot.val_1_orders = {f.rig.bot.val1_orderDataArray[0].clientOrderId};
  EXPECT_DOUBLE_EQ(GetPriceSellFromTemplateGrid(f.rig.bot), 99);
  EXPECT_EQ(f.rig.console.Text().find("ERROR"), std::string::npos);
}

// A restart loses the rows: the take-profit must come from rows rebuilt from
// the wave's saved start price, the same rows the wave was placed with.
TEST(GetPriceSellFromTemplateGrid, RowsLostInARestartAreRebuiltFromTheWaveStart) {
  SellPriceFixture f;
  Bot& b = f.rig.bot;
  PlainTemplate(b);
  b.val1_orderDataArray = {Entry(b, "0", 98.5, "FILLED"), Entry(b, "1", 97.4, "FILLED"),
                           Entry(b, "2", 95, "NEW")};
  b.val_1_orders = {b.val1_orderDataArray[2].clientOrderId};

  // As the wave built them: row 0 at the start, extended below each entry.
  b.TemplateGridArray.clear();
  CreateTemplateGrid(b, 100 - b.tickSize);
  CreateTemplateGrid(b, 98.5 - b.tickSize);
  CreateTemplateGrid(b, 97.4 - b.tickSize);
  const double placed = GetPriceSellFromTemplateGrid(b);
  ASSERT_GT(placed, 0);

  b.TemplateGridArray.clear();
  b.grid_deposit_order = 100;
  EXPECT_DOUBLE_EQ(GetPriceSellFromTemplateGrid(b), placed);
  EXPECT_EQ(b.grid_deposit_order, 100) << "the configured value is kept";
  EXPECT_EQ(f.rig.console.Text().find("ERROR"), std::string::npos);
}

TEST(GetPriceSellFromTemplateGrid, ZeroAndAnErrorLineWithoutASoundAnswer) {
  struct Case {
    const char* what;
    void (*arrange)(Bot&);
  };
  const Case cases[] = {
      {"no entry order of the wave",
       [](Bot& b) {
         b.val_1_orders.clear();
         b.val1_orderDataArray.clear();
       }},
      {"no entry filled yet",
       [](Bot& b) {
         b.val1_orderDataArray[0].status = "NEW";
         b.val1_orderDataArray[0].executedQty = 0;
       }},
      {"only an order of another wave filled",
       [](Bot& b) { b.val1_orderDataArray[0].clientOrderId = "manual-buy"; }},
      // The fixture's template steps are 0: its rows cannot be extended.
      {"no row low enough", [](Bot& b) { b.val1_orderDataArray[0].price = 90; }},
  };
  for (const Case& c : cases) {
    SellPriceFixture f;
    c.arrange(f.rig.bot);
    EXPECT_EQ(GetPriceSellFromTemplateGrid(f.rig.bot), 0) << c.what;
    EXPECT_NE(f.rig.console.Text().find(" Get Price Sell From Template Grid"), std::string::npos)
        << c.what;
    EXPECT_EQ(f.rig.console.textColor(), 15) << c.what;
  }
}

}  // namespace
}  // namespace vantrel
