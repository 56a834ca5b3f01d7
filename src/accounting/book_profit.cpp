// Kept apart from the profit requests: only the callers that book need the
// settings file.
#include "accounting/profit.h"
#include "config/saved_state.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

void BookProfit(Bot& bot) {
  const std::string& asset = bot.strategy == "SHORT" ? bot.val_2 : bot.val_1;
  Console& console = bot.console();
  console.SetTextColor(kLightGreen);
  console.Write(" LAST PROFIT : " + FixedText(bot.last_profit, 8) + " " + asset + "\n");
  bot.total_profit += bot.last_profit;
  console.Write(" TOTAL PROFIT : " + FixedText(bot.total_profit, 8) + " " + asset + "\n");
  if (bot.ON_SAVE == 1) SaveProfit(bot);
  console.SetTextColor(kWhite);
}

}  // namespace vantrel
