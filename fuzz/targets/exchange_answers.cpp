// Every answer reader of the exchange client: the input's first byte picks
// the call, its second the HTTP status; the rest is the answer body, given to
// every request the call sends.
#include "accounting/order_history.h"
#include "accounting/profit.h"
#include "accounting/trade_history.h"
#include "config/key_file.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "harness.h"

using namespace vantrel;

namespace {

// The order ids below contain this value divided by 1000, 1700000000.
constexpr int64_t kWaveStart = 1700000000000;
const char* const kListedId = "L1700000000B1700000000N001";

// One exchange call and the strategy the bot is given before it runs. The lambdas capture nothing,
// which is what lets them convert to plain function pointers.
struct Call {
  const char* strategy;
  void (*run)(Bot&);
};

// The position in this table is part of the input format: a first byte of 30 gives 30 % 27 = 3,
// GetLimit. Inserting, removing or moving an entry changes which call a saved corpus input
// reaches.
const Call kCalls[] = {
    {"LONG", [](Bot& b) { GetBalance(b); }},
    {"LONG", [](Bot& b) { GetMarketSummary(b); }},
    {"LONG", [](Bot& b) { GetPriceChangeStatistics(b); }},
    {"LONG", [](Bot& b) { GetLimit(b); }},
    {"LONG", [](Bot& b) { GetRSI(b); }},
    {"LONG", [](Bot& b) { TradeFee(b); }},
    {"LONG", [](Bot& b) { OrderCreate(b, "LIMIT", "BUY", "0.001", "29000", "", "L1N002"); }},
    {"SHORT", [](Bot& b) { OrderCreateIOC(b, "LIMIT", "SELL", "0.001", "31000", "", "S1N002"); }},
    {"LONG",
     [](Bot& b) { CancelReplace(b, "LIMIT", "BUY", "0.001", "29000", "", kListedId, "L1N002"); }},
    {"LONG", [](Bot& b) { OrderCancel(b, kListedId); }},
    {"LONG", [](Bot& b) { CheckOrder(b, kListedId); }},
    {"LONG", [](Bot& b) { CheckOrderStatus(b, kListedId); }},
    {"LONG", [](Bot& b) { SearchOrder(b, "BUY"); }},
    {"SHORT", [](Bot& b) { SearchOrder(b, "SELL"); }},
    {"LONG", [](Bot& b) { CheckOpenOrders(b); }},
    {"SHORT", [](Bot& b) { CheckOpenOrders(b); }},
    {"LONG", [](Bot& b) { LoadOpenOrders(b, "LONG"); }},
    {"SHORT", [](Bot& b) { LoadOpenOrders(b, "SHORT"); }},
    {"LONG", [](Bot& b) { GetTradeHistory(b); }},
    {"LONG", [](Bot& b) { GetTradeHistoryAverage(b); }},
    {"SHORT", [](Bot& b) { GetTradeHistoryShort(b); }},
    {"LONG", [](Bot& b) { GetOrdersHistoryLong(b); }},
    {"SHORT", [](Bot& b) { GetOrdersHistoryShort(b); }},
    {"LONG", [](Bot& b) { CountOrderDuplicates(b); }},
    {"LONG", [](Bot& b) { GetProfit(b); }},
    {"SHORT", [](Bot& b) { GetProfitShort(b); }},
    {"LONG", [](Bot& b) { CountTotalInOrder(b); }},
};
constexpr size_t kCallCount = sizeof(kCalls) / sizeof(kCalls[0]);

// 200 most often: it is where the readers do their work.
constexpr int kStatuses[] = {200, 200, 200, 200, 400, 418, 429, 500, 503, 404, 401, 403};
constexpr size_t kStatusCount = sizeof(kStatuses) / sizeof(kStatuses[0]);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both selector bytes are required; an input of exactly two bytes is valid and gives an empty
  // body.
  if (size < 2) return 0;
  fuzz::PrivateDir dir;
  const Call& call = kCalls[data[0] % kCallCount];
  const int status = kStatuses[data[1] % kStatusCount];
  // A ban with the length stated in the header, as the exchange sends it.
  std::map<std::string, std::string> headers;
  // The remainder already chose the status, so the quotient decides on the header independently.
  // With 12 statuses, a byte of 5 gives 418 without the header, and 17 gives 17 % 12 = 5, again
  // 418, but 17 / 12 = 1 is odd and adds it.
  if ((data[1] / kStatusCount) % 2 == 1) headers["retry-after"] = "2";

  fuzz::FuzzRig rig;
  Bot& bot = rig.bot;
  bot.strategy = call.strategy;
  bot.SECRET = "fuzzSecret";
  bot.LIC = EncodeLic("fuzzApiKey");
  bot.HTTP_PAUSE = 100;
  bot.TimeFirstOrder = kWaveStart;
  bot.startTime = UnixMillisToDateTime(kWaveStart);
  // Both sides get a listed order and a matching data element whatever the strategy, so a call
  // that looks at its recorded orders does not start from empty lists.
  bot.val_1_orders = {kListedId};
  bot.val_2_orders = {"S1700000000S1700000000N001"};
  bot.val1_orderDataArray.resize(1);
  bot.val2_orderDataArray.resize(1);
  bot.val_1_orders_count = 2;
  bot.val_2_orders_count = 2;
  // Has to come before the call runs, since it installs the answer that the call's requests
  // receive. The body is copied into a string, so it does not depend on the fuzzer's buffer.
  rig.AnswerAll(status, std::string(fuzz::AsText(data + 2, size - 2)), headers);
  call.run(bot);
  return 0;
}
