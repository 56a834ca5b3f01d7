/*
 * Carries the steps around placing an entry order: a free client id before it, the line for the
 * next level after it, a look-up when the answer was lost, and a report when the balance is too
 * low. NextEntryId leaves count on the number it used; the step that lists the order moves it on,
 * as FindUnconfirmedEntry does.
 */
#include "grid/entry_common.h"

#include <algorithm>

#include "exchange/order_calls.h"
#include "grid/console_text.h"
#include "grid/order_follow.h"
#include "output/output.h"
#include "output/telegram.h"
#include "state/numbers.h"

namespace vantrel {

std::string NextEntryId(const Bot& bot, const std::string& direction, const std::string& side,
                        const std::vector<std::string>& ids, int& count) {
  auto make = [&] {
    return MakeClientOrderId(bot, direction, side, std::to_string(bot.TimeFirstOrder),
                             std::to_string(count));
  };
  std::string id = make();
  // make reads count by reference, so each round builds the id of the new number: with 3 and 4
  // still listed and count at 3, it stops at 5.
  while (std::find(ids.begin(), ids.end(), id) != ids.end()) {
    ++count;
    id = make();
  }
  return id;
}

void NextLine(Bot& bot) {
  Say(bot, " Next : amount " + PlainText(bot.amount) + " total in order " +
               PlainText(bot.totalinorder) + " stop limit " + PlainText(bot.stoplimit));
}

void ReportLowBalance(Bot& bot, double freeBalance, const std::string& asset, double nextOrder) {
  const std::string balance = " Balance: " + PlainText(freeBalance) + " " + asset +
                              " | Next order: " + PlainText(nextOrder) + " " + asset;
  SetColor(bot, kLightRed);
  Say(bot, " You have low free balance of " + asset);
  Say(bot, balance);
  SetColor(bot, kWhite);
  if (bot.CheckBoxSendErrors == 1 && !bot.low_balance_notified) {
    SendTelegram(bot,
                 "Bot %23" + bot.val_1 + "-" + bot.val_2 + " " + bot.strategy + "%0A%0A" +
                     " You have low free balance of " + asset + "%0A%0A" + balance,
                 bot.CheckBoxLowDepositSilent);
  }
  // Set even when no message was sent; the screen lines above still appear on each call.
  bot.low_balance_notified = true;
}

bool FindUnconfirmedEntry(Bot& bot, const std::string& side, std::vector<std::string>& ids,
                          int& count, const std::string& id, int64_t sentAt) {
  const SearchResult search = SearchUntilAnswered(bot, side, id, sentAt);
  if (!search.found()) return false;
  SetColor(bot, kGreen);
  // bot.price is still the price of the order looked up: CreateBuyOrder leaves its loop before
  // StepDown and moves the price only after this returns true.
  Say(bot, " ! Found " + side + " order ID : " + search.id +
               " price: " + FixedText(bot.price, bot.tickSize_precision));
  SetColor(bot, kWhite);
  ids.push_back(search.id);
  // Its number is taken: once it has filled and left the list, the next
  // level must not be placed under the same id.
  ++count;
  return true;
}

}  // namespace vantrel
