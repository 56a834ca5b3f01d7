// A run report: one self-contained SVG chart of an account's trading on one
// symbol (price path, orders, fills, wave boundaries, cumulative profit and
// the drawdown of the account's value). People look at a chart before they
// read a log. exchange-sim serves it at /admin/report.svg; the backtest draws
// the same chart for a year of replayed history and takes its max drawdown
// from ComputeEquity, so the number and the picture always agree.
//
// Use:
//   RunReport report;
//   if (!CollectRunReport(engine, apiKey, symbol, nowMs, &report, &error)) ...
//   const EquityCurve equity = ComputeEquity(report);  // equity.maxDrawdown
//   const std::string svg = RenderRunReportSvg(report);
//
// The chart's size is bounded whatever the run's length: the price, profit
// and drawdown lines keep a few points per pixel column (the extremes
// survive), orders are merged per pixel row; every fill keeps its marker.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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
  // The commission as charged, and its value in the quote asset at the fill
  // (how the ledger books it; that value is what a BNB commission costs).
  double fee = 0, feeInQuote = 0;
  std::string feeAsset;
};

struct ReportOrder {
  int64_t placed = 0, ended = 0;  // ended: last update, or the report's end while open
  double price = 0;
  bool buy = false;
  bool open = false, filled = false;
};

// The account's value on this symbol in the quote asset, marked to the bid:
// quote + base × bid, less commissions paid in any other asset. One point per
// price point and per fill, in time order (a fill at the same time as a price
// point comes after it; before the first price a fill is marked at its own
// price).
struct EquityCurve {
  std::vector<std::pair<int64_t, double>> points;
  // Largest fall from a running peak, in the quote asset (0 when it never
  // fell), the same as a fraction of that peak, and when the peak and the
  // bottom of that fall were.
  double maxDrawdown = 0, maxDrawdownFraction = 0;
  int64_t peakMs = 0, troughMs = 0;
};

struct RunReport {
  std::string symbol, base, quote;
  int64_t fromMs = 0, toMs = 0;
  std::vector<std::pair<int64_t, double>> prices;  // bid path, ascending time
  std::vector<ReportOrder> orders;
  std::vector<ReportFill> fills;  // ascending time
  double realised = 0, commissions = 0;
  // Holdings (free + locked) of the base and quote asset before the first
  // fill: the equity curve starts from these.
  double startBase = 0, startQuote = 0;
  // A line under the chart (the backtest's order figures); shown in red
  // when `warning`.
  std::string note;
  bool warning = false;
  // The curve when the run kept it as it went (EquityRecorder, reduced):
  // the chart draws it rather than computing one from `prices`.
  std::optional<EquityCurve> equity;
};

EquityCurve ComputeEquity(const RunReport& report);

// ComputeEquity as a run goes: prices and fills given in the engine's order
// (a fill given before a price of the same time is marked after it, as
// ComputeEquity merges them); every point of the curve goes to `sink`.
class EquityRecorder {
 public:
  using Sink = std::function<void(int64_t time, double equity)>;
  EquityRecorder(const std::string& base, const std::string& quote, double startBase,
                 double startQuote, Sink sink);
  void Fill(const ReportFill& fill);
  void Price(int64_t time, double price);
  // Marks the fills no later price came for.
  void Finish();
  // The drawdown figures so far (EquityCurve's, without points).
  const EquityCurve& Figures() const { return figures_; }

 private:
  void Record(int64_t time);
  void Apply(const ReportFill& fill);

  std::string base_, quote_;
  double baseHeld_, quoteHeld_, otherFees_ = 0;
  double mark_ = 0, peak_ = 0;
  bool marked_ = false, recorded_ = false;
  int64_t peakMs_ = 0;
  std::deque<ReportFill> pending_;
  EquityCurve figures_;
  Sink sink_;
};

// A line of any length kept to a few points per time bucket over
// [fromMs, toMs]: each bucket's first, lowest, highest and last point, in
// time order, so the extremes survive (later times go to the last bucket).
class ReducedSeries {
 public:
  ReducedSeries(int64_t fromMs, int64_t toMs, int buckets);
  void Add(int64_t time, double value);
  std::vector<std::pair<int64_t, double>> Points() const;

 private:
  struct Bucket {
    bool any = false;
    std::pair<int64_t, double> first, low, high, last;
  };
  int64_t from_, span_;
  std::vector<Bucket> buckets_;
};

// A trade as the report shows it; a commission in a third asset is valued at
// that asset's last price in the quote asset at the trade.
ReportFill ReportFillOf(const Engine& engine, const Trade& trade, const std::string& base,
                        const std::string& quote);

// Times of the fills that end a wave: the net position built since the last
// boundary returns to (nearly) nothing or changes sign. Works for either
// direction; the tolerance absorbs a fee taken in the base asset (LONG) and
// the base kept as profit (SHORT).
std::vector<int64_t> WaveCloseTimes(const std::vector<ReportFill>& fills);

// Everything the chart needs from the engine; false with a message when the
// symbol or the account is unknown. The start holdings are the account's
// holdings now wound back through this symbol's fills, so the curve ends at
// what the account really holds even after an admin balance change; trades of
// these assets on other symbols are not wound back.
bool CollectRunReport(Engine& engine, const std::string& apiKey, const std::string& symbol,
                      int64_t nowMs, RunReport* out, std::string* error);

std::string RenderRunReportSvg(const RunReport& report);

}  // namespace sim::report
