// Order calls. Each returns an outcome (order_outcome.h); the words in the
// comments below are the ones OutcomeWord prints for them.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/order_outcome.h"
#include "state/bot.h"

namespace vantrel {

// The client order id: direction letter, start-time seconds, side letter, the
// wave text without its last three characters, "N", the number padded to 3.
std::string MakeClientOrderId(const Bot& bot, const std::string& direction, const std::string& side,
                              const std::string& wave, const std::string& number);

// Whether a client order id belongs to this bot's current wave and direction
// (directionLetter: 'L' or 'S').
bool MatchesWavePattern(const Bot& bot, char directionLetter, const std::string& clientOrderId);

// New order. Returns kPlaced with its clientOrderId, "No" (not confirmed, or
// refused before sending: a price or quantity that is not a number above
// zero), "WRONG_ORDER_ID" or "MIN_NOTIONAL". Writes: the placed order appended
// to the side's array (val1_orderDataArray BUY, val2_orderDataArray SELL).
// A refusal for the time stamp (-1021) is sent once more at once, after the
// time check, with a fresh stamp (so is CancelReplace's).
PlaceResult OrderCreate(Bot& bot, const std::string& type, const std::string& side,
                        const std::string& quantity, const std::string& price,
                        const std::string& stopPrice, const std::string& newClientOrderId);
// As OrderCreate with time in force IOC.
PlaceResult OrderCreateIOC(Bot& bot, const std::string& type, const std::string& side,
                           const std::string& quantity, const std::string& price,
                           const std::string& stopPrice, const std::string& newClientOrderId);

// Cancel then place (STOP_ON_FAILURE). Returns kPlaced with the new
// clientOrderId, "No", "Failed", "Canceled", "MIN_NOTIONAL" or
// "WRONG_ORDER_ID". Writes: the last element of the side's array.
PlaceResult CancelReplace(Bot& bot, const std::string& type, const std::string& side,
                          const std::string& quantity, const std::string& price,
                          const std::string& stopPrice, const std::string& cancelClientOrderId,
                          const std::string& newClientOrderId);

// "True" (cancelled, or unknown to the exchange), "FILLED", "PARTIALLY_FILLED" or "False".
CancelOutcome OrderCancel(Bot& bot, const std::string& clientOrderId);

// "Yes" while NEW or PARTIALLY_FILLED, "No" when filled, fully executed or
// cancelled, "False" when the check failed or the order is unknown.
CheckOutcome CheckOrder(Bot& bot, const std::string& clientOrderId);

// "FILLED", "CANCELED", "PARTIALLY_FILLED", "NEW" or "False".
OrderState CheckOrderStatus(Bot& bot, const std::string& clientOrderId);

// After an unconfirmed OrderCreate: the id of this wave's newest open order of
// that side when it is not already listed (kFound), "No" when none, "False"
// on failure.
SearchResult SearchOrder(Bot& bot, const std::string& side);

// After an OrderCreate of clientOrderId that did not confirm the order: looks
// the id up (GET /api/v3/order), so an order that filled at once is found as
// well as an open one. An open order counts; a closed one only when it was
// executed and created no earlier than filledSince (a request time stamp taken
// before that OrderCreate), since a closed order under the id may be an older
// one that used it. Returns kFound with the id, the order recorded in the
// side's array as OrderCreate records it; "No" when no such order exists (also on
// "Order does not exist.", as an exchange may file a cancelled order under the
// cancel's own id); "False" when the lookup failed.
SearchResult SearchOrder(Bot& bot, const std::string& side, const std::string& clientOrderId,
                         int64_t filledSince);

// Rebuilds the entry-side id list (val_1_orders LONG, val_2_orders SHORT)
// from the exchange's open orders; on a broken answer it is left as it was.
bool CheckOpenOrders(Bot& bot);

// Rebuilds both id lists, both order arrays, both order counters and
// lastBuyPrice / lastSellPrice; on a broken answer all are left as they were.
bool LoadOpenOrders(Bot& bot, const std::string& direction);

}  // namespace vantrel
