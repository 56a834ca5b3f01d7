// Shared by the LONG and SHORT entry grids (CreateBuyOrder, CreateSellOrder):
// the pieces where both directions follow one rule, the differences passed
// in as values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/bot.h"

namespace vantrel {

// The client id of the next entry order: the wave stamp and the side's order
// count, the count moved on past ids still listed (a level trimmed and
// placed again reuses its number). Writes: count.
std::string NextEntryId(const Bot& bot, const std::string& direction, const std::string& side,
                        const std::vector<std::string>& ids, int& count);

// The " Next : amount ..." line after a level is placed. Writes nothing.
void NextLine(Bot& bot);

// The free balance cannot pay the next order: said on screen, and sent once
// (CheckBoxSendErrors) until low_balance_notified is cleared. asset: what the
// entry orders spend (LONG the quote, SHORT the base asset); nextOrder: what
// the next order needs of it.
// Writes: low_balance_notified.
void ReportLowBalance(Bot& bot, double freeBalance, const std::string& asset, double nextOrder);

// After an entry order the exchange did not confirm: it may exist all the
// same, open or already filled. Looks its id up (SearchOrder, repeated until
// the look-up itself answers; sentAt a request time stamp taken before the
// OrderCreate). A found order is listed in ids and its number in count taken.
// True when found. Writes: ids, count.
bool FindUnconfirmedEntry(Bot& bot, const std::string& side, std::vector<std::string>& ids,
                          int& count, const std::string& id, int64_t sentAt);

}  // namespace vantrel
