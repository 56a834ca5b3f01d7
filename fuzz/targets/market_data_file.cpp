// vantrel-backtest's market data files: the input as a candle CSV (either
// format) and as a zip holding one, read from memory as LoadCandles reads a
// file's bytes. What is read must be what the engine can replay.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backtest/market_data_files.h"
#include "harness.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void ParseAndCheck(std::string_view text, std::optional<int64_t> from, std::optional<int64_t> to) {
  std::vector<sim::PathCandle> candles;
  backtest::FileCandles info;
  std::string error;
  if (!backtest::ParseCandleText(text, "input.csv", from, to, &candles, &info, &error)) {
    Check(error.rfind("input.csv", 0) == 0);
    return;
  }
  Check(info.rows > 0 && info.firstLine > 0 && info.lastLine >= info.firstLine);
  Check(static_cast<int64_t>(candles.size()) <= info.rows);
  for (size_t i = 0; i < candles.size(); ++i) {
    const sim::PathCandle& c = candles[i];
    Check(!c.low.IsNegative() && !c.low.IsZero() && c.low <= c.high);
    Check(c.low <= c.open && c.open <= c.high && c.low <= c.close && c.close <= c.high);
    Check(!c.volume.IsNegative());
    Check(c.openTime >= info.firstOpenMs && c.openTime <= info.lastOpenMs);
    Check(!from || c.openTime >= *from);
    Check(!to || c.openTime < *to);
    if (i > 0) Check(c.openTime > candles[i - 1].openTime);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = vantrel::fuzz::AsText(data, size);
  ParseAndCheck(input, std::nullopt, std::nullopt);
  // A window from the input's first bytes, as the command line's --from/--to.
  if (size >= 2) ParseAndCheck(input, int64_t{data[0]} << 33, (int64_t{data[1]} + 256) << 33);
  std::string text, member, error;
  if (backtest::ExtractZipCsv(input, "input.zip", &text, &member, &error)) {
    Check(!member.empty());
    ParseAndCheck(text, std::nullopt, std::nullopt);
  } else {
    Check(error.rfind("input.zip: ", 0) == 0);
  }
  if (auto ms = backtest::ParseDateMs(input.substr(0, 32))) {
    Check(*ms >= 0);
    if (*ms < 253402300800000)
      Check(backtest::ParseDateMs(backtest::FormatTimeMs(*ms)) == ms || *ms % 1000 != 0);
  }
  return 0;
}
