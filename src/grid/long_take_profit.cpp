#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "accounting/profit.h"
#include "accounting/trade_history.h"
#include "config/saved_state.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/long_orders.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "grid/take_profit_place.h"
#include "grid/template_grid.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel::binance_long_strateg {

namespace {

// LONG sells base asset: the free balance and what the live order still holds.
double MovedQuantity(const Bot& bot, const OrderData* live, double) {
  return bot.val_2_balans + (live ? live->origQty - live->executedQty : 0);
}

double NewQuantity(const Bot& bot, double) {
  return bot.val_2_balans;
}

const TakeProfitPlacement kLongPlacement{&Bot::val_2_orders,
                                         &Bot::val2_orderDataArray,
                                         "LONG",
                                         "SELL",
                                         "Sell",
                                         " ! Loading balance ... ",
                                         MovedQuantity,
                                         NewQuantity,
                                         HoldingLong,
                                         CheckSellOrders};

// A small position (a remainder, or a template price the market has risen
// past) whose take-profit at its target would be worth less than the
// exchange's smallest order is refused every cycle and left uncovered. The
// least price at which the order is taken sells it no cheaper than the
// target, at once where the market is above it.
double AtLeastTheSmallestOrder(const Bot& bot, double target) {
  const OrderData* live = FirstListedRecord(bot, bot.val_2_orders, "SELL");
  const double held = bot.val_2_balans + (live ? live->origQty - live->executedQty : 0);
  const double quantity = ParseDouble(QuantityText(bot, held));
  if (!(quantity > 0) || !(bot.tickSize > 0) || quantity * target >= bot.minNotional) return target;
  const double least = std::ceil(bot.minNotional / quantity / bot.tickSize - 1e-9) * bot.tickSize;
  return RoundDecimals(std::max(target, least), bot.tickSize_precision);
}

// Unlike SHORT, the grid depth is checked again after the open orders.
void CheckEntrySide(Bot& bot) {
  if (bot.val_1_orders.empty()) return;
  if (bot.colors.spaces == 1) SayEmpty(bot);
  Say(bot, " ! Checking open orders...");
  CheckOpenOrdersUntilOk(bot);
  CheckOpenGrid(bot);
}

// Unlike SHORT, the closing dash line is drawn whatever show_border says.
void Finish(Bot& bot) {
  LogInfo(bot, "");
  Say(bot, kDashLine);
  SetColor(bot, kWhite);
}

}  // namespace

void CreateSellOrder(Bot& bot) {
  try {
    LogInfo(bot, "Creating Sell Order ...");
    SetColor(bot, kLightGreen);
    if (bot.colors.spaces == 1) SayEmpty(bot);
    Say(bot, kDashLine);
    Say(bot, " ! Loading trade history ...");

    double target = 0, average = 0;
    if (bot.template_grid == 1) {
      average = GetTradeHistoryAverage(bot);
      const double templatePrice = GetPriceSellFromTemplateGrid(bot);
      // Entries placed above the template's first row (FIRST_STEP smaller than
      // grid_first_step) are priced from a row below them: a sell point under
      // the position's own cost sold every wave at a loss, as a taker.
      const bool belowCost = templatePrice > 0 && average > 0 && templatePrice <= average;
      if (belowCost)
        LogError(bot, "The template's sell price " + PlainText(templatePrice) +
                          " is not above the position's cost " + PlainText(average) +
                          ": the take-profit is priced without the template");
      if (templatePrice > 0 && !belowCost) {
        // grid_offset acts here only, once, as a percentage.
        target = (1 - bot.grid_offset / 100) * templatePrice;
        if (target > 0) bot.estimated_profit = (average - target) * 100 / target;
      } else {
        // A position the template cannot price (its steps stop falling above
        // the entries, or its price is under cost) still gets a take-profit:
        // the one without a template.
        target = GetTradeHistory(bot);
      }
    } else {
      target = GetTradeHistory(bot);
    }

    if (target > 0) {
      const int tp = bot.tickSize_precision;
      target = RoundDecimals(target, tp);
      target = AtLeastTheSmallestOrder(bot, target);
      bot.lastSellPrice = bot.template_grid == 1 ? average : target;
      const std::string priceText = FixedText(target, tp);

      if (!PlaceTakeProfit(bot, kLongPlacement, target, priceText)) {
        Finish(bot);
        return;
      }

      CheckEntrySide(bot);
      // The deposit limit is a quote value here, a base quantity on SHORT.
      if (bot.stoplimit <= bot.price * bot.amount + bot.totalinorder && bot.val_1_orders.empty() &&
          !bot.val_2_orders.empty()) {
        bot.deposit_limit_reached = true;
        Say(bot, "Reached Deposit Limit");
      }
    }
    Finish(bot);
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Order create sell", true);
  }
}

void CheckSellOrders(Bot& bot) {
  static const TakeProfitFollow kLong{&Bot::val_2_orders,
                                      "Cheking Sell Orders ...",
                                      " Check SELL order ",
                                      " Congrats: SELL order has been filled!",
                                      " Check sell orders",
                                      CancelBuyOrder,
                                      false,
                                      HoldingLong,
                                      GetProfit};
  FollowTakeProfit(bot, kLong);
}

}  // namespace vantrel::binance_long_strateg
