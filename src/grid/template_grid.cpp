/*
 * Builds the falling ladder of model buy rows and reads prices and order sizes off it.
 * CreateTemplateGrid appends to bot.TemplateGridArray, and each row keeps the running cost, so a
 * later call can carry on from the last one. ExtendTemplateGridTo calls it when the rows do not
 * reach deep enough, and GetPriceSellFromTemplateGrid relies on that. CalcAmountTemplateGrid adds
 * no rows itself, so they have to exist before it is called. Rows stand in template units, so a
 * comparison with an exchange price has to go through TemplateScale.
 */
#include "grid/template_grid.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "exchange/order_calls.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

double TemplateScale(const Bot& bot) {
  return std::pow(10.0, bot.grid_precision);
}

std::string Num(double x) {
  return PlainText(x);
}

// total and quantity cover the rows from 0 down to this one, so total / quantity is the average
// entry price. With PROFIT 1, total 200 and quantity 2 the result is 100 * 1.01 * 1.002 = 101.202.
double SellPoint(const Bot& bot, double total, double quantity) {
  return RoundDecimals(((bot.PROFIT / 100 + 1) * total / quantity) * 1.002, 8);
}

// The wave's deepest entry that has filled, in whole or in part. The records
// stand in placement order only until a restart or a reload of the order
// lists rebuilds them (open orders first, filled ones after), so the entry is
// chosen by price rather than by its place. -1 when none has filled.
int DeepestFilledEntry(const Bot& bot) {
  int deepest = -1;
  for (size_t i = 0; i < bot.val1_orderDataArray.size(); ++i) {
    const OrderData& o = bot.val1_orderDataArray[i];
    // An entry counts as soon as part of it has executed, because that part already belongs to the
    // position.
    if (!(o.executedQty > 0) && o.status != "FILLED") continue;
    if (!MatchesWavePattern(bot, 'L', o.clientOrderId)) continue;
    // On equal prices the earlier record stays. The caller reads only the price, so the tie does
    // not matter.
    if (deepest < 0 || o.price < bot.val1_orderDataArray[static_cast<size_t>(deepest)].price)
      deepest = static_cast<int>(i);
  }
  return deepest;
}

}  // namespace

void ExtendTemplateGridTo(Bot& bot, double price) {
  const auto& rows = bot.TemplateGridArray;
  if (!rows.empty() && rows.back().order_price / TemplateScale(bot) <= price) return;
  // CreateTemplateGrid overwrites this setting with each row it adds. Left changed, it would make
  // the next grid that starts from no rows begin with the deepest row's deposit.
  const double configured = bot.grid_deposit_order;
  // The loop stops at the first row at or below the end price. Going one tick lower keeps that row
  // under the scaled price, so a rounding error in the later division cannot put it just above.
  CreateTemplateGrid(bot, TemplateScale(bot) * price - bot.tickSize);
  bot.grid_deposit_order = configured;
}

