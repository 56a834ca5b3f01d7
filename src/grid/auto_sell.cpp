#include "grid/auto_sell.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounting/profit.h"
#include "config/saved_state.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "grid/short_orders.h"
#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"

namespace vantrel::binance_short_strateg {

namespace {

// Entry and take-profit numbers are padded to three digits or carry no
// leading zero, so no other order of the wave can carry this one; the id
// still matches the wave pattern, so a resumed bot knows the sale as its own.
const char* const kSaleNumber = "0000";

void Notice(Bot& bot, const std::string& text) {
  SendTelegram(bot, text, bot.CheckBoxSendErrorsSilent);
}

void CancelTakeProfit(Bot& bot) {
  // The last record is the live take-profit (a re-placement appends one).
  const OrderData* e = bot.val1_orderDataArray.empty() ? nullptr : &bot.val1_orderDataArray.back();
  if (e != nullptr)
    Notice(bot, "val1_orderDataArray.origQty %23" + PlainText(e->origQty) + "%0A%0A" +
                    "val1_orderDataArray.executedQty %23" + PlainText(e->executedQty) + "%0A%0A" +
                    "val1_orderDataArray.price %23" + PlainText(e->price) + "%0A%0A");
  const std::string id = bot.val_1_orders.front();
  Backoff backoff(bot.sleeper());
  GoneCounter gone;
  for (;;) {
    Say(bot, " Order canceling ID : " + id);
    const bool cancelled = OrderCancel(bot, id) == CancelOutcome::kCancelled;
    Notice(bot, " Order canceling ID : " + id);
    const OrderCheck check = CheckOrderWatched(bot, id);
    if (check.result == CheckOutcome::kDone) break;
    if (gone.Count(check, cancelled)) {
      LogError(bot, "Order " + id + " does not exist on the exchange: taken as gone");
      break;
    }
    backoff.Failed();
  }
  bot.val_1_orders.clear();
}

// Follows the sale until the exchange has finished with it. Any status that
// is not listed (an expired IOC order among them) reads kOther.
OrderState FollowSale(Bot& bot, const std::string& id) {
  Backoff backoff(bot.sleeper());
  for (;;) {
    const OrderState status = CheckOrderStatus(bot, id);
    Notice(bot, std::string("check_auto_sell : ") + OutcomeWord(status));
    if (status == OrderState::kCanceled || status == OrderState::kFilled ||
        status == OrderState::kOther)
      return status;
    backoff.Failed();
  }
}

void PlaceEntriesAgain(Bot& bot, const std::vector<OrderData>& snapshot) {
  Say(bot, "+ AUTOSELL failed, reloading sell orders... ");
  const int tp = bot.tickSize_precision, sp = bot.stepSize_precision;
  for (const OrderData& r : snapshot) {
    const double rest = r.origQty - r.executedQty;
    if (!(r.status == "NEW" || rest > bot.minNotional)) continue;
    const PlaceResult result =
        OrderCreate(bot, "LIMIT", "SELL", FixedText(rest, sp),
                    FixedText(RoundDecimals(r.price, tp), tp), "", r.clientOrderId);
    if (!result.placed()) continue;
    Say(bot, " + Order AUTO SELL created ID : " + result.id);
    bot.val_2_orders.push_back(result.id);
  }
}

void CloseWave(Bot& bot) {
  RepeatUntilOk(bot, [&] { return GetProfitShort(bot); });
  bot.total_profit += bot.last_profit;
  if (bot.ON_SAVE == 1) SaveProfit(bot);
  bot.HTTP_PAUSE = kWindDownHttpPause;
  if (bot.CheckBoxStopBot == 1)
    SendTelegram(bot, NoticeHeader(bot) + " stopped", bot.CheckBoxStopBotSilent);
  ClearInfo(bot);
  Say(bot, " Bot stoped ...");
  SetColor(bot, kLightGreen);
  Say(bot, " Last profit :  " + FixedText(bot.last_profit, 8) + " " + bot.val_2);
  Say(bot, " Total profit : " + FixedText(bot.total_profit, 8) + " " + bot.val_2);
  SetColor(bot, kLightRed);
  if (bot.colors.show_border == 1) Say(bot, kDashLine);
  SetColor(bot, kWhite);
}

// The base the sale could sell: the free balance and what the listed entry
// orders still hold. Below the exchange's smallest order there is nothing to
// sell, and cancelling the take-profit for it would only uncover the wave.
bool SomethingToSell(Bot& bot, double exit_price) {
  double base = bot.val_2_balans;
  for (const OrderData& r : bot.val2_orderDataArray) {
    if (std::find(bot.val_2_orders.begin(), bot.val_2_orders.end(), r.clientOrderId) !=
        bot.val_2_orders.end())
      base += r.origQty - r.executedQty;
  }
  const double quantity = TruncDecimals(base, bot.stepSize_precision);
  const double price = RoundDecimals(exit_price, bot.tickSize_precision);
  if (price > 0 && quantity >= bot.minQty && quantity * price >= bot.minNotional) return true;
  if (!bot.autoSellNothingSaid) {
    SetColor(bot, kLightRed);
    Say(bot, " ! AUTO SELL: " + PlainText(quantity) + " " + bot.val_2 +
                 " is below the exchange's smallest order (" + PlainText(bot.minNotional) + " " +
                 bot.val_1 + "); nothing is sold, the orders stay");
    SetColor(bot, kWhite);
    bot.autoSellNothingSaid = true;
  }
  return false;
}

}  // namespace

ExitPlan AutoSellExit(const Bot& bot) {
  ExitPlan plan{bot.stoplimit, bot.auto_sell_price};
  if (bot.val_1_orders.empty() || bot.AUTO_SELL != 1 || !(bot.auto_sell_price > 0)) return plan;
  if (bot.val1_orderDataArray.empty())
    throw std::runtime_error("no record of the take-profit order");
  const OrderData& e = bot.val1_orderDataArray.back();  // the live take-profit
  const double remaining = e.origQty - e.executedQty;
  const double amount = bot.stoplimit - remaining;
  const double price = (bot.auto_sell_price * bot.stoplimit - remaining * e.price) / amount;
  // Once the take-profit has more to buy back than the limit (a wave that sold
  // the whole limit does, by its profit margin) no sale can make up that
  // average: the price came out negative and the exit fired, and failed, on
  // every cycle. The operator's own price is then the exit.
  if (!(amount > 0) || !(price > 0) || !std::isfinite(price)) return plan;
  plan.amount = amount;
  plan.price = price;
  return plan;
}

bool AutoSell(Bot& bot, double exit_amount, double exit_price) {
  try {
    if (!SomethingToSell(bot, exit_price)) return false;
    Say(bot, " SELLING ALL " + bot.val_2);
    const int pause = bot.PAUSE;
    bot.PAUSE = 0;
    Notice(bot, "Bot %23" + bot.val_1 + "-" + bot.val_2 + " " + bot.strategy + "%0A%0A" +
                    "exit_price %23" + PlainText(exit_price) + "%0A%0A" + "auto_sell_price %23" +
                    PlainText(bot.auto_sell_price) + "%0A%0A" + "stoplimit %23" +
                    PlainText(bot.stoplimit) + "%0A%0A");
    if (!bot.val_1_orders.empty()) CancelTakeProfit(bot);

    std::vector<OrderData> snapshot;
    if (!bot.val_2_orders.empty()) {
      snapshot = bot.val2_orderDataArray;
      CancelSellOrder(bot);
    }
    Say(bot, " Load balance ... ");
    RepeatUntilOk(bot, [&] { return GetBalance(bot); });

    // The balance over the price exceeds the balance itself on every pair
    // priced below 1: never ask to sell more than the account holds.
    const double held = TruncDecimals(bot.val_2_balans, bot.stepSize_precision);
    exit_amount = std::min(std::max(bot.val_2_balans / exit_price, exit_amount), held);
    Notice(bot, "exit_amount %23" + PlainText(exit_amount) + "%0A%0A");
    const int tp = bot.tickSize_precision;
    const std::string id =
        MakeClientOrderId(bot, "SHORT", "SELL", std::to_string(bot.TimeFirstOrder), kSaleNumber);
    const PlaceResult result =
        OrderCreateIOC(bot, "LIMIT", "SELL", FixedText(exit_amount, bot.stepSize_precision),
                       FixedText(RoundDecimals(exit_price, tp), tp), "", id);
    Notice(bot, "order created :" + ResultText(result));
    const bool placed = result.placed() && result.id == id;
    if (placed) {
      Say(bot, " + Order AUTO SELL created ID : " + result.id);
      bot.val_1_orders.push_back(result.id);
    }
    // An unconfirmed request may still have placed, and even filled, the
    // sale: it is looked up by its own id. Any other answer is a refusal.
    const OrderState status = placed || result.outcome == PlaceOutcome::kUnconfirmed
                                  ? FollowSale(bot, id)
                                  : OrderState::kOther;
    if (status == OrderState::kFilled) {
      CloseWave(bot);
      return true;
    }
    PlaceEntriesAgain(bot, snapshot);
    bot.PAUSE = pause;
    RepeatUntilOk(bot, [&] { return LoadOpenOrders(bot, bot.strategy); });
    return false;
  } catch (const std::exception& e) {
    const std::string text = std::string(" ! ERROR > ") + e.what() + " auto_sell ";
    SetColor(bot, kLightRed);
    SendTelegram(bot, text, bot.CheckBoxSendErrorsSilent);
    WriteLog(bot, text);
    SetColor(bot, kWhite);
    return false;
  }
}

}  // namespace vantrel::binance_short_strateg
