#include "strategy/resume.h"

#include "accounting/history_calls.h"
#include "accounting/order_history.h"
#include "accounting/profit.h"
#include "config/saved_state.h"
#include "exchange/json_members.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/request.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "grid/retry.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

constexpr CallSpec kWaveOrdersCall{"Looking for the wave's filled take-profit ...",
                                   20,
                                   10,
                                   "GET",
                                   true,
                                   true,
                                   "Wave Orders : HTTP Error Code : ",
                                   " Wave Orders"};

// The open orders and the amounts in orders, rebuilt from the exchange. A
// restart seconds after an order was placed can meet order lists that do not
// show it yet; rebuilt from them, the wave counts less in orders than it has
// and places that level again. The save counts every order placed before it,
// so the rebuild is repeated (with back-off, GoneCounter's limit of tries)
// while the exchange shows less than that.
void RebuildWave(Bot& bot) {
  const double saved = bot.totalinorder;
  // A booked wave's cancelled entries left the count after the last save.
  const bool booked = bot.TimeFirstOrder != 0 && bot.last_profit_wave == bot.TimeFirstOrder;
  Backoff backoff(bot.sleeper());
  for (int tries = 1;; ++tries) {
    RepeatUntilOk(bot, [&] { return LoadOpenOrders(bot, bot.strategy); });
    // Uncounted, the wave would go on from the saved grid position and place
    // levels that stand already a second time.
    const bool counted = CountTotalInOrder(bot);
    // A whole missing order is far more than rounding.
    if ((counted && (booked || bot.totalinorder >= saved * (1 - 1e-6))) ||
        tries >= GoneCounter::kLimit)
      return;
    if (counted)
      Say(bot, " ! Waiting for the exchange to show the saved wave: " +
                   PlainText(bot.totalinorder) + " of " + PlainText(saved) + " in orders");
    backoff.Failed();
  }
}

}  // namespace

std::string FilledOrderOfWave(Bot& bot, const std::string& side) {
  std::string found;
  CallHooks hooks;
  hooks.onSuccess = [&](const nlohmann::json& orders) {
    found.clear();
    const char letter = bot.strategy.empty() ? ' ' : bot.strategy[0];
    for (const nlohmann::json& order : orders) {
      if (MemberText(order, "side") != side) continue;
      if (MemberNumber(order, "time") <= static_cast<double>(bot.TimeFirstOrder)) continue;
      const std::string id = MemberText(order, "clientOrderId");
      if (!MatchesWavePattern(bot, letter, id)) continue;
      const double executed = MemberNumber(order, "executedQty");
      if (MemberText(order, "status") == "FILLED" ||
          (executed > 0 && executed == MemberNumber(order, "origQty")))
        found = id;  // the reply runs oldest first: the last one is the newest
    }
  };
  const RequestParts parts = HistoryRequest(bot, "/api/v3/allOrders", true);
  RepeatUntilOk(bot, [&] { return RunRequest(bot, kWaveOrdersCall, parts, hooks); });
  return found;
}

void ResumeWave(Bot& bot, const ResumeSide& side) {
  LoadInfo(bot);
  const int duplicates = CountOrderDuplicates(bot);
  if (duplicates > 0) side.cancelExtraEntries(bot, bot.OPEN_ORDERS - duplicates);
  RebuildWave(bot);
  if (bot.stop_on == 1) SaveStopState(bot);
  // The first cycle follows the take-profit before it reads the price; a
  // take-profit gone by then is judged by what the bot holds, which without
  // a price reads as nothing (and a wave still held would be booked closed).
  RepeatUntilOk(bot, [&] { return GetMarketSummary(bot); });
  LoadBalance(bot);

  // The take-profit's id is not saved: only the exchange can tell that it
  // filled while the bot was down. Left unnoticed, the bot would go on
  // trading in a finished wave and never book it.
  std::vector<std::string>& takeProfit = bot.*side.takeProfitIds;
  if (bot.TimeFirstOrder == 0 || !takeProfit.empty()) return;
  if (bot.last_profit_wave == bot.TimeFirstOrder) {
    LogInfo(bot, "The saved wave is booked already");
    return;
  }
  const std::string filled = FilledOrderOfWave(bot, side.takeProfitSide);
  if (filled.empty()) return;
  SetColor(bot, kLightRed);
  Say(bot, " ! Take-profit filled while the bot was stopped : " + filled);
  SetColor(bot, kWhite);
  takeProfit = {filled};
  side.followTakeProfit(bot);
}

}  // namespace vantrel
