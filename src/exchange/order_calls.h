// Order calls. Each returns a result word; callers compare it exactly.
#pragma once

#include <cstdint>
#include <string>

#include "state/bot.h"

namespace vantrel {

// The client order id: direction letter, start-time seconds, side letter, the
// wave text without its last three characters, "N", the number padded to 3.
std::string MakeClientOrderId(const Bot& bot, const std::string& direction, const std::string& side,
                              const std::string& wave, const std::string& number);

// Whether a client order id belongs to this bot's current wave and direction
// (directionLetter: 'L' or 'S').
bool MatchesWavePattern(const Bot& bot, char directionLetter, const std::string& clientOrderId);

// New order. Returns its clientOrderId, "No" (not confirmed, or refused
// before sending: a price or quantity that is not a number above zero),
// "WRONG_ORDER_ID" or "MIN_NOTIONAL". Records the placed order in the side's array.
std::string OrderCreate(Bot& bot, const std::string& type, const std::string& side,
                        const std::string& quantity, const std::string& price,
                        const std::string& stopPrice, const std::string& newClientOrderId);
// As OrderCreate with time in force IOC.
std::string OrderCreateIOC(Bot& bot, const std::string& type, const std::string& side,
                           const std::string& quantity, const std::string& price,
                           const std::string& stopPrice, const std::string& newClientOrderId);

// Cancel then place (STOP_ON_FAILURE). Returns the new clientOrderId, "No",
// "Failed", "Canceled", "MIN_NOTIONAL" or "WRONG_ORDER_ID". Overwrites the last
// element of the side's array.
std::string CancelReplace(Bot& bot, const std::string& type, const std::string& side,
                          const std::string& quantity, const std::string& price,
                          const std::string& stopPrice, const std::string& cancelClientOrderId,
                          const std::string& newClientOrderId);

// "True" (cancelled, or unknown to the exchange), "FILLED", "PARTIALLY_FILLED" or "False".
std::string OrderCancel(Bot& bot, const std::string& clientOrderId);

// "Yes" while NEW or PARTIALLY_FILLED, "No" when filled, fully executed or
// cancelled, "False" when the check failed or the order is unknown.
std::string CheckOrder(Bot& bot, const std::string& clientOrderId);

// "FILLED", "CANCELED", "PARTIALLY_FILLED", "NEW" or "False".
std::string CheckOrderStatus(Bot& bot, const std::string& clientOrderId);

// After an unconfirmed OrderCreate: the id of this wave's newest open order of
// that side when it is not already listed, "No" when none, "False" on failure.
std::string SearchOrder(Bot& bot, const std::string& side);

// After an OrderCreate of clientOrderId that did not confirm the order: looks
// the id up (GET /api/v3/order), so an order that filled at once is found as
// well as an open one. An open order counts; a closed one only when it was
// executed and created no earlier than filledSince (a request time stamp taken
// before that OrderCreate), since a closed order under the id may be an older
// one that used it. Returns the id, with the order recorded in the side's
// array as OrderCreate records it; "No" when no such order exists (also on
// "Order does not exist.", as an exchange may file a cancelled order under the
// cancel's own id); "False" when the lookup failed.
std::string SearchOrder(Bot& bot, const std::string& side, const std::string& clientOrderId,
                        int64_t filledSince);

// Rebuilds the entry-side id list from the exchange's open orders.
bool CheckOpenOrders(Bot& bot);

// Rebuilds both id lists, both order arrays and both order counters.
bool LoadOpenOrders(Bot& bot, const std::string& direction);

}  // namespace vantrel