bool CreateTemplateGrid(Bot& bot, double grid_end_price) {
  auto& rows = bot.TemplateGridArray;
  LogInfo(bot, "Creating Template Grid...");
  LogInfo(bot, "Template Grid Length " + std::to_string(rows.size()));

  double price = 0, amount = 0, total = 0, quantities = 0, additional = 0;
  if (rows.empty()) {
    LogInfo(bot, "1...");
    rows.resize(1);
    LogInfo(bot, "grid_deposit_order " + Num(bot.grid_deposit_order));
    // With grid_first_step 1, grid_precision 2 and a starting bid of 50, row 0 lies at 0.99 * 5000
    // = 4950. A deposit of 99 then gives an amount of 0.02.
    price = RoundDecimals(
        (1 - bot.grid_first_step / 100) * (TemplateScale(bot) * bot.grid_starting_bids), 8);
    LogInfo(bot, "grid_order_price " + Num(price));
    amount = RoundDecimals(bot.grid_deposit_order / price, 3);
    LogInfo(bot, "grid_order_amount " + Num(amount));
    total = price * amount;
    LogInfo(bot, "2...");
    TemplateGrid& row = rows[0];
    row.order_price = price;
    row.deposit_order = bot.grid_deposit_order;
    LogInfo(bot, Num(total) + "  " + Num(bot.PROFIT) + "  " + Num(amount) + "  " + Num(total));
    row.sell_point = SellPoint(bot, total, amount);
    row.order_amount = amount;
    row.total_amount = total;
    LogInfo(bot, "grid_deposit_order " + Num(row.deposit_order) + "    grid_order_price " +
                     Num(row.order_price) + "    grid_order_amount " + Num(row.order_amount));
    quantities = amount;
  } else {
    const TemplateGrid& last = rows.back();
    price = last.order_price;
    LogInfo(bot, "grid_order_price " + Num(price));
    bot.grid_deposit_order = last.deposit_order;
    LogInfo(bot, "grid_deposit_order " + Num(bot.grid_deposit_order));
    total = last.total_amount;
    LogInfo(bot, "grid_total_amount " + Num(total));
    // Row 0 adds no extra step and each later row adds one grid_plus_step, so the widening resumes
    // where it stopped: three rows at 0.5 give 1.0.
    additional = static_cast<double>(rows.size() - 1) * bot.grid_plus_step;
    LogInfo(bot, "grid_aditional_order_step " + Num(additional));
    amount = last.order_amount;
    LogInfo(bot, "grid_order_amount " + Num(amount));
    // Rows keep their own amount but not the running quantity, which SellPoint needs for the
    // average, so it is summed again.
    for (const TemplateGrid& row : rows) {
      quantities += row.order_amount;
      LogInfo(bot, "grid_total_in_orders " + Num(quantities));
    }
  }

  LogInfo(bot, "grid_end_price " + Num(grid_end_price));
  LogInfo(bot, "bids " + Num(bot.bidPrice));

  while (grid_end_price < price) {
    const size_t i = rows.size();
    const double nextAdditional = additional + bot.grid_plus_step;
    // The distance widens with each row. With grid_orders_step 1 and grid_plus_step 0.5, a price
    // of 1000 falls by 1.5% to 985, then by 2% to 965.3.
    const double next = RoundDecimals(price - (bot.grid_orders_step + nextAdditional) * price / 100,
                                      bot.tickSize_precision);
    // A step of zero, a negative one or one lost in the rounding would never
    // reach the end price.
    if (!(next < price)) {
      LogInfo(bot, "grid price no longer falls at row " + std::to_string(i));
      break;
    }
    LogInfo(bot, std::to_string(i));
    // The running values change only after the check above, so a refused step leaves the rows, the
    // totals and the deposit as the last good row set them.
    additional = nextAdditional;
    price = next;
    // The rounded amount is the base for the next row, so a resumed build, which reads it back
    // from the last row, continues with the same figures.
    amount = RoundDecimals((bot.grid_martingale / 100 + 1) * amount, 3);
    quantities += amount;
    bot.grid_deposit_order = amount * price;
    total += price * amount;
    // The resize may move the rows in memory, so the reference is taken after it, and none may be
    // kept from one pass to the next.
    rows.resize(i + 1);
    TemplateGrid& row = rows[i];
    row.order_price = price;
    row.deposit_order = bot.grid_deposit_order;
    LogInfo(bot, "grid_total_amount " + Num(total) + "    grid_total_in_orders " + Num(quantities));
    row.sell_point = SellPoint(bot, total, quantities);
    row.order_amount = amount;
    row.total_amount = total;
    LogInfo(bot, "grid_deposit_order " + Num(row.deposit_order) + "    grid_order_price " +
                     Num(row.order_price) + "    grid_order_amount " + Num(row.order_amount) +
                     "    sell_point " + Num(row.sell_point));
  }

  LogInfo(bot, "Template Grid Length (in the end of cicle) " + std::to_string(rows.size()));
  return true;
}

double MinOrderValue(const Bot& bot, double price) {
  if (!(bot.stepSize > 0) || !(price > 0))
    throw std::invalid_argument("Min order value needs a positive step size and price (stepSize " +
                                PlainText(bot.stepSize) + ", price " + PlainText(price) + ")");
  double value = bot.minQty * price;
  double extra = 0;
  // The first pass only repeats the minQty value; growth starts with the second. With minQty and
  // stepSize 0.1, price 20 and minNotional 5 the values run 2, 2, 4, 6, and 6 is returned. A value
  // equal to minNotional is still raised.
  while (value <= bot.minNotional) {
    value = (bot.minQty + extra) * price;
    extra += bot.stepSize;
  }
  return value;
}

