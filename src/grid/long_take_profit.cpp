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
#include "grid/template_grid.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel::binance_long_strateg {

namespace {

// The record of the working take-profit: the replacement overwrites the last
// record of the side, so that is the live one.
const OrderData* TakeProfitRecord(const Bot& bot) {
  return bot.val2_orderDataArray.empty() ? nullptr : &bot.val2_orderDataArray.back();
}

void CheckEntrySide(Bot& bot) {
  if (bot.val_1_orders.empty()) return;
  if (bot.colors.spaces == 1) SayEmpty(bot);
  Say(bot, " ! Checking open orders...");
  CheckOpenOrdersUntilOk(bot);
  CheckOpenGrid(bot);
}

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
      // grid_offset acts here only, once, as a percentage.
      target = (1 - bot.grid_offset / 100) * templatePrice;
      if (target > 0) bot.estimated_profit = (average - target) * 100 / target;
    } else {
      target = GetTradeHistory(bot);
    }

    if (target > 0) {
      const int tp = bot.tickSize_precision;
      target = RoundDecimals(target, tp);
      bot.lastSellPrice = bot.template_grid == 1 ? average : target;
      const std::string priceText = FixedText(target, tp);

      PlaceResult result;
      const bool listed = !bot.val_2_orders.empty();
      if (listed) {
        const std::string id = bot.val_2_orders.front();
        const OrderData* record = TakeProfitRecord(bot);
        const double inOrder = record ? record->origQty - record->executedQty : 0;
        result = CancelReplace(bot, "LIMIT", "SELL", QuantityText(bot, bot.val_2_balans + inOrder),
                               priceText, "", id, id);
        Say(bot, " Load balance ... ");
        LoadBalance(bot);
        if (result.outcome == PlaceOutcome::kUnconfirmed ||
            result.outcome == PlaceOutcome::kReplaceFailed ||
            result.outcome == PlaceOutcome::kMinNotional || HoldingLong(bot)) {
          if (ForceCancelTakeProfit(bot, id, "Sell")) {
            // It filled before the move reached it. With nothing held any
            // more the wave is over: the follow-up closes it and books it.
            // What is still held (entries filled meanwhile) is covered anew.
            CheckSellOrders(bot);
            if (!HoldingLong(bot)) {
              Finish(bot);
              return;
            }
          }
          result = PlaceResult{PlaceOutcome::kOldCancelled, ""};
        }
        bot.val_2_orders.clear();
        if (bot.colors.show_border == 1) Say(bot, kDashLine);
      }

      // An empty id (a replacement answered without one) is placed anew too.
      if (!listed || result.outcome == PlaceOutcome::kOldCancelled || ResultText(result).empty()) {
        Say(bot, " ! Loading balance ... ");
        LoadBalance(bot);
        const std::string id =
            MakeClientOrderId(bot, "LONG", "SELL", std::to_string(bot.TimeFirstOrder),
                              std::to_string(bot.val_2_orders.size()));
        const std::string quantity = QuantityText(bot, bot.val_2_balans);
        const int64_t sentAt = RequestTimestamp(bot);
        result = OrderCreate(bot, "LIMIT", "SELL", quantity, priceText, "", id);
        if (result.outcome == PlaceOutcome::kUnconfirmed)
          result = FindUnconfirmedTakeProfit(bot, "SELL", id, sentAt, target);
      }

      if (!result.placed()) {
        if (result.outcome == PlaceOutcome::kWrongOrderId) {
          LogError(bot, "Reloading orders because of WRONG ORDER ID...");
          RepeatUntilOk(bot, [&] { return LoadOpenOrders(bot, bot.strategy); });
        }
      } else {
        SetColor(bot, kGreen);
        Say(bot, " + Order SELL create ID : " + result.id);
        SetColor(bot, kWhite);
        bot.val_2_orders.push_back(result.id);
        Say(bot, " Loading balance ...");
        LoadBalance(bot);
      }

      CheckEntrySide(bot);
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
