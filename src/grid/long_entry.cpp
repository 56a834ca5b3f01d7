#include <cmath>
#include <exception>
#include <string>

#include "config/saved_state.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/entry_common.h"
#include "grid/long_orders.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "grid/template_grid.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel::binance_long_strateg {

namespace {

double TemplateScale(const Bot& bot) {
  return std::pow(10.0, bot.grid_precision);
}

// Wave start: the reference values of the new wave. False when the RSI gate
// keeps the wave from starting. Unlike SHORT: from the best bid, the RSI
// below 70, and the template grid drawn.
bool StartWave(Bot& bot) {
  if (bot.ON_RSI == 1)
    bot.rsi_value = RepeatUntil(
        bot, [&] { return GetRSI(bot); }, [](double v) { return v > -1; });
  const bool gate = (bot.ON_RSI == 1 && bot.rsi_value < 70) || bot.ON_RSI == 0;
  if (!gate) return false;

  Say(bot, " Creating new BUY orders...");
  bot.deposit_exhausted = false;
  bot.take_profit_filled = false;
  bot.val1_orderDataArray.clear();
  bot.val2_orderDataArray.clear();
  bot.TimeFirstOrder = WaveStartStamp(bot);
  bot.stoplimit = bot.DEPOSIT_LIMIT;
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });

  const int tp = bot.tickSize_precision, sp = bot.stepSize_precision;
  if (bot.template_grid == 1) {
    bot.grid_starting_bids = bot.bidPrice;
    // Each wave's template starts from its own bid: rows kept from an earlier
    // wave would price this wave's take-profit from where that one began.
    bot.TemplateGridArray.clear();
    CreateTemplateGrid(bot, TemplateScale(bot) * bot.bidPrice - bot.tickSize);
    SaveWaveStart(bot);
  }
  bot.price_reload = RoundDecimals(bot.bidPrice * bot.RELOAD_ORDERS / 100 + bot.bidPrice, tp);
  bot.price = RoundDecimals(bot.bidPrice - bot.bidPrice * bot.FIRST_STEP / 100, tp);

  double deposit = bot.DEPOSIT_ORDER;
  if (RoundDecimals(RoundDecimals(bot.DEPOSIT_ORDER / bot.price, sp) * bot.price, tp) <
      bot.minNotional) {
    SetColor(bot, kLightRed);
    Say(bot, " DEPOSIT_ORDERS must be higher than " + PlainText(bot.minNotional) + " " + bot.val_1);
    deposit = IncreaseDepositOrder(bot, bot.price);
    SetColor(bot, kWhite);
  }
  bot.amount = RoundDecimals(deposit / bot.price, sp);
  Say(bot, " > First quantity " + PlainText(bot.amount) + " " + bot.val_2);
  bot.tempPlus = 0;
  bot.totalinorder = 0;
  bot.totalAmount = 0;
  bot.val_1_orders_count = 0;
  // Saved before the first order: a bot killed after placing it resumes with
  // the wave stamp its ids carry, so it finds them.
  if (bot.ON_SAVE == 1) SaveInfo(bot);
  return true;
}

// Unlike SHORT, the limit counts value (amount x price) and a full grid stops it.
bool PlacementAllowed(const Bot& bot) {
  if (bot.min_price_reached || bot.full_grid != GridFill::kNotFull) return false;
  if (bot.take_profit_filled) return false;
  if (static_cast<int>(bot.val_1_orders.size()) >= bot.OPEN_ORDERS) return false;
  const bool fits = bot.amount * bot.price < bot.stoplimit;
  if (bot.val_2_orders.empty()) return fits && (bot.rsi_value < 70 || bot.ON_RSI == 0);
  return (RoundDecimals((bot.stoplimit - bot.totalinorder) / bot.price, bot.stepSize_precision) -
          bot.stepSize) *
             bot.price >
         bot.minNotional;
}

// Price and quantity of the order below the one just placed. False when the
// deposit cannot take another order.
bool StepDown(Bot& bot) {
  const int tp = bot.tickSize_precision, sp = bot.stepSize_precision;
  bot.tempPlus += bot.PLUS_STEP;
  const double prevPrice = bot.price;
  const double step = (bot.ORDERS_STEP + bot.tempPlus) * bot.price / 100;
  const double newPrice = (step <= bot.tickSize || std::isnan(step))
                              ? RoundDecimals(bot.price - bot.tickSize, tp)
                              : RoundDecimals(bot.price - step, tp);
  if (bot.MARTINGALE_POWER != 0)
    bot.MARTINGALE = (100 - newPrice * 100 / bot.price) * bot.MARTINGALE_POWER;
  bot.price = newPrice;
  if (bot.price < bot.minPrice) {
    if (bot.MARTINGALE_POWER != 0)
      bot.MARTINGALE = (100 - bot.minPrice * 100 / bot.price) * bot.MARTINGALE_POWER;
    bot.price = bot.minPrice;
  }
  const double end = TemplateScale(bot) * bot.price - bot.tickSize;
  if (bot.template_grid == 1 && end > 0 && bot.price > 0) CreateTemplateGrid(bot, end);

  if (bot.next_amount > bot.minNotional) {
    bot.amount = bot.next_amount;
    bot.next_amount = 0;
  } else if (bot.template_grid == 1) {
    WriteLog(bot, " amount = " + PlainText(bot.amount));
    WriteLog(bot, " totalAmount = " + PlainText(bot.totalAmount));
    WriteLog(bot, " totalinorder = " + PlainText(bot.totalinorder));
    WriteLog(bot, " prev_price = " + PlainText(prevPrice));
    WriteLog(bot, " price = " + PlainText(bot.price));
    bot.amount = CalcAmountTemplateGrid(bot, bot.totalAmount, bot.totalinorder, bot.price,
                                        bot.makerCommission);
  } else {
    bot.amount = RoundDecimals(
        (bot.amount * bot.price * bot.MARTINGALE / 100 + bot.amount * bot.price) / bot.price, sp);
  }

  if (bot.stoplimit <= bot.price * bot.amount + bot.totalinorder) {
    const double room = RoundDecimals((bot.stoplimit - bot.totalinorder) / bot.price, sp);
    if ((room - bot.stepSize) * bot.price <= bot.minNotional) {
      bot.deposit_exhausted = true;
      return false;
    }
    bot.amount = room - bot.stepSize;
  }
  NextLine(bot);
  return true;
}

