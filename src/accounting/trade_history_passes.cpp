// The two passes over the wave's trades and the prices derived from them.
#include <stdexcept>
#include <string>
#include <vector>

#include "accounting/replies.h"
#include "accounting/reply_fields.h"
#include "accounting/trade_history.h"
#include "exchange/json_members.h"
#include "exchange/request.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

// What sets the three trade-history operations apart.
struct Variant {
  bool isLong;     // LONG reads buys into the BUY array, SHORT sells into SELL
  bool addProfit;  // the take-profit price rather than the bare average
};

Variant VariantOf(TradeHistoryKind kind) {
  switch (kind) {
    case TradeHistoryKind::kLongProfit:
      return {true, true};
    case TradeHistoryKind::kLongAverage:
      return {true, false};
    case TradeHistoryKind::kShort:
      return {false, true};
  }
  // Reached just for a value outside the enum, which is then handled like kLongProfit.
  return {true, true};
}

struct Fill {
  std::string orderId;
  std::string id;
  std::string commissionAsset;
  double price = 0;
  double qty = 0;
  double quoteQty = 0;
  double commission = 0;
  bool isBuyer = false;
  bool isMaker = false;
};

// Sums built up over both passes of one call. The returned price comes from tempVal1 (base
// quantity), tempVal2 (quote amount) and rate; the four Summ totals go to the log alone.
struct WorkingValues {
  double tempVal1 = 0;
  double tempVal2 = 0;
  double execQtyTradesSumm = 0;
  double execQtyOrderSumm = 0;
  double quoteQtyTradesSumm = 0;
  double quoteQtyOrdersSumm = 0;
  double rate = 0;  // percent; the last trade processed decides it
};

const char* BoolText(bool b) {
  return b ? "-1" : "0";
}

// The whole reply is read before anything is stored, so a malformed reply
// leaves the arrays as they were.
std::vector<Fill> SelectFills(const Bot& bot, const nlohmann::json& trades, bool isLong) {
  if (!trades.is_array()) throw std::runtime_error("trade history reply is not a list");
  std::vector<Fill> fills;
  for (const auto& t : trades) {
    // These two members are read before the selection, so a bad value in them rejects the reply
    // even when the trade lies outside the wave. The remaining members are read for selected
    // trades alone.
    const bool isBuyer = BoolMember(t, "isBuyer");
    const int64_t time = IntegerMember(t, "time");
    const bool selected =
        isLong ? (isBuyer && time >= bot.TimeFirstOrder) : (!isBuyer && time > bot.TimeFirstOrder);
    if (!selected) continue;
    Fill f;
    f.isBuyer = isBuyer;
    f.qty = MemberNumber(t, "qty");
    f.quoteQty = MemberNumber(t, "quoteQty");
    f.commission = MemberNumber(t, "commission");
    f.commissionAsset = MemberText(t, "commissionAsset");
    f.orderId = MemberText(t, "orderId");
    f.id = MemberText(t, "id");
    f.price = MemberNumber(t, "price");
    f.isMaker = BoolMember(t, "isMaker");
    fills.push_back(std::move(f));
  }
  return fills;
}

