#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "config/saved_state.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/entry_common.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "grid/short_orders.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel::binance_short_strateg {

namespace {

double GrownAmount(const Bot& bot) {
  return RoundDecimals(
      (bot.amount * bot.price * bot.MARTINGALE / 100 + bot.amount * bot.price) / bot.price,
      bot.stepSize_precision);
}

// Wave start from the best ask. False when the RSI gate keeps the wave from
// starting: a SHORT wave wants a market that is not oversold.
bool StartWave(Bot& bot) {
  SetColor(bot, kYellow);
  if (bot.colors.spaces == 1) SayEmpty(bot);
  if (bot.colors.show_border == 1) Say(bot, kDashLine);
  if (bot.ON_RSI == 1)
    bot.rsi_value = RepeatUntil(
        bot, [&] { return GetRSI(bot); }, [](double v) { return v > -1; });
  const bool gate = (bot.ON_RSI == 1 && bot.rsi_value > 30) || bot.ON_RSI == 0;
  if (!gate) {
    SetColor(bot, kWhite);
    return false;
  }

  Say(bot, " Creating new SELL orders...");
  bot.deposit_exhausted = false;
  bot.take_profit_filled = false;
  bot.val1_orderDataArray.clear();
  bot.val2_orderDataArray.clear();
  bot.TimeFirstOrder = WaveStartStamp(bot);
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });

  const int tp = bot.tickSize_precision, sp = bot.stepSize_precision;
  bot.price_reload = RoundDecimals(bot.askPrice - bot.askPrice * bot.RELOAD_ORDERS / 100, tp);
  bot.price = RoundDecimals(bot.askPrice * bot.FIRST_STEP / 100 + bot.askPrice, tp);

  double deposit = bot.DEPOSIT_ORDER;
  const double minSell = MinSellValue(bot);
  if (RoundDecimals(RoundDecimals(bot.DEPOSIT_ORDER / bot.price, sp) * bot.price, tp) < minSell) {
    SetColor(bot, kLightRed);
    Say(bot, " DEPOSIT_ORDERS must be higher than " + PlainText(minSell) + " " + bot.val_1);
    deposit = IncreaseDepositOrder(bot);
  }
  SetColor(bot, kWhite);
  bot.stoplimit = bot.DEPOSIT_LIMIT;
  bot.amount = RoundDecimals(deposit / bot.price, sp);
  bot.tempPlus = 0;
  bot.totalinorder = 0;
  bot.val_2_orders_count = 0;
  // Saved before the first order: a bot killed after placing it resumes with
  // the wave stamp its ids carry, so it finds them.
  if (bot.ON_SAVE == 1) SaveInfo(bot);
  return true;
}

// Unlike LONG, the limit counts base quantity, against the minimum sell value.
bool PlacementAllowed(const Bot& bot) {
  if (bot.max_price_reached) return false;
  if (bot.take_profit_filled) return false;
  if (static_cast<int>(bot.val_2_orders.size()) >= bot.OPEN_ORDERS) return false;
  if (bot.val_1_orders.empty())
    return bot.amount < bot.stoplimit && (bot.rsi_value > 30 || bot.ON_RSI == 0);
  return bot.stoplimit - bot.totalinorder >= MinSellValue(bot) / bot.price;
}

// Price and quantity of the order above the one just placed. False when the
// deposit cannot take another order.
bool StepUp(Bot& bot) {
  const int tp = bot.tickSize_precision, sp = bot.stepSize_precision;
  bot.tempPlus += bot.PLUS_STEP;
  const double step = (bot.ORDERS_STEP + bot.tempPlus) * bot.price / 100;
  const double newPrice = (step <= bot.tickSize || std::isnan(step))
                              ? RoundDecimals(bot.price + bot.tickSize, tp)
                              : RoundDecimals(step + bot.price, tp);
  // The SHORT growth adds 100 where the LONG one subtracts it: a 1 percent
  // step gives 201 x MARTINGALE_POWER. Kept as the operators know it.
  if (bot.MARTINGALE_POWER != 0)
    bot.MARTINGALE = (newPrice * 100 / bot.price + 100) * bot.MARTINGALE_POWER;
  bot.price = newPrice;
  if (bot.price > bot.maxPrice) {
    if (bot.MARTINGALE_POWER != 0)
      bot.MARTINGALE = (bot.maxPrice * 100 / bot.price + 100) * bot.MARTINGALE_POWER;
    bot.price = bot.maxPrice;
  }

  if (bot.next_amount > bot.minNotional) {
    bot.amount = bot.next_amount;
    bot.next_amount = 0;
  } else {
    bot.amount = GrownAmount(bot);
  }
  // The deposit limit is a base quantity on this side.
  if (bot.stoplimit <= bot.totalinorder + bot.amount) {
    const double room = RoundDecimals(bot.stoplimit - bot.totalinorder, sp);
    if ((room - bot.stepSize) * bot.price <= bot.minNotional) {
      bot.deposit_exhausted = true;
      return false;
    }
    bot.amount = room - bot.stepSize;
  }
  NextLine(bot);
  return true;
}

// SHORT steps up and counts the order's quantity only.
void AdvanceAfterFound(Bot& bot) {
  const int tp = bot.tickSize_precision;
  bot.totalinorder += bot.amount;
  bot.tempPlus += bot.PLUS_STEP;
  bot.price = RoundDecimals((bot.ORDERS_STEP + bot.tempPlus) * bot.price / 100 + bot.price, tp);
  bot.amount = GrownAmount(bot);
  NextLine(bot);
}

}  // namespace

