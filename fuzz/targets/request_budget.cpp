// The shared request budget's outside input: the ledger file any program on
// the machine may have written (up to the first NUL), then an exchangeInfo
// answer's text whose rateLimits set the limits, also sent back as every
// usage header's value.
#include "exchange/request_budget.h"

#include <memory>

#include "harness.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);
  const size_t nul = input.find('\0');
  const std::string ledger(input.substr(0, nul));
  const std::string rest(nul == std::string_view::npos ? "" : input.substr(nul + 1));

  fuzz::FuzzRig rig;
  auto store = std::make_shared<MemoryBudgetStore>();
  store->content = ledger;
  RequestBudget budget(store, "BTCUSDT-LONG-fuzz");
  const nlohmann::json info = nlohmann::json::parse(rest, nullptr, false);
  if (!info.is_discarded()) budget.SetLimits(ReadRateLimits(info, budget.Limits()));
  const int64_t sent = ExchangeNowMs(rig.bot);
  budget.Acquire(rig.bot, {20, 1});
  budget.Observe(rig.bot,
                 {{"x-mbx-used-weight-1m", rest},
                  {"x-mbx-order-count-10s", rest},
                  {"x-mbx-order-count-1d", rest}},
                 sent);
  budget.Acquire(rig.bot, {5, 0});
  ParseLedger(store->content);  // what it wrote back reads as its own
  return 0;
}