// Adds the fills to the sums in w and files them in the side's array by order id and trade id.
// Since w starts at zero in each call and known trades are overwritten in place, reading the same
// reply twice neither doubles the sums nor duplicates a trade.
void FirstPass(Bot& bot, const std::vector<Fill>& fills, bool isLong, WorkingValues& w) {
  const std::string side = isLong ? "BUY" : "SELL";
  const std::string& ownAsset = isLong ? bot.val_2 : bot.val_1;
  auto& orders = isLong ? bot.val1_orderDataArray : bot.val2_orderDataArray;
  for (const Fill& f : fills) {
    w.tempVal1 += f.qty;
    w.tempVal2 += f.quoteQty;

    // LONG pays out of the base quantity, SHORT out of the quote amount.
    double& adjusted = isLong ? w.tempVal1 : w.tempVal2;
    const double value = isLong ? f.qty : f.quoteQty;
    // A commission in the received asset is subtracted as it stands; one in BNB is in another
    // unit, so a percentage of the fill is taken instead. With makerCommission 0.1, a buy of 2
    // with 0.002 commission in val_2 adds 1.998 to tempVal1. Paid in BNB, the rate is 0.075 and 2
    // * 0.075 / 100 = 0.0015 comes off, adding 1.9985. When the received asset is itself BNB, the
    // percentage way is used. A commission in a third asset, or a zero one in BNB, takes nothing
    // off.
    if (f.commissionAsset == ownAsset && f.commissionAsset != "BNB") {
      w.rate = bot.makerCommission;
      adjusted -= f.commission;
    } else if (f.commissionAsset == "BNB" && f.commission != 0) {
      w.rate = 0.75 * bot.makerCommission;
      adjusted -= value * w.rate / 100;
    } else {
      w.rate = bot.makerCommission;
    }

    int i = FindOrderIndex(bot, f.orderId, side);
    // A fill whose order is not in the array gets a new entry holding its orderId; type and
    // executedQty are not filled in here.
    if (i < 0) {
      orders.emplace_back();
      orders.back().orderId = f.orderId;
      i = static_cast<int>(orders.size()) - 1;
      LogInfo(bot, std::string(isLong ? "Buy" : "Sell") + " orders array increased to " +
                       std::to_string(orders.size()));
      LogInfo(bot, "orderId " + f.orderId);
    }
    // This reference must be taken after the append above, which can move the array and would
    // leave an earlier one dangling.
    OrderData& order = orders[static_cast<size_t>(i)];
    int t = FindTradeIndex(bot, i, f.id, side);
    if (t < 0) {
      order.trades.emplace_back();
      order.trades.back().id = f.id;
      t = static_cast<int>(order.trades.size()) - 1;
      LogInfo(bot, "Trades array increased to " + std::to_string(order.trades.size()));
      if (isLong) {
        bot.newTradesFound = true;
      } else {
        LogInfo(bot, "trade id " + f.id);
      }
    }
    // A trade already known is overwritten as well, so the stored values follow the latest reply.
    TradeRec& trade = order.trades[static_cast<size_t>(t)];
    trade.commissionAsset = f.commissionAsset;
    trade.price = f.price;
    trade.qty = f.qty;
    trade.quoteQty = f.quoteQty;
    trade.commission = f.commission;
    trade.isBuyer = f.isBuyer;
    trade.isMaker = f.isMaker;
    if (!isLong && InfoLogged(bot)) {
      LogInfo(bot, "trade commissionAsset " + trade.commissionAsset);
      LogInfo(bot, "trade price " + PlainText(trade.price));
      LogInfo(bot, "trade qty " + PlainText(trade.qty));
      LogInfo(bot, "trade quoteQty " + PlainText(trade.quoteQty));
      LogInfo(bot, "trade commission " + PlainText(trade.commission));
      LogInfo(bot, std::string("isBuyer ") + BoolText(trade.isBuyer));
      LogInfo(bot, std::string("isMaker ") + BoolText(trade.isMaker));
    }
  }
}

// One trade's share of its order's sums; sets the rate.
void OrderCommission(const Bot& bot, OrderData& order, const TradeRec& t, bool isLong,
                     double& rate) {
  // The trade's own isMaker flag picks the rate here, whereas FirstPass works with makerCommission
  // throughout.
  const double makerOrTaker = t.isMaker ? bot.makerCommission : bot.takerCommission;
  const std::string& ownAsset = isLong ? bot.val_2 : bot.val_1;
  const bool own = t.commissionAsset == ownAsset && t.commissionAsset != "BNB";
  if (isLong) {
    // Just LIMIT orders have the fee taken off here. For MARKET orders SecondPass applies
    // netFactor to the order's sum, and subtracting here as well would charge the fee twice.
    const bool limit = order.type == "LIMIT";
    if (own) {
      rate = makerOrTaker;
      if (limit) order.myTrades_executedQty -= t.commission;
    } else {
      rate = 0.75 * makerOrTaker;
      if (limit) order.myTrades_executedQty -= t.qty * rate / 100;
    }
    return;
  }
  if (own) {
    rate = makerOrTaker;
    order.myTrades_quoteQty -= t.commission;
  } else if (t.commissionAsset == "BNB" && t.commission != 0) {
    rate = 0.75 * makerOrTaker;
    order.myTrades_quoteQty -= t.quoteQty * rate / 100;
  } else {
    rate = makerOrTaker;
  }
}

