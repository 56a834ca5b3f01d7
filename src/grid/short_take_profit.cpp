#include <exception>
#include <stdexcept>
#include <string>

#include "accounting/profit.h"
#include "accounting/trade_history.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "grid/short_orders.h"
#include "grid/take_profit_place.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel::binance_short_strateg {

namespace {

// SHORT buys back with quote asset, so its quantities are quote over the
// target. The quote still locked in the old order is bought back at the new
// price too: kept as a quantity, a raised target would ask for more quote
// than the account has and the replacement would be refused.
double MovedQuantity(const Bot& bot, const OrderData* live, double target) {
  const double inOrder = live ? (live->origQty - live->executedQty) * live->price : 0;
  return (bot.val_1_balans + inOrder) / target;
}

double NewQuantity(const Bot& bot, double target) {
  return bot.val_1_balans / target;
}

const TakeProfitPlacement kShortPlacement{&Bot::val_1_orders,
                                          &Bot::val1_orderDataArray,
                                          "SHORT",
                                          "BUY",
                                          "BUY",
                                          " Load balance ... ",
                                          MovedQuantity,
                                          NewQuantity,
                                          HoldingShort,
                                          CheckBuyOrders};

// Unlike LONG, the grid depth is not checked again (SHORT has no OPEN_GRID).
void CheckEntrySide(Bot& bot) {
  if (bot.val_2_orders.empty()) return;
  if (bot.colors.spaces == 1) SayEmpty(bot);
  Say(bot, " ! Checking open orders...");
  CheckOpenOrdersUntilOk(bot);
}

// Unlike LONG, the closing dash line heeds show_border.
void Finish(Bot& bot) {
  LogInfo(bot, "");
  if (bot.colors.show_border == 1) Say(bot, kDashLine);
  SetColor(bot, kWhite);
}

}  // namespace

void CreateBuyOrder(Bot& bot) {
  try {
    LogInfo(bot, "Creating Buy Order ... ");
    SetColor(bot, kLightGreen);
    if (bot.colors.spaces == 1) SayEmpty(bot);
    if (bot.colors.show_border == 1) Say(bot, kDashLine);
    Say(bot, " ! Loading trade history ...");

    double target = GetTradeHistoryShort(bot);
    if (target > 0) {
      const int tp = bot.tickSize_precision;
      target = RoundDecimals(target, tp);
      if (bot.PRICE_CHECK_ON) bot.lastBuyPrice = target;
      const std::string priceText = FixedText(target, tp);

      if (!PlaceTakeProfit(bot, kShortPlacement, target, priceText)) {
        Finish(bot);
        return;
      }

      CheckEntrySide(bot);
      // The deposit limit is a base quantity here, a quote value on LONG.
      if (bot.stoplimit <= bot.totalinorder + bot.amount && bot.val_2_orders.empty() &&
          !bot.val_1_orders.empty()) {
        bot.deposit_limit_reached = true;
        Say(bot, "Reached deposit Limit");
      }
    }
    Finish(bot);
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Order create buy", true);
  }
}

void CheckBuyOrders(Bot& bot) {
  static const TakeProfitFollow kShort{&Bot::val_1_orders,
                                       "  Checking Buy Order ... ",
                                       " Check BUY order ",
                                       " Congrats: BUY order has been filled!",
                                       " Check buy orders",
                                       CancelSellOrder,
                                       true,
                                       HoldingShort,
                                       GetProfitShort};
  FollowTakeProfit(bot, kShort);
}

}  // namespace vantrel::binance_short_strateg
