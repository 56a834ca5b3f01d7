// Shared by the LONG and SHORT order operations: following an order with
// CheckOrder, the quantity text of a take-profit, and the holdings tests.
#pragma once

#include <string>

#include "state/bot.h"

namespace vantrel {

// CheckOrder's answer, and whether a "False" came from the exchange saying
// "Order does not exist." (rather than from a failed request).
struct OrderCheck {
  std::string result;
  bool unknown = false;
};
OrderCheck CheckOrderWatched(Bot& bot, const std::string& clientOrderId);

// An order the exchange does not know never stops answering "False", so a
// loop waiting for "No" would never end: 10 such answers in a row count as
// gone. Any other answer starts the count afresh.
class GoneCounter {
 public:
  static constexpr int kLimit = 10;
  // Returns true when this answer makes the order count as gone.
  bool Count(const OrderCheck& check);

 private:
  int unknownInARow_ = 0;
};

// The quantity's decimal text cut (not rounded) after stepSize_precision
// decimals; never in exponent form.
std::string QuantityText(const Bot& bot, double quantity);

// LONG: val_2_balans x bidPrice cut to minNotional_precision decimals.
double HeldValueLong(const Bot& bot);
bool HoldingLong(const Bot& bot);

}  // namespace vantrel