// Goes over the side's whole array, including orders this reply did not mention, and compares what
// their trades add up to with the executedQty of the order history. It must run after FirstPass,
// which files the trades it sums. The per-order sums restart at zero, so repeated calls do not
// pile up.
void SecondPass(Bot& bot, bool isLong, WorkingValues& w) {
  auto& orders = isLong ? bot.val1_orderDataArray : bot.val2_orderDataArray;
  for (OrderData& order : orders) {
    order.myTrades_executedQty = 0;
    order.myTrades_quoteQty = 0;
    for (const TradeRec& t : order.trades) {
      // An order stored without a price takes that of its first trade; later trades leave it
      // alone. A refresh from the order history replaces it again through SetValues.
      if (order.price == 0) order.price = t.price;
      order.myTrades_executedQty += t.qty;
      if (!isLong) order.myTrades_quoteQty += t.quoteQty;
      // Overwrites the rate FirstPass left, so the rate used for the final price is that of the
      // last stored trade visited here, not of the last fill in the reply.
      OrderCommission(bot, order, t, isLong, w.rate);
      if (isLong) {
        if (InfoLogged(bot)) LogInfo(bot, "commission " + PlainText(w.rate));
        order.myTrades_quoteQty += t.quoteQty;
        if (InfoLogged(bot)) {
          LogInfo(bot, " myTrades_quoteQty " + PlainText(order.myTrades_quoteQty) + " quoteQty " +
                           PlainText(t.quoteQty));
        }
      }
    }

    const bool limit = order.type == "LIMIT";
    const bool market = order.type == "MARKET";
    // A rate of 0.1 gives 0.999. An order without trades uses the rate left by the order before
    // it, or by FirstPass if it is the first.
    const double netFactor = 1 - w.rate / 100;
    if (isLong) {
      if (limit || market) w.execQtyOrderSumm += order.executedQty * netFactor;
      w.quoteQtyOrdersSumm += order.executedQty * order.price;
    } else {
      w.execQtyOrderSumm += order.executedQty;
      if (limit || market) w.quoteQtyOrdersSumm += order.executedQty * netFactor * order.price;
    }

    // Decides whether the trades account for the whole order, allowing for the fee already taken
    // off. With rate 0.1, trades of 9.99 against an executedQty of 10 are 0.1 percent apart,
    // within 0.101, so the order is complete. Trades of 5 are 50 percent apart and it is not. If
    // either amount is 0 the gap is 100, so an unfilled order goes the incomplete way at ordinary
    // rates.
    const double d = PerscentDif(RoundDecimals(order.myTrades_executedQty, 8),
                                 RoundDecimals(order.executedQty, 8));
    const bool complete = !(d > 1.01 * w.rate);  // a NaN gap counts as complete
    if (complete) {
      if (isLong) {
        if (limit) w.execQtyTradesSumm += order.myTrades_executedQty;
        if (market) w.execQtyTradesSumm += order.myTrades_executedQty * netFactor;
        w.quoteQtyTradesSumm += order.myTrades_quoteQty;
        if (InfoLogged(bot)) {
          LogInfo(bot, " quoteQtyTradesSumm " + PlainText(w.quoteQtyTradesSumm) +
                           " myTrades_quoteQty " + PlainText(order.myTrades_quoteQty));
        }
      } else {
        w.quoteQtyTradesSumm += order.myTrades_quoteQty;
        w.execQtyTradesSumm += order.myTrades_executedQty;
      }
    } else if (isLong) {
      if (InfoLogged(bot)) {
        LogInfo(bot, " myTrades_executedQty " + PlainText(order.myTrades_executedQty) +
                         " executedQty " + PlainText(order.executedQty));
      }
      // Trades are missing, so the order's own executedQty and price stand in for their sums.
      w.execQtyTradesSumm += order.executedQty * netFactor;
      if (limit) w.quoteQtyTradesSumm += order.executedQty * netFactor * order.price;
      if (market) w.quoteQtyTradesSumm += order.executedQty * order.price;
    } else {
      w.execQtyTradesSumm += order.executedQty;
      w.quoteQtyTradesSumm += order.executedQty * order.price;
    }
    if (!isLong) LogInfo(bot, "!!!!!!!!!!!!!!!!!!!");
  }
}

}  // namespace

