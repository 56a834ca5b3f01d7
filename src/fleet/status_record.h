// The small file each bot leaves in its working folder once per cycle, so
// one view can show every bot of a machine: STATUS/<QUOTE>_<BASE>_<DIR>.json.
// The bot writes it; vantrel-fleet reads it as outside input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

inline constexpr int kStatusFormatVersion = 1;
inline constexpr const char* kStatusFolder = "STATUS";

// What the bot says it is doing. "stopped" is written once, when it ends.
// "waiting": no wave can begin while the account holds what a wave would
// hold (waitingAmount of waitingAsset).
enum class RunState { kTrading, kPaused, kAutoPaused, kStopping, kStopped, kWaiting };

const char* RunStateWord(RunState state);
// Throws std::invalid_argument for a word that names no state.
RunState RunStateFromWord(std::string_view word);

struct BotStatus {
  int version = kStatusFormatVersion;
  std::string quote;      // val_1
  std::string base;       // val_2
  std::string direction;  // "LONG" or "SHORT"
  int64_t pid = 0;
  std::string host;  // the exchange host the bot talks to
  RunState state = RunState::kTrading;
  int64_t waveStartMs = 0;  // UTC; 0 while no wave is open
  int openEntryOrders = 0;
  double position = 0;  // base asset the wave holds (LONG) or owes back (SHORT)
  double takeProfitPrice = 0;
  double lastProfit = 0;
  double totalProfit = 0;
  std::string profitAsset;
  int64_t writtenMs = 0;  // UTC of the machine
  int64_t cycles = 0;
  int ownWeight = 0;
  int machineWeight = 0;
  int weightLimit = 0;
  // While waiting; absent from the file otherwise (and from older files).
  double waitingAmount = 0;
  std::string waitingAsset;
};

// "STATUS/USDT_BTC_LONG.json", relative to the working folder.
std::string StatusFilePath(const std::string& quote, const std::string& base,
                           const std::string& direction);

std::string StatusText(const BotStatus& status);

// Throws std::runtime_error naming the first problem: not JSON, a member
// missing or of the wrong type, a newer format, an unknown state.
BotStatus ParseStatus(std::string_view text);

}  // namespace vantrel