// LONG steps down and counts the order's value as well as its quantity.
void AdvanceAfterFound(Bot& bot) {
  const int tp = bot.tickSize_precision;
  bot.totalinorder += bot.price * bot.amount;
  bot.totalAmount += bot.amount;
  bot.tempPlus += bot.PLUS_STEP;
  bot.price = RoundDecimals(bot.price - (bot.ORDERS_STEP + bot.tempPlus) * bot.price / 100, tp);
  bot.amount = RoundDecimals(
      (bot.amount * bot.price * bot.MARTINGALE / 100 + bot.amount * bot.price) / bot.price,
      bot.stepSize_precision);
  NextLine(bot);
}

}  // namespace

double IncreaseDepositOrder(Bot& bot, double price) {
  Say(bot, " Increasing DEPOSIT ORDER to the required volume ...  ");
  const double value = MinOrderValue(bot, price);
  LogError(bot, " DEPOSIT ORDER Increased to " + PlainText(value) + " " + bot.val_1 + " | " +
                    PlainText(RoundDecimals(value / price, bot.stepSize_precision)) + " " +
                    bot.val_2);
  return value;
}

void CreateBuyOrder(Bot& bot) {
  try {
    LogInfo(bot, "Creating Buy Order ...");
    RepeatUntilOk(bot, [&] { return GetBalance(bot); });
    double freeBalance = bot.val_1_balans;
    if (bot.val_1_orders.empty() && NothingToSellLong(bot) && bot.STOP == 0) {
      if (!StartWave(bot)) return;
    }
    if (!PlacementAllowed(bot)) return;

    const int tp = bot.tickSize_precision;
    bool unconfirmed = false;
    std::string sentId;
    int64_t sentAt = 0;
    // Unlike SHORT: an order's value is weighed against the balance, a placement
    // re-arms the low-balance notice, and the grid's depth is checked after each.
    for (int slot = static_cast<int>(bot.val_1_orders.size()); slot < bot.OPEN_ORDERS; ++slot) {
      const double value = bot.amount * bot.price;
      if (freeBalance - value > 0 && value <= bot.stoplimit - bot.totalinorder &&
          !bot.deposit_exhausted) {
        bot.low_balance_notified = false;
        const std::string id =
            NextEntryId(bot, "LONG", "BUY", bot.val_1_orders, bot.val_1_orders_count);
        sentId = id;
        sentAt = RequestTimestamp(bot);
        const PlaceResult result =
            OrderCreate(bot, "LIMIT", "BUY", FixedText(bot.amount, bot.stepSize_precision),
                        FixedText(bot.price, tp), "", id);
        CheckOpenGrid(bot);
        if (std::fabs(bot.price - bot.minPrice) < bot.tickSize) bot.min_price_reached = true;
        if (result.outcome == PlaceOutcome::kUnconfirmed) {
          unconfirmed = true;
          break;
        }
        PlaceResult placed = result;
        if (result.outcome == PlaceOutcome::kWrongOrderId &&
            RefusedButPlaced(bot, "BUY", id, sentAt))
          placed = PlaceResult{PlaceOutcome::kPlaced, id};
        if (placed.outcome == PlaceOutcome::kWrongOrderId) {
          ++bot.val_1_orders_count;
        } else if (placed.outcome == PlaceOutcome::kMinNotional) {
          Say(bot,
              "DEPOSIT_ORDERS must be higher than " + PlainText(bot.minNotional) + " " + bot.val_1);
          break;
        } else {
          freeBalance -= value;
          bot.totalAmount += bot.amount;
          bot.totalinorder += bot.price * bot.amount;
          SetColor(bot, kGreen);
          Say(bot,
              " + Order BUY create ID : " + placed.id + " price : " + FixedText(bot.price, tp));
          SetColor(bot, kWhite);
          bot.val_1_orders.push_back(placed.id);
          ++bot.val_1_orders_count;
          // Below minPrice every further level would be floored onto the
          // same price: one order there is the last of the wave.
          if (bot.min_price_reached) break;
          if (!StepDown(bot)) break;
        }
      } else if (freeBalance - value < 0 && !bot.deposit_exhausted) {
        ReportLowBalance(bot, freeBalance, bot.val_1, bot.amount * bot.price);
        break;
      }
      if (bot.full_grid == GridFill::kFull) break;
    }
    if (unconfirmed &&
        FindUnconfirmedEntry(bot, "BUY", bot.val_1_orders, bot.val_1_orders_count, sentId, sentAt))
      AdvanceAfterFound(bot);
    if (bot.ON_SAVE == 1) SaveInfo(bot);
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Order create buy", true);
  }
}

}  // namespace vantrel::binance_long_strateg
