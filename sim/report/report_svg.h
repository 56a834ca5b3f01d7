// A run report: one self-contained SVG chart of an account's trading on one
// symbol (price path, orders, fills, wave boundaries, cumulative profit).
// People look at a chart before they read a log.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace sim::report {

struct ReportFill {
  int64_t time = 0;
  double price = 0, qty = 0;
  bool buy = false;
  double realisedPnl = 0;  // quote asset, commissions included
};

struct ReportOrder {
  int64_t placed = 0, ended = 0;  // ended: last update, or the report's end while open
  double price = 0;
  bool buy = false;
  bool open = false, filled = false;
};

struct RunReport {
  std::string symbol, base, quote;
  int64_t fromMs = 0, toMs = 0;
  std::vector<std::pair<int64_t, double>> prices;  // bid path, ascending time
  std::vector<ReportOrder> orders;
  std::vector<ReportFill> fills;  // ascending time
  double realised = 0, commissions = 0;
};

// Times of the fills that end a wave: the net position built since the last
// boundary returns to (nearly) nothing or changes sign. Works for either
// direction; the tolerance absorbs a fee taken in the base asset (LONG) and
// the base kept as profit (SHORT).
std::vector<int64_t> WaveCloseTimes(const std::vector<ReportFill>& fills);

// Everything the chart needs from the engine; false with a message when the
// symbol or the account is unknown.
bool CollectRunReport(Engine& engine, const std::string& apiKey, const std::string& symbol,
                      int64_t nowMs, RunReport* out, std::string* error);

std::string RenderRunReportSvg(const RunReport& report);

}  // namespace sim::report