double CalcAmountTemplateGrid(Bot& bot, double totalAmount, double totalinorder, double price,
                              double commission) {
  double amount = RoundDecimals(MinOrderValue(bot, price) / price, bot.stepSize_precision);
  LogInfo(bot, "Calculating amount of order with Template Grid...");
  LogInfo(bot, "amount " + Num(amount));
  LogInfo(bot, "totalAmmount " + Num(totalAmount));
  LogInfo(bot, "totalinorder " + Num(totalinorder));
  LogInfo(bot, "price " + Num(price));

  const double scale = TemplateScale(bot);
  const TemplateGrid* level = nullptr;
  for (size_t a = 0; a < bot.TemplateGridArray.size(); ++a) {
    const TemplateGrid& row = bot.TemplateGridArray[a];
    LogInfo(bot, "a " + std::to_string(a));
    LogInfo(bot, "order_price " + Num(row.order_price));
    LogInfo(bot, "power(10, grid_precision) " + Num(scale));
    LogInfo(bot, "price - (TemplateGridArray[a].order_price / power(10, grid_precision)) " +
                     Num(price - row.order_price / scale));
    // Prices fall from row to row, so the first row strictly below price is also the nearest one.
    if (price - row.order_price / scale > 0) {
      level = &row;
      break;
    }
  }
  if (level == nullptr)
    throw std::runtime_error("No template grid row below price " + PlainText(price));

  LogInfo(bot, "sell_point " + Num(level->sell_point));
  LogInfo(bot, "power(10, grid_precision) " + Num(scale));
  const double templatePriceSell = RoundDecimals(level->sell_point / scale, bot.tickSize_precision);
  LogInfo(bot, "template_priceSell " + Num(templatePriceSell));

  LogInfo(bot, "Checking sell price...");
  double cost = 0, checkPriceSell = 0;
  // Works out the price at which the whole position, this order included, would earn PROFIT after
  // commission. With price 90, amount 1, totalinorder 100, totalAmount 1, commission 0 and PROFIT
  // 1, cost is 190, gross 190.19 and the result 192.0919 / 2 = 96.046.
  auto compute = [&] {
    cost = price * amount + totalinorder;
    const double gross = (commission + 0.1) * cost / 100 + cost;
    const double held = totalAmount + amount;
    checkPriceSell = (gross * bot.PROFIT / 100 + gross) / (held - held * commission / 100);
  };
  compute();
  LogInfo(bot, "check_priceSell " + Num(checkPriceSell));
  LogInfo(bot, "template_priceSell " + Num(templatePriceSell));
  LogInfo(bot, "minQty " + Num(bot.minQty));
  LogInfo(bot, "stepSize " + Num(bot.stepSize));

  double increment = 0;
  // Buying more at a price below the average pulls the position's sell price down towards the
  // template's. The cost limit ends the search when that target stays out of reach.
  while (checkPriceSell > templatePriceSell && cost < bot.stoplimit) {
    compute();
    if (checkPriceSell > templatePriceSell) {
      // The increment itself grows by one stepSize a pass, so the amount rises by 0, 1, 2, 3 steps
      // and large sizes are reached in few passes.
      amount += increment;
      increment += bot.stepSize;
    }
  }

  if (RoundDecimals(amount * price, bot.tickSize_precision) < bot.minNotional)
    amount = RoundDecimals(MinOrderValue(bot, price) / price, bot.stepSize_precision);
  return amount;
}

double GetPriceSellFromTemplateGrid(Bot& bot) {
  try {
    LogInfo(bot, "Getting sell price from TemplateGrid...");
    const int index = DeepestFilledEntry(bot);
    if (index < 0)
      throw std::runtime_error("no filled entry order of this wave for the template price");
    const double reference = bot.val1_orderDataArray[static_cast<size_t>(index)].price;
    // After a restart the rows are gone: rebuilt here from the wave's saved
    // start price, they are the rows the wave was placed with.
    ExtendTemplateGridTo(bot, reference);
    const double scale = TemplateScale(bot);
    for (const TemplateGrid& row : bot.TemplateGridArray) {
      // Unlike the sizing above, a row exactly at the reference counts, since it is the level that
      // was filled. With grid_precision 2, rows 4950 and 4900 and a reference of 49.2, the second
      // row is used.
      if (row.order_price / scale <= reference) {
        const double result = row.sell_point / scale;
        LogInfo(bot, "Sell price: " + Num(result));
        return result;
      }
    }
    throw std::runtime_error("no template grid row at or below " + PlainText(reference));
  } catch (const std::exception& e) {
    bot.console().SetTextColor(kLightRed);
    LogError(bot, std::string(" ! ERROR > ") + e.what() + " Get Price Sell From Template Grid");
    bot.console().SetTextColor(kWhite);
  }
  return 0;
}

}  // namespace vantrel