bool HoldingShort(const Bot& bot) {
  // A buy-back's quantity is rounded down to the step, which costs up to one
  // step's worth of quote at any price up to the ask: quote that cannot pay for
  // the smallest order after that is left to the next wave. Held as a position
  // it got a take-profit the exchange refused on every cycle, and no new wave.
  const double rounding = bot.askPrice > 0 ? bot.stepSize * bot.askPrice : 0;
  return bot.val_1_balans - rounding >= bot.minNotional;
}

double MinSellValue(const Bot& bot) {
  const double m = bot.makerCommission * 0.01;
  return ((m + 1) * (bot.PROFIT * 0.01 + 1) * bot.minNotional) / (1 - m);
}

bool ReserveShort(const Bot& bot) {
  const double q = RoundDecimals(bot.val_1_balans / bot.price, bot.stepSize_precision);
  const double v = RoundDecimals(q * bot.price, bot.tickSize_precision);
  const double m = bot.makerCommission * 0.01;
  return v < (1 + m) * (1 + bot.PROFIT * 0.01) * bot.minNotional / (1 - m);
}

double IncreaseDepositOrder(Bot& bot) {
  Say(bot, " Increasing DEPOSIT ORDER to the required volume ...  ");
  // Without a step or a price the loop below would never reach its target.
  if (!(bot.stepSize > 0) || !(bot.price > 0))
    throw std::runtime_error("no first order value: stepSize and price must be above 0");
  const double target = MinSellValue(bot);
  double value = bot.minQty * bot.price;
  double extra = 0;
  while (value < target) {
    value = (bot.minQty + extra) * bot.price;
    extra += bot.stepSize;
  }
  Say(bot, " DEPOSIT ORDER Increased to: " + PlainText(value) + " " + bot.val_1 + " | " +
               PlainText(RoundDecimals(value / bot.price, bot.stepSize_precision)) + " " +
               bot.val_2);
  return value;
}

void CreateSellOrder(Bot& bot) {
  try {
    LogInfo(bot, "Creating Sell Order ... ");
    RepeatUntilOk(bot, [&] { return GetBalance(bot); });
    double freeBalance = bot.val_2_balans;
    if (bot.val_2_orders.empty() && NothingToBuyBackShort(bot) && bot.STOP == 0) {
      if (!StartWave(bot)) return;
    }
    if (!PlacementAllowed(bot)) {
      LogInfo(bot, "stoplimit" + PlainText(bot.stoplimit) + " - totalinorder " +
                       PlainText(bot.totalinorder) + " >= (min_amount_sell*1.002) " +
                       PlainText(bot.minNotional * 1.002));
      return;
    }

    const int tp = bot.tickSize_precision, sp = bot.stepSize_precision;
    bool unconfirmed = false;
    std::string sentId;
    int64_t sentAt = 0;
    // Unlike LONG: the base quantity is weighed against the balance, and a
    // MIN_NOTIONAL refusal before a take-profit exists ends the round quietly.
    for (int slot = static_cast<int>(bot.val_2_orders.size()); slot < bot.OPEN_ORDERS; ++slot) {
      if (freeBalance - bot.amount > 0 && bot.amount <= bot.stoplimit - bot.totalinorder &&
          !bot.deposit_exhausted) {
        LogInfo(bot, "balance_left " + PlainText(freeBalance));
        const std::string id =
            NextEntryId(bot, "SHORT", "SELL", bot.val_2_orders, bot.val_2_orders_count);
        sentId = id;
        sentAt = RequestTimestamp(bot);
        const PlaceResult result = OrderCreate(bot, "LIMIT", "SELL", FixedText(bot.amount, sp),
                                               FixedText(bot.price, tp), "", id);
        if (std::fabs(bot.price - bot.maxPrice) < bot.tickSize) bot.max_price_reached = true;
        if (result.outcome == PlaceOutcome::kUnconfirmed) {
          unconfirmed = true;
          break;
        }
        PlaceResult placed = result;
        if (result.outcome == PlaceOutcome::kWrongOrderId &&
            RefusedButPlaced(bot, "SELL", id, sentAt))
          placed = PlaceResult{PlaceOutcome::kPlaced, id};
        if (placed.outcome == PlaceOutcome::kWrongOrderId) {
          ++bot.val_2_orders_count;
        } else if (placed.outcome == PlaceOutcome::kMinNotional) {
          // Before a take-profit exists the refusal ends the placements quietly.
          if (!bot.val_1_orders.empty()) {
            Say(bot, "DEPOSIT_ORDERS must be higher than " + PlainText(bot.minNotional) + " " +
                         bot.val_1);
            bot.deposit_exhausted = true;
          }
          break;
        } else {
          freeBalance -= bot.amount;
          bot.totalinorder += bot.amount;
          SetColor(bot, kGreen);
          Say(bot,
              " + Order SELL create ID : " + placed.id + " price : " + FixedText(bot.price, tp));
          SetColor(bot, kWhite);
          bot.val_2_orders.push_back(placed.id);
          ++bot.val_2_orders_count;
          // Above maxPrice every further level would be cut onto the same
          // price: one order there is the last of the wave.
          if (bot.max_price_reached) break;
          if (!StepUp(bot)) break;
        }
      } else if (freeBalance - bot.amount < 0 && !bot.deposit_exhausted) {
        // Unlike LONG, a placed order does not re-arm the notice: it goes out
        // at most once per run of the work loop.
        ReportLowBalance(bot, freeBalance, bot.val_2, bot.amount);
        break;
      }
    }
    if (unconfirmed &&
        FindUnconfirmedEntry(bot, "SELL", bot.val_2_orders, bot.val_2_orders_count, sentId, sentAt))
      AdvanceAfterFound(bot);
    if (bot.ON_SAVE == 1) SaveInfo(bot);
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Order create sell", true);
  }
}

}  // namespace vantrel::binance_short_strateg
