// Market history for a backtest: candle files as the exchange's public data
// dumps publish them (kline CSV, or a .zip holding one), or exchange-sim's own
// price path CSV, read into the engine's candles in time order.
//
// Formats, told apart per file by the column count of its first data row:
//  - kline dump, 12 columns without a header: open time, open, high, low,
//    close, volume, close time, quote volume, trades, taker buy base volume,
//    taker buy quote volume, ignore. Any interval.
//  - exchange-sim's path: openTime,open,high,low,close[,volume] (5 or 6).
// A first line whose first field does not start with a digit is a header and
// skipped.
//
// Open times: the dumps give milliseconds before 2025 and microseconds from
// 2025 on, so the unit is decided per row: a value >= 1e14 is microseconds.
// 1e14 ms is the year 5138, so no millisecond time a market can have reaches
// it; 1e14 us is 1973-03-03, so every microsecond time of a market (the first
// exchange opened decades later) is above it. Microsecond open times must be
// whole milliseconds (the engine counts in ms). Close times follow the same
// rule and must be in the unit of their row's open time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.h"

namespace backtest {

// Open times at or above this are microseconds (see above).
inline constexpr int64_t kMicrosecondTimesFrom = 100'000'000'000'000;  // 1e14

// What LoadCandles read. Times are of the candles kept (after from/to).
struct DataSummary {
  int files = 0;             // data files read (a zip counts once)
  int64_t rows = 0;          // candles kept
  int64_t firstOpenMs = 0;   // open time of the first candle kept
  int64_t lastOpenMs = 0;    // open time of the last candle kept
  int64_t intervalMs = 0;    // candle length (0: not known, a single candle of the sim's format)
  int64_t gaps = 0;          // places where the next open time is later than open + interval
  int64_t longestGapMs = 0;  // longest time without a candle: next open - (open + interval)
  sim::Decimal firstOpen, lastClose;  // of the first and the last candle kept
};

// The files ScanCandles found good, in time order, and the span to keep.
struct CandleFiles {
  std::vector<std::string> files;
  std::optional<int64_t> fromMs, toMs;
};

// Checks the data as LoadCandles does and lists the files in time order,
// keeping no candle: one piece of one file is held at a time (a zip is
// mapped and inflated as it is read). The candles are then read by a
// CandleFileSource.
bool ScanCandles(const std::vector<std::string>& paths, std::optional<int64_t> fromMs,
                 std::optional<int64_t> toMs, CandleFiles* files, DataSummary* summary,
                 std::string* error);

// The candles of scanned files in [fromMs, toMs), file by file, read as
// they are asked for. A file that no longer reads as it did when scanned
// ends the candles early, with Error() saying why.
class CandleFileSource : public sim::CandleSource {
 public:
  explicit CandleFileSource(CandleFiles files);
  ~CandleFileSource() override;
  bool Next(sim::PathCandle* candle) override;
  void Rewind() override;
  const std::string& Error() const { return error_; }

 private:
  class Reader;
  CandleFiles files_;
  size_t file_ = 0;
  std::unique_ptr<Reader> reader_;
  std::string error_;
};

// Reads every path (a file, or a folder: its .csv and .zip files, not
// recursive) and appends the candles whose open time is in [fromMs, toMs)
// to *candles, oldest first, whatever the order of the paths and names: the
// files are put in the order of their first open time. Every row of every
// file is checked, also rows outside [fromMs, toMs). Returns false with
// *error naming the file (and the 1-based line) when the data cannot be used:
// a missing file, a folder without data files, an unreadable zip, a broken
// row, rows that do not ascend within a file, files that overlap, or no
// candle in [fromMs, toMs); *candles is then as it was. A zip holds one CSV
// (see ExtractZipCsv). The interval is the most common close time + 1 - open
// time of the kline rows, or else the most common step between open times.
// Memory: a piece of one file at a time plus the candles kept (a year of 1m
// candles is about 25 MB). A backtest streams instead (ScanCandles).
bool LoadCandles(const std::vector<std::string>& paths, std::optional<int64_t> fromMs,
                 std::optional<int64_t> toMs, std::vector<sim::PathCandle>* candles,
                 DataSummary* summary, std::string* error);

// What one file's text held, before the from/to filter.
struct FileCandles {
  int64_t rows = 0;  // candle rows
  int64_t firstOpenMs = 0, lastOpenMs = 0;
  int firstLine = 0, lastLine = 0;  // 1-based lines of the first and last rows
  // The most common close time + 1 - open time in ms, and how many rows had
  // it (kline format only; 0 otherwise).
  int64_t spanMs = 0, spanRows = 0;
};

// Parses one CSV file's text (either format); `name` is the file's name in
// errors ("NAME line N: ..."). Appends the rows with open time in
// [fromMs, toMs) to *candles. False, with *error, on a broken row, rows that
// do not ascend, or no row at all.
bool ParseCandleText(std::string_view text, const std::string& name, std::optional<int64_t> fromMs,
                     std::optional<int64_t> toMs, std::vector<sim::PathCandle>* candles,
                     FileCandles* info, std::string* error);

// The one .csv member of a zip archive held in memory (or its only member,
// whatever its name), inflated and its CRC checked; *memberName gets the
// member's name. False, with *error starting with `name`, on anything else: a
// bad signature, truncation, a method other than stored (0) or deflate (8),
// encryption, zip64, a CRC or size mismatch, no or several .csv members.
bool ExtractZipCsv(std::string_view zip, const std::string& name, std::string* text,
                   std::string* memberName, std::string* error);

// A date for the command line, UTC: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM",
// "YYYY-MM-DDTHH:MM:SS" (a space for the T and a trailing Z are accepted), or
// plain milliseconds since 1970. Years 1970..9999; nothing when invalid.
std::optional<int64_t> ParseDateMs(std::string_view text);

// "2024-12-31T23:59:00Z" (seconds and, when not whole, milliseconds shown).
std::string FormatTimeMs(int64_t ms);

}  // namespace backtest
