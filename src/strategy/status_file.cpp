/*
 * Turns the bot's state into a small record and puts it on disk for other programs to read. A
 * finished cycle enters through StatusAfterCycle, which counts it and asks CurrentRunState for the
 * state; WriteStatusFile then has StatusOf gather the figures and replaces the file. The calls
 * share bot.statusReport, which holds the cycle count and whether a failure was already told.
 */
#include "strategy/status_file.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "exchange/time_sync.h"
#include "output/output.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "strategy/loop_common.h"

namespace vantrel {

namespace {

// scheme://host[:port]/path -> host[:port]
std::string HostOf(const std::string& url) {
  const auto scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  return url.substr(start, url.find('/', start) - start);
}

}  // namespace

RunState CurrentRunState(const Bot& bot) {
  if (bot.PAUSE == 1) return RunState::kPaused;
  const double price = bot.strategy == "SHORT" ? bot.askPrice : bot.bidPrice;
  if (StopWanted(bot, price)) return RunState::kStopping;
  if (bot.accountWait.told) return RunState::kWaiting;
  if (bot.autoPauseOn == 1) return RunState::kAutoPaused;
  return RunState::kTrading;
}

BotStatus StatusOf(const Bot& bot, RunState state) {
  const bool isShort = bot.strategy == "SHORT";
  // The two id lists swap roles with the direction: a long's entries are val_1_orders, a short's
  // val_2_orders.
  const auto& entries = isShort ? bot.val_2_orders : bot.val_1_orders;
  const auto& takeProfitIds = isShort ? bot.val_1_orders : bot.val_2_orders;
  const auto& takeProfits = isShort ? bot.val1_orderDataArray : bot.val2_orderDataArray;

  BotStatus s;
  s.quote = bot.val_1;
  s.base = bot.val_2;
  s.direction = bot.strategy;
  s.pid = CurrentProcessId();
  s.host = HostOf(ApiBaseUrl(bot));
  s.state = state;
  // TimeFirstOrder outlives its wave; a wave is open while it has orders.
  if (!entries.empty() || !takeProfitIds.empty()) s.waveStartMs = bot.TimeFirstOrder;
  s.openEntryOrders = static_cast<int>(entries.size());
  // The records may outlive their order; the id lists hold what is open.
  for (const OrderData& order : takeProfits) {
    if (std::find(takeProfitIds.begin(), takeProfitIds.end(), order.clientOrderId) ==
        takeProfitIds.end())
      continue;
    // Counts what is still unfilled: an order for 0.5 with 0.2 executed adds 0.3.
    s.position += order.origQty - order.executedQty;
    if (s.takeProfitPrice == 0) s.takeProfitPrice = order.price;
  }
  s.lastProfit = bot.last_profit;
  s.totalProfit = bot.total_profit;
  s.profitAsset = isShort ? bot.val_2 : bot.val_1;
  s.writtenMs = bot.clock().UtcMillis();
  s.cycles = bot.statusReport.cycles;
  s.ownWeight = bot.budgetShare.ownWeight;
  s.machineWeight = bot.budgetShare.machineWeight;
  s.weightLimit = bot.budgetShare.weightLimit;
  if (state == RunState::kWaiting) {
    s.waitingAmount = bot.accountWait.amount;
    s.waitingAsset = isShort ? bot.val_1 : bot.val_2;
  }
  return s;
}

void WriteStatusFile(Bot& bot, RunState state) {
  if (!bot.statusReport.enabled) return;
  // StatusOf runs inside the try as well, because working out the host can throw.
  try {
    const std::string path = StatusFilePath(bot.val_1, bot.val_2, bot.strategy);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ReplaceFileWith(path, StatusText(StatusOf(bot, state)), 0644, nullptr);
    // A success re-arms the report, so a later failure is told again.
    bot.statusReport.failureReported = false;
  } catch (const std::exception& e) {
    if (bot.statusReport.failureReported) return;
    bot.statusReport.failureReported = true;
    ReportException(bot, e.what(), " status file", true);
  }
}

void StatusAfterCycle(Bot& bot) {
  ++bot.statusReport.cycles;
  WriteStatusFile(bot, CurrentRunState(bot));
}

}  // namespace vantrel
