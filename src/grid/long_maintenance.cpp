/*
 * Shrinks and measures the LONG side's grid of entry orders. Two routines cancel entries, one from
 * the newest end and one from the oldest. Both work on the id list, the order records and the
 * order counter together, which have to shrink in step. The depth check sets full_grid, which the
 * newest-end routine reads again after each removal to decide whether to go on. Cancelling starts
 * with a fresh balance, since a held position forbids it.
 */
#include <exception>
#include <stdexcept>
#include <string>

#include "config/saved_state.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/long_orders.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"

namespace vantrel::binance_long_strateg {

namespace {

void ReportLogged(Bot& bot, const std::exception& e, const char* label) {
  SetColor(bot, kLightRed);
  LogError(bot, std::string(" ! ERROR > ") + e.what() + label);
  SetColor(bot, kWhite);
}

// The entry order's own quantity goes back into the placement state, so the
// next CreateBuyOrder places that level again. Unlike SHORT, the totals count
// value (totalinorder) and quantity (totalAmount).
void Rewind(Bot& bot, const OrderData& r) {
  bot.price = r.price;
  // A fill of up to minQty counts as no fill, so the whole original quantity is placed again.
  if (r.executedQty <= bot.minQty) {
    bot.next_amount = 0;
    bot.amount = r.origQty;
  } else {
    // The current amount is parked in next_amount before being overwritten with the unfilled rest;
    // swapping these two lines would lose it.
    bot.next_amount = bot.amount;
    bot.amount = r.origQty - r.executedQty;
  }
  // Uses the price and amount just set, so only the unfilled part leaves the totals. With price
  // 100, origQty 2 and executedQty 0.5, amount is 1.5: totalinorder drops by 150 and totalAmount
  // by 1.5, while the bought 0.5 stays counted.
  bot.totalinorder -= bot.price * bot.amount;
  bot.totalAmount -= bot.amount;
  // The counter still includes the order being removed, so Rewind has to run before RemoveLowest.
  // With 4 orders, PLUS_STEP 0.5 and tempPlus 0.2, the result would be negative, so tempPlus
  // becomes 3 * 0.5 = 1.5.
  if (bot.tempPlus - bot.PLUS_STEP < 0)
    bot.tempPlus = (bot.val_1_orders_count - 1) * bot.PLUS_STEP;
  else
    bot.tempPlus -= bot.PLUS_STEP;
  bot.deposit_exhausted = false;
}

// The reference points into the record array and dies once RemoveLowest erases from it, so callers
// finish with it first.
const OrderData& RecordOf(const Bot& bot, const std::string& id, int& index) {
  index = FindOrderIndex(bot, id, "BUY");
  // Thrown before anything is changed here; the caller's handler then ends the whole cancelling
  // pass.
  if (index < 0) throw std::runtime_error("no record of entry order " + id);
  return bot.val1_orderDataArray[static_cast<size_t>(index)];
}

// The index must belong to the last id in val_1_orders, because the id is dropped by position and
// not looked up.
void RemoveLowest(Bot& bot, int index, const char* lengthText) {
  bot.val1_orderDataArray.erase(bot.val1_orderDataArray.begin() + index);
  LogInfo(bot, lengthText + std::to_string(bot.val1_orderDataArray.size()));
  bot.val_1_orders.pop_back();
  --bot.val_1_orders_count;
}

void StopCancelNotice(Bot& bot) {
  SendTelegram(bot, "Stop order canceling, orders left:" + std::to_string(bot.val_1_orders_count),
               bot.CheckBoxSendErrorsSilent);
}

}  // namespace

void CheckOpenGrid(Bot& bot) {
  try {
    LogInfo(bot, "Checking open grid...");
    const auto& orders = bot.val1_orderDataArray;
    // An OPEN_GRID of 0 switches the depth limit off: the grid then counts as not full at any
    // depth.
    if (bot.OPEN_GRID == 0 || bot.val_1_orders.empty()) {
      bot.full_grid = GridFill::kNotFull;
    } else {
      double highest = 0, lowest = 0, lowest1 = 0;
      // No maximum is searched: the first open record from the front is taken as the highest and
      // the first from the back as the lowest, so this relies on records running from high to low.
      for (const OrderData& o : orders)
        if (IsOpen(o)) {
          highest = o.price;
          break;
        }
      for (size_t i = orders.size(); i-- > 0;)
        if (IsOpen(orders[i])) {
          lowest = orders[i].price;
          // With two records or fewer lowest1 stays 0, which makes deep1 0 below.
          if (orders.size() > 2 && i > 0) lowest1 = orders[i - 1].price;
          break;
        }
      LogInfo(bot, " OPEN_GRID " + PlainText(bot.OPEN_GRID));
      LogInfo(bot, " highest_price " + PlainText(highest));
      LogInfo(bot, " lowest_price " + PlainText(lowest));
      LogInfo(bot, " lowest_1_price " + PlainText(lowest1));
      if (highest == 0 || lowest == 0) {
        bot.full_grid = GridFill::kNotFull;
      } else {
        // Depth is the percentage fall from the highest to the lowest entry: 100 down to 89 gives
        // 11. Rounding to two decimals lets the equality test below match.
        const double deep = RoundDecimals(100 - lowest * 100 / highest, 2);
        const double deep1 = lowest1 == 0 ? 0 : RoundDecimals(100 - lowest1 * 100 / highest, 2);
        LogInfo(bot, " deep_percent_low " + PlainText(deep));
        LogInfo(bot, " deep_percent_low_1 " + PlainText(deep1));
        const double open = bot.OPEN_GRID;
        // Provisional: the next test turns this into kFull when only the last order reaches past
        // the limit. With OPEN_GRID 10 and depth 11, a previous depth of 9 gives kFull, but one of
        // 10 leaves kTooBig.
        if (open < deep) bot.full_grid = GridFill::kTooBig;
        if (open == deep || (deep1 < open && open < deep)) bot.full_grid = GridFill::kFull;
        if (deep < open) bot.full_grid = GridFill::kNotFull;
      }
    }
    LogInfo(bot, std::string(" full_grid ") + GridFillWord(bot.full_grid));
    LogInfo(bot, "");
  } catch (const std::exception& e) {
    ReportLogged(bot, e, " Check reload price");
  }
}

// Unlike SHORT: the grid's depth decides too, each cancel is logged in full
// and the depth is checked again after it.
void CancelExtraBuyOrders(Bot& bot, int wanted) {
  try {
    LogInfo(bot, "Canceling EXTRA Buy Orders ...");
    LoadBalance(bot);
    if (HoldingLong(bot)) return;
    Backoff backoff(bot.sleeper());
    // A grid that is too deep keeps shrinking whatever the count; otherwise cancelling stops once
    // `wanted` orders are left.
    auto more = [&] {
      if (bot.val_1_orders.empty()) return false;
      const bool tooMany =
          static_cast<int>(bot.val_1_orders.size()) > wanted &&
          (bot.full_grid == GridFill::kNotFull || bot.full_grid == GridFill::kFull);
      return tooMany || bot.full_grid == GridFill::kTooBig;
    };
    while (more()) {
      const std::string id = bot.val_1_orders.back();
      if (OrderCancel(bot, id) == CancelOutcome::kCancelled) {
        int index = 0;
        Rewind(bot, RecordOf(bot, id, index));
        LogError(bot, "order_index " + std::to_string(index) + "%0Aprice " + PlainText(bot.price) +
                          "%0Anext_amount " + PlainText(bot.next_amount) + "%0Aamount " +
                          PlainText(bot.amount) + "%0Atotalinorder " + PlainText(bot.totalinorder) +
                          "%0AtempPlus " + PlainText(bot.tempPlus) + "%0Aval_1_orders_count " +
                          std::to_string(bot.val_1_orders_count) + "%0Aval_1_orders.count " +
                          std::to_string(bot.val_1_orders.size()) + "%0Afull_grid " +
                          GridFillWord(bot.full_grid) + "%0A");
        if (bot.ON_SAVE == 1) SaveInfo(bot);
        Say(bot, " Order cancel ID : " + id);
        RemoveLowest(bot, index, " val1_orderDataArray lengh :");
        CheckOpenGrid(bot);
        backoff.Succeeded();
        continue;
      }
      // Counts successive "does not exist" answers for this one order; any other answer starts the
      // count again.
      GoneCounter gone;
      for (;;) {
        Say(bot, " Check order ID : " + id);
        const OrderCheck check = CheckOrderWatched(bot, id);
        if (check.result == CheckOutcome::kDone || gone.Count(check)) {
          int index = 0;
          Rewind(bot, RecordOf(bot, id, index));
          if (bot.ON_SAVE == 1) SaveInfo(bot);
          Say(bot, " Delete order ID : " + id);
          RemoveLowest(bot, index, " val1_orderDataArray length :");
          CheckOpenGrid(bot);
          LoadBalance(bot);
          if (HoldingLong(bot)) StopCancelNotice(bot);
          backoff.Succeeded();
          break;
        }
        if (check.result != CheckOutcome::kFailed) {
          backoff.Failed();  // still working: the cancel is tried again
          break;
        }
        // A failed check repeats only the check, after a wait; the cancel is not sent again from
        // here.
        CountApiFailure(bot);
        backoff.Failed();
      }
    }
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Cancel extra buy orders...", true);
  }
}

// Unlike SHORT: nothing is cancelled while the asset is held, and a failed
// check counts towards the cluster switch.
void CancelBuyOrder(Bot& bot) {
  try {
    LogInfo(bot, "Canceling Buy Order ...");
    LoadBalance(bot);
    if (HoldingLong(bot)) return;
    Backoff backoff(bot.sleeper());
    while (!bot.val_1_orders.empty()) {
      // A copy, not a reference: drop erases this element while the id is still in use.
      const std::string id = bot.val_1_orders.front();
      // Unlike the newest-end routine, this leaves price, amount and totals as they are, and a
      // missing record is tolerated.
      auto drop = [&](const char* lengthText) {
        EraseRecord(bot, id, "BUY", lengthText);
        bot.val_1_orders.erase(bot.val_1_orders.begin());
        --bot.val_1_orders_count;
      };
      if (OrderCancel(bot, id) == CancelOutcome::kCancelled) {
        Say(bot, " Order cancel ID : " + id);
        drop(" val1_orderDataArray lengh :");
        backoff.Succeeded();
        continue;
      }
      GoneCounter gone;
      for (;;) {
        Say(bot, " Check order ID : " + id);
        const OrderCheck check = CheckOrderWatched(bot, id);
        if (check.result == CheckOutcome::kDone || gone.Count(check)) {
          Say(bot, " Delete order ID : " + id);
          drop(" val1_orderDataArray length :");
          // An order that could not be cancelled may have been filled, so the balance is read
          // again.
          LoadBalance(bot);
          if (HoldingLong(bot)) {
            CheckOpenGrid(bot);
            StopCancelNotice(bot);
          }
          backoff.Succeeded();
          break;
        }
        // The order is still working: leaving the check loop sends the cancel again for the same
        // id.
        if (check.result != CheckOutcome::kFailed) {
          backoff.Failed();
          break;
        }
        CountApiFailure(bot);
        backoff.Failed();
      }
    }
    CheckOpenGrid(bot);
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Order cancel buy", true);
  }
}

// Unlike SHORT: only ever lowered, and a failure goes to the log only.
void CheckReloadPrice(Bot& bot) {
  try {
    LogInfo(bot, "Checking reload price...");
    double top = 0;
    for (const OrderData& o : bot.val1_orderDataArray)
      if (IsOpen(o) && o.price > top) top = o.price;
    // With no open entry there is nothing to derive from, and price_reload is left alone.
    if (top > 0) {
      const int tp = bot.tickSize_precision;
      // Undoes a fall of FIRST_STEP percent, then adds RELOAD_ORDERS percent. With top 99,
      // FIRST_STEP 1 and RELOAD_ORDERS 2, start is 100 and expected 102: a reload price of 105 is
      // lowered to 102, one of 101 stays.
      const double start = RoundDecimals(top / (1 - bot.FIRST_STEP / 100), tp);
      const double expected = RoundDecimals(start * bot.RELOAD_ORDERS / 100 + start, tp);
      if (bot.price_reload <= expected) {
        LogInfo(bot, "Reload price is ok");
      } else {
        LogError(bot, "Wrong reload price:" + PlainText(bot.price_reload) +
                          "%0A%0AChanging to :" + PlainText(expected));
        bot.price_reload = expected;
      }
    }
    LogInfo(bot, "");
  } catch (const std::exception& e) {
    ReportLogged(bot, e, " Check reload price");
  }
}

}  // namespace vantrel::binance_long_strateg
