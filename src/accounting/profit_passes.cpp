// The profit of a finished wave and the state of a resumed one.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "accounting/replies.h"
#include "accounting/reply_fields.h"
#include "exchange/json_members.h"
#include "exchange/order_calls.h"
#include "exchange/request.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

struct ProfitTrade {
  bool isBuyer = false;
  double qty = 0;
  double quoteQty = 0;
  double commission = 0;
  std::string commissionAsset;
};

std::vector<ProfitTrade> WaveTrades(const Bot& bot, const nlohmann::json& trades) {
  if (!trades.is_array()) throw std::runtime_error("trade list reply is not a list");
  std::vector<ProfitTrade> out;
  for (const auto& t : trades) {
    if (IntegerMember(t, "time") < bot.TimeFirstOrder) continue;
    ProfitTrade p;
    p.isBuyer = BoolMember(t, "isBuyer");
    p.qty = MemberNumber(t, "qty");
    p.quoteQty = MemberNumber(t, "quoteQty");
    p.commission = MemberNumber(t, "commission");
    p.commissionAsset = MemberText(t, "commissionAsset");
    out.push_back(std::move(p));
  }
  return out;
}

// A wave closed without its closing trade earned nothing; left as it was,
// the previous wave's profit would be booked a second time.
void NoProfit(Bot& bot) {
  bot.last_profit = 0;
  Console& console = bot.console();
  console.Write(" ! No profit founded !");
  console.Write("\n");
}

}  // namespace

void ApplyProfit(Bot& bot, const nlohmann::json& trades) {
  double buySum = 0;
  double sellSum = 0;
  for (const ProfitTrade& t : WaveTrades(bot, trades)) {
    if (t.isBuyer) {
      buySum += t.quoteQty;
    } else {
      sellSum += t.quoteQty;
      if (t.commissionAsset == bot.val_1) sellSum -= t.commission;
    }
  }
  if (sellSum != 0 && buySum != 0) {
    bot.last_profit = RoundDecimals(sellSum - buySum, 8);
  } else {
    NoProfit(bot);
  }
}

void ApplyProfitShort(Bot& bot, const nlohmann::json& trades) {
  double buyQty = 0;
  double sellQty = 0;
  for (const ProfitTrade& t : WaveTrades(bot, trades)) {
    if (t.isBuyer) {
      buyQty += RoundDecimals(t.qty, 8);
      if (t.commissionAsset == bot.val_2) buyQty -= t.commission;
    } else {
      sellQty += RoundDecimals(t.qty, 8);
    }
  }
  if (sellQty != 0 && buyQty != 0) {
    bot.last_profit = RoundDecimals(buyQty - sellQty, 8);
  } else {
    NoProfit(bot);
  }
}

void ApplyTotalInOrder(Bot& bot, const nlohmann::json& orders) {
  if (!orders.is_array()) throw std::runtime_error("order history reply is not a list");
  const bool isLong = bot.strategy == "LONG";
  const char letter = bot.strategy.empty() ? '\0' : bot.strategy[0];
  // Worked out on copies and stored at the end, so a reply that cannot be
  // read, or a next order without a price, leaves the wave state as it was.
  double total = 0;
  int count = 0;
  double price = bot.price;
  double amount = bot.amount;
  // The deepest level of the wave (LONG: lowest, SHORT: highest).
  std::optional<std::pair<double, double>> deepest;
  auto deeper = [isLong](double a, double b) { return isLong ? a < b : a > b; };
  for (const auto& o : orders) {
    if (!MatchesWavePattern(bot, letter, MemberText(o, "clientOrderId"))) continue;
    if (MemberText(o, "status") == "CANCELED") continue;
    const std::string side = MemberText(o, "side");
    if (side != (isLong ? "BUY" : "SELL")) continue;
    price = MemberNumber(o, "price");
    amount = MemberNumber(o, "origQty");
    total += isLong ? price * amount : amount;
    ++count;
    if (!deepest || deeper(price, deepest->first)) deepest = {price, amount};
  }

  const auto& entries = isLong ? bot.val1_orderDataArray : bot.val2_orderDataArray;
  const double tempPlus = (isLong ? count : count - 1) * bot.PLUS_STEP;
  if (!entries.empty()) {
    price = entries.back().price;
    amount = entries.back().origQty;
  }
  // A deeper level that filled while the bot was down is no longer among the
  // open orders; continuing from the last open one would place it again.
  if (deepest && deeper(deepest->first, price)) std::tie(price, amount) = *deepest;
  const double step = (bot.ORDERS_STEP + tempPlus) * price / 100;
  const double move = step > bot.tickSize ? step : bot.tickSize;
  if (isLong) {
    price = std::max(RoundDecimals(price - move, bot.tickSize_precision), bot.minPrice);
  } else {
    price = std::min(RoundDecimals(price + move, bot.tickSize_precision), bot.maxPrice);
  }
  if (!(price > 0)) {
    throw std::runtime_error("next order price " + PlainText(price) + " is not above 0");
  }
  amount = RoundDecimals((amount * price * bot.MARTINGALE / 100 + amount * price) / price,
                         bot.stepSize_precision);

  bool exhausted = false;
  const bool overLimit =
      isLong ? price * amount + total >= bot.stoplimit : total + amount >= bot.stoplimit;
  if (overLimit) {
    // What still fits, one step below the limit.
    const double a =
        (isLong ? RoundDecimals((bot.stoplimit - total) / price, bot.stepSize_precision)
                : RoundDecimals(bot.stoplimit - total, bot.stepSize_precision)) -
        bot.stepSize;
    if (a * price > bot.minNotional) {
      amount = a;
    } else {
      exhausted = true;
    }
  }

  bot.totalinorder = total;
  (isLong ? bot.val_1_orders_count : bot.val_2_orders_count) = count;
  bot.tempPlus = tempPlus;
  bot.price = price;
  bot.amount = amount;
  if (exhausted) bot.deposit_exhausted = true;
}

}  // namespace vantrel
