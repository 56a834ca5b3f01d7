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
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel::binance_short_strateg {

namespace {

// The replacement overwrites the last record of the side: that is the live one.
const OrderData* TakeProfitRecord(const Bot& bot) {
  return bot.val1_orderDataArray.empty() ? nullptr : &bot.val1_orderDataArray.back();
}

void CheckEntrySide(Bot& bot) {
  if (bot.val_2_orders.empty()) return;
  if (bot.colors.spaces == 1) SayEmpty(bot);
  Say(bot, " ! Checking open orders...");
  CheckOpenOrdersUntilOk(bot);
}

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

      PlaceResult result;
      const bool listed = !bot.val_1_orders.empty();
      if (listed) {
        const std::string id = bot.val_1_orders.front();
        const OrderData* record = TakeProfitRecord(bot);
        // The quote still locked in the old order is bought back at the new
        // price too: kept as a quantity, a raised target would ask for more
        // quote than the account has and the replacement would be refused.
        const double inOrder = record ? (record->origQty - record->executedQty) * record->price : 0;
        result = CancelReplace(bot, "LIMIT", "BUY",
                               QuantityText(bot, (bot.val_1_balans + inOrder) / target), priceText,
                               "", id, id);
        Say(bot, " Load balance ... ");
        LoadBalance(bot);
        if (result.outcome == PlaceOutcome::kUnconfirmed ||
            result.outcome == PlaceOutcome::kReplaceFailed ||
            result.outcome == PlaceOutcome::kMinNotional || HoldingShort(bot)) {
          if (ForceCancelTakeProfit(bot, id, "BUY")) {
            // It filled before the move reached it. With nothing held any
            // more the wave is over: the follow-up closes it and books it.
            // What is still held (entries filled meanwhile) is covered anew.
            CheckBuyOrders(bot);
            if (!HoldingShort(bot)) {
              Finish(bot);
              return;
            }
          }
          result = PlaceResult{PlaceOutcome::kOldCancelled, ""};
        }
        bot.val_1_orders.clear();
        if (bot.colors.show_border == 1) Say(bot, kDashLine);
      }

      // An empty id (a replacement answered without one) is placed anew too.
      if (!listed || result.outcome == PlaceOutcome::kOldCancelled || ResultText(result).empty()) {
        Say(bot, " Load balance ... ");
        LoadBalance(bot);
        const std::string id =
            MakeClientOrderId(bot, "SHORT", "BUY", std::to_string(bot.TimeFirstOrder),
                              std::to_string(bot.val_1_orders.size()));
        const std::string quantity = QuantityText(bot, bot.val_1_balans / target);
        const int64_t sentAt = RequestTimestamp(bot);
        result = OrderCreate(bot, "LIMIT", "BUY", quantity, priceText, "", id);
        if (result.outcome == PlaceOutcome::kUnconfirmed)
          result = FindUnconfirmedTakeProfit(bot, "BUY", id, sentAt, target);
      }

      if (!result.placed()) {
        if (result.outcome == PlaceOutcome::kWrongOrderId) {
          LogError(bot, "Reloading orders because of WRONG ORDER ID...");
          RepeatUntilOk(bot, [&] { return LoadOpenOrders(bot, bot.strategy); });
        }
      } else {
        SetColor(bot, kGreen);
        Say(bot, " + Order BUY create ID : " + result.id);
        SetColor(bot, kWhite);
        bot.val_1_orders.push_back(result.id);
        Say(bot, " Loading balance ...");
        LoadBalance(bot);
      }

      CheckEntrySide(bot);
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
