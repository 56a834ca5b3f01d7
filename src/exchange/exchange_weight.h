// What the exchange charges a request today, for pacing against its limits.
// These are not the table weights the status display adds up (cycleWeight):
// the exchange has raised several calls since that table was drawn up.
#pragma once

#include <string>

namespace vantrel {

struct ExchangeCost {
  int weight = 0;  // request weight against the IP's per-minute limit
  int orders = 0;  // new orders against the account's order-count limits
  // Routine requests (reads, entries, trims, reloads) leave every window a
  // reserve that only the take-profit and the stop-loss may use.
  bool routine = false;
};

// By method, path ("/api/v3/depth") and the parameters sent ("limit=5&symbol=
// BTCUSDT", from the address or the signed query). A placement or cancel is
// weighed as if refused: only a successful one is free, which is not known
// beforehand. /sapi paths have budgets of their own and weigh nothing here.
ExchangeCost ExchangeCostOf(const std::string& method, const std::string& path,
                            const std::string& params);

}  // namespace vantrel
