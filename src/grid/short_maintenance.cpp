/*
 * Takes SHORT entry orders off the exchange and keeps the reload price in step with those still
 * open. One path empties the list from the front and leaves price, amount and totals alone; the
 * other trims it from the end and rewinds them so CreateSellOrder can place the level again. Both
 * cancel first and, without a confirmation, ask for the order's state until it is done, counts as
 * gone, or is found working and is cancelled again. The id list, its counter and
 * val2_orderDataArray have to shrink together.
 */
#include <exception>
#include <stdexcept>
#include <string>

#include "config/saved_state.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "grid/short_orders.h"
#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"

namespace vantrel::binance_short_strateg {

namespace {

// The entry order's unfilled quantity goes back into the placement state, so
// the next CreateSellOrder places that level again. Totals are base units here.
void Rewind(Bot& bot, const OrderData& r) {
  bot.price = r.price;
  // A fill of at most minQty counts as none and the whole origQty is placed again. Otherwise only
  // the rest is: with minQty 1, origQty 5 and 2 executed, amount becomes 3, while the amount
  // worked out for the next level is kept in next_amount.
  if (r.executedQty <= bot.minQty) {
    bot.next_amount = 0;
    bot.amount = r.origQty;
  } else {
    bot.next_amount = bot.amount;
    bot.amount = r.origQty - r.executedQty;
  }
  bot.totalinorder -= bot.amount;
  // Takes back one StepUp. A result below zero is rebuilt from the count, which still includes
  // this order because RemoveHighest lowers it last: count 3 and PLUS_STEP 0.5 give 1.
  if (bot.tempPlus - bot.PLUS_STEP < 0)
    bot.tempPlus = (bot.val_2_orders_count - 1) * bot.PLUS_STEP;
  else
    bot.tempPlus -= bot.PLUS_STEP;
  bot.deposit_exhausted = false;
}

void RemoveHighest(Bot& bot, const std::string& id, const char* lengthText) {
  const int index = FindOrderIndex(bot, id, "SELL");
  // Thrown before any state changes, so the id stays listed and the caller's handler reports it.
  if (index < 0) throw std::runtime_error("no record of entry order " + id);
  Rewind(bot, bot.val2_orderDataArray[static_cast<size_t>(index)]);
  if (bot.ON_SAVE == 1) SaveInfo(bot);
  bot.val2_orderDataArray.erase(bot.val2_orderDataArray.begin() + index);
  LogInfo(bot, lengthText + std::to_string(bot.val2_orderDataArray.size()));
  bot.val_2_orders.pop_back();
  --bot.val_2_orders_count;
}

}  // namespace

void CancelSellOrder(Bot& bot) {
  try {
    LogInfo(bot, "Canceling Sell Order ... ");
    Backoff backoff(bot.sleeper());
    while (!bot.val_2_orders.empty()) {
      const std::string id = bot.val_2_orders.front();
      auto drop = [&] {
        EraseRecord(bot, id, "SELL", " val2_orderDataArray lengh :");
        bot.val_2_orders.erase(bot.val_2_orders.begin());
        --bot.val_2_orders_count;
      };
      if (OrderCancel(bot, id) == CancelOutcome::kCancelled) {
        Say(bot, " Order cancel ID : " + id);
        drop();
        backoff.Succeeded();
        continue;
      }
      GoneCounter gone;
      for (;;) {
        Say(bot, " Check order ID : " + id);
        const OrderCheck check = CheckOrderWatched(bot, id);
        if (check.result == CheckOutcome::kDone || gone.Count(check)) {
          Say(bot, " Delete order ID : " + id);
          drop();
          // A done order may have been filled rather than cancelled, which moves both balances.
          LoadBalance(bot);
          backoff.Succeeded();
          break;
        }
        // The count runs on across repeated cancels of the same order, so one that stays open is
        // retried ever more slowly.
        backoff.Failed();
        // Still working: cancel it again. A failed check is simply asked
        // again and, unlike LONG, does not count towards a cluster switch.
        if (check.result != CheckOutcome::kFailed) break;
      }
    }
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Order cancel sell", true);
  }
}

// Unlike LONG, only the count decides (SHORT keeps no grid depth).
void CancelExtraSellOrders(Bot& bot, int wanted) {
  try {
    LogInfo(bot, "Canceling EXTRA Sell Orders ...");
    LoadBalance(bot);
    if (HoldingShort(bot)) return;
    Backoff backoff(bot.sleeper());
    while (!bot.val_2_orders.empty() && static_cast<int>(bot.val_2_orders.size()) > wanted) {
      const std::string id = bot.val_2_orders.back();
      if (OrderCancel(bot, id) == CancelOutcome::kCancelled) {
        Say(bot, " Order cancel ID : " + id);
        RemoveHighest(bot, id, " val2_orderDataArray lengh :");
        backoff.Succeeded();
        continue;
      }
      GoneCounter gone;
      for (;;) {
        Say(bot, " Check order ID : " + id);
        const OrderCheck check = CheckOrderWatched(bot, id);
        if (check.result == CheckOutcome::kDone || gone.Count(check)) {
          Say(bot, " Delete order ID : " + id);
          RemoveHighest(bot, id, " val2_orderDataArray length :");
          LoadBalance(bot);
          if (HoldingShort(bot))
            SendTelegram(
                bot, "Stop order canceling, orders left:" + std::to_string(bot.val_2_orders_count),
                bot.CheckBoxSendErrorsSilent);
          backoff.Succeeded();
          break;
        }
        backoff.Failed();
        // Only a failed check goes on to the failure count; a working order leaves here to be
        // cancelled again.
        if (check.result != CheckOutcome::kFailed) break;
        CountApiFailure(bot);
      }
    }
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Cancel extra sell orders...", true);
  }
}

void CheckReloadPrice(Bot& bot) {
  try {
    LogInfo(bot, "Checking reload price...");
    double bottom = 0;
    for (const OrderData& o : bot.val2_orderDataArray)
      if (IsOpen(o) && o.price > 0 && (bottom == 0 || o.price < bottom)) bottom = o.price;
    if (bottom > 0) {
      const int tp = bot.tickSize_precision;
      // Reverses StartWave's formulas: a lowest open order at 101 with FIRST_STEP 1 gives a start
      // of 100, and RELOAD_ORDERS 0.5 then expects 99.5. Once the lowest level has filled, the
      // next one up sets the start, so the expected price rises.
      const double start = RoundDecimals(bottom / (bot.FIRST_STEP / 100 + 1), tp);
      const double expected = RoundDecimals(start - start * bot.RELOAD_ORDERS / 100, tp);
      // Only ever raised: a reload price below the grid's start is too far away.
      if (expected <= bot.price_reload) {
        LogInfo(bot, "Reload price is ok");
      } else {
        LogError(bot, "Wrong reload price:" + PlainText(bot.price_reload) +
                          "%0A%0AChanging to :" + PlainText(expected));
        bot.price_reload = expected;
      }
    }
    LogInfo(bot, "");
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Check reload price", true);
  }
}

}  // namespace vantrel::binance_short_strateg
