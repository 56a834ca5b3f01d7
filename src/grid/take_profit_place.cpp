#include "grid/take_profit_place.h"

#include <cstdint>
#include <string>

#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "output/output.h"

namespace vantrel {

bool PlaceTakeProfit(Bot& bot, const TakeProfitPlacement& side, double target,
                     const std::string& priceText) {
  std::vector<std::string>& ids = bot.*side.takeProfitIds;
  PlaceResult result;
  const bool listed = !ids.empty();
  if (listed) {
    const std::string id = ids.front();
    const std::vector<OrderData>& records = bot.*side.records;
    const OrderData* live = records.empty() ? nullptr : &records.back();
    result = CancelReplace(bot, "LIMIT", side.side,
                           QuantityText(bot, side.movedQuantity(bot, live, target)), priceText, "",
                           id, id);
    Say(bot, " Load balance ... ");
    LoadBalance(bot);
    bool cancelledHere = false;
    if (result.outcome == PlaceOutcome::kUnconfirmed ||
        result.outcome == PlaceOutcome::kReplaceFailed ||
        result.outcome == PlaceOutcome::kMinNotional || side.holding(bot)) {
      if (ForceCancelTakeProfit(bot, id, side.cancelWord)) {
        // It filled before the move reached it. With nothing held any
        // more the wave is over: the follow-up closes it and books it.
        // What is still held (entries filled meanwhile) is covered anew.
        side.followUp(bot);
        if (!side.holding(bot)) return false;
      }
      result = PlaceResult{PlaceOutcome::kOldCancelled, ""};
      cancelledHere = true;
    }
    if (result.outcome == PlaceOutcome::kOldCancelled) {
      if (cancelledHere) LoadBalance(bot);
      // The old take-profit is gone and what it left unsold is under the
      // exchange's minimum (partial fills wore it down): the wave is over.
      // The follow-up finds the order cancelled, cancels the grid and books
      // what the wave sold; placed anew, the remainder would be refused and
      // the wave, mostly sold, never booked.
      if (!side.holding(bot)) {
        side.followUp(bot);
        return false;
      }
    }
    ids.clear();
    if (bot.colors.show_border == 1) Say(bot, kDashLine);
  }

  // An empty id (a replacement answered without one) is placed anew too.
  if (!listed || result.outcome == PlaceOutcome::kOldCancelled || ResultText(result).empty()) {
    Say(bot, side.balanceLine);
    LoadBalance(bot);
    const std::string id =
        MakeClientOrderId(bot, side.direction, side.side, std::to_string(bot.TimeFirstOrder),
                          std::to_string(ids.size()));
    const std::string quantity = QuantityText(bot, side.newQuantity(bot, target));
    const int64_t sentAt = RequestTimestamp(bot);
    result = OrderCreate(bot, "LIMIT", side.side, quantity, priceText, "", id);
    if (result.outcome == PlaceOutcome::kUnconfirmed)
      result = FindUnconfirmedTakeProfit(bot, side.side, id, sentAt, target);
  }

  if (!result.placed()) {
    if (result.outcome == PlaceOutcome::kWrongOrderId) {
      LogError(bot, "Reloading orders because of WRONG ORDER ID...");
      RepeatUntilOk(bot, [&] { return LoadOpenOrders(bot, bot.strategy); });
    }
  } else {
    SetColor(bot, kGreen);
    Say(bot, std::string(" + Order ") + side.side + " create ID : " + result.id);
    SetColor(bot, kWhite);
    ids.push_back(result.id);
    Say(bot, " Loading balance ...");
    LoadBalance(bot);
  }
  return true;
}

}  // namespace vantrel