double PerscentDif(double a, double b) {
  // The zero test comes before the equality test, so two zeros count as 100 apart, and it keeps
  // the division below from dividing by 0. For 8 and 10 the result is 100 - 80 = 20.
  if (a == 0 || b == 0) return 100;
  if (a == b) return 0;
  const double smaller = a < b ? a : b;
  const double larger = a < b ? b : a;
  return 100 - smaller * 100 / larger;
}

// SelectFills comes first because it can throw on a bad reply while nothing is stored yet; the two
// passes then change the bot, and the prices are worked out last from their sums.
double ApplyTradeHistory(Bot& bot, const nlohmann::json& trades, TradeHistoryKind kind) {
  const Variant v = VariantOf(kind);
  const std::vector<Fill> fills = SelectFills(bot, trades, v.isLong);
  WorkingValues w;
  FirstPass(bot, fills, v.isLong, w);
  SecondPass(bot, v.isLong, w);

  if (InfoLogged(bot)) {
    LogInfo(bot, " execQtyTradesSumm = " + PlainText(w.execQtyTradesSumm) +
                     "          execQtyOrderSumm = " + PlainText(w.execQtyOrderSumm) +
                     "          tempVal1 = " + PlainText(w.tempVal1));
    LogInfo(bot, " quoteQtyTradesSumm = " + PlainText(w.quoteQtyTradesSumm) +
                     "          quoteQtyOrdersSumm = " + PlainText(w.quoteQtyOrdersSumm) +
                     "          tempVal2 = " + PlainText(w.tempVal2));
  }

  // Also keeps the divisions below away from a zero quantity. Orders stored by the passes stay,
  // while stoplossPrice is left untouched.
  if (w.tempVal1 <= 0 || w.tempVal2 <= 0) return -2;

  if (v.isLong) {
    // The quote spent, grossed up by the fee the take-profit sale will pay.
    const double t = w.tempVal2 + w.tempVal2 * w.rate / 100;
    // With 2 bought for 200 and rate 0.1, t is 200.2 and the plain average 100.1. STOPLOSS 5 gives
    // 190.19 / 2 = 95.095, and PROFIT 1 gives 202.202 / 2 = 101.101.
    bot.stoplossPrice = RoundDecimals((t - t * bot.STOPLOSS / 100) / w.tempVal1, 8);
    if (!v.addProfit) return RoundDecimals(t / w.tempVal1, 8);
    return RoundDecimals((t * bot.PROFIT / 100 + t) / w.tempVal1, 8);
  }
  // For SHORT the percentages enlarge or shrink the quantity to buy back, and the quote received
  // is divided by it. With 2 sold for 200 and rate 0.1, q is 2.002. PROFIT 1 gives 200 / 2.02202,
  // about 98.91, below the sale price; STOPLOSS 5 gives 200 / 1.9019, about 105.16, above it.
  const double q = w.tempVal1 + w.tempVal1 * w.rate / 100;
  bot.stoplossPrice = RoundDecimals(w.tempVal2 / (q - q * bot.STOPLOSS / 100), 8);
  return RoundDecimals(w.tempVal2 / (q * bot.PROFIT / 100 + q), 8);
}

}  // namespace vantrel
