/*
 * Turns a simulated run into an SVG picture of three stacked panels on one time axis: price with
 * orders and fills, cumulative realised profit, and drawdown. CollectRunReport reads one account
 * and symbol from the engine and winds the balances back to the start; RenderRunReportSvg then
 * draws from that report alone. EquityRecorder replays fills and prices in time order to find the
 * equity and its largest drop, and ComputeEquity runs it when the report brings no curve.
 * ReducedSeries thins a long series while it is being fed. The drawing helpers append to one
 * string, so the order of calls is the stacking order: later elements cover earlier ones.
 */
#include "report/report_svg.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <utility>

namespace sim::report {

namespace {

using Point = std::pair<int64_t, double>;

constexpr int kWidth = 1200;
constexpr int kLeft = 90, kRight = 1170;           // plot area, every panel
// SVG y grows downwards, so a panel's top is the smaller number. The value scales take the bottom
// as their `lo`, which makes higher values appear higher up.
constexpr int kPriceTop = 76, kPriceBottom = 450;  // price panel
constexpr int kProfitTop = 505, kProfitBottom = 615;
constexpr int kDrawdownTop = 650, kDrawdownBottom = 760;
// Leaves 30 pixels under the drawdown panel, where the report's note is written.
constexpr int kHeight = 790;

// Beyond this many order segments (after merging) the shortest are left out:
// a year of a busy grid must not turn into a chart nobody can open.
constexpr size_t kMaxOrderLines = 8000;
// With more waves than this, short ticks replace the lines through all panels; exactly 500 waves
// still get lines.
constexpr size_t kMaxWaveLines = 500;

constexpr const char* kBuyColour = "#1f77b4";
constexpr const char* kSellColour = "#d62728";
constexpr const char* kPathColour = "#555555";
constexpr const char* kProfitColour = "#2ca02c";
constexpr const char* kWaveColour = "#9467bd";
constexpr const char* kDrawdownColour = "#ff7f0e";

// Locale-free fixed text.
std::string Num(double v, int decimals = 2) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string text(buf, r.ptr);
  // A small negative value rounds to "-0.00"; show it as zero.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

// Up to 8 decimals without trailing zeros: fill tooltips add up over a year.
std::string Short(double v) {
  std::string text = Num(v, 8);
  if (text.find('.') != std::string::npos) {
    // The search stops at the decimal point at the latest, so zeros before it stay: 100.00000000
    // becomes "100." and then 100, while 0.25000000 becomes 0.25.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// Makes text fit for element content and for quoted attributes. It works byte by byte, and bytes
// from 0x80 up pass unchanged, so UTF-8 sequences stay whole; the unsigned cast is needed for that
// where char is signed.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') out += c;
    }
  }
  return out;
}

// UTC text for a time in milliseconds, whose fraction of a second is dropped. The result must fit
// 32 bytes with its terminator; the longest format used here gives 19 characters. strftime leaves
// the buffer undefined when the text does not fit, so a longer format needs a larger buffer.
std::string TimeText(int64_t ms, const char* format) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Digits that tell ticks of this spacing apart.
int DecimalsFor(double spacing) {
  if (spacing <= 0 || !std::isfinite(spacing)) return 2;
  // A spacing of 0.05 has -log10 of about 1.3, rounded up to 2 decimals; a spacing of 20 gives -1,
  // which the clamp raises to 0.
  int d = static_cast<int>(std::ceil(-std::log10(spacing)));
  return std::clamp(d, 0, 8);
}

// Linear map from data to pixels. `lo` may be larger than `hi`, which flips the axis. An empty
// data range maps to the middle instead of dividing by zero. Values outside the range are not
// clamped and land outside the panel, so callers clamp or skip them first. For example, with data
// 0 to 1000 on pixels 90 to 1170, 500 maps to 630.
struct Scale {
  double from, to;  // data range
  double lo, hi;    // pixel range (lo maps from `from`)
  double operator()(double v) const {
    if (to <= from) return (lo + hi) / 2;
    return lo + (v - from) * (hi - lo) / (to - from);
  }
};

// Colour and `extra` go into the element as they are; `extra` must begin with a space and hold
// well-formed attributes.
void Line(std::string& svg, double x1, double y1, double x2, double y2, const char* colour,
          const std::string& extra = "") {
  svg += "<line x1=\"" + Num(x1, 1) + "\" y1=\"" + Num(y1, 1) + "\" x2=\"" + Num(x2, 1) +
         "\" y2=\"" + Num(y2, 1) + "\" stroke=\"" + colour + "\"" + extra + "/>\n";
}

// Only `text` is escaped here. A caller that builds `extra` from outside text would have to escape
// it itself.
void Text(std::string& svg, double x, double y, const std::string& text,
          const std::string& extra = "") {
  svg += "<text x=\"" + Num(x, 1) + "\" y=\"" + Num(y, 1) + "\"" + extra + ">" + Escape(text) +
         "</text>\n";
}

// Drawn without a fill, so the time grid written before it stays visible.
void Frame(std::string& svg, int top, int bottom) {
  svg += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
         std::to_string(kRight - kLeft) + "\" height=\"" + std::to_string(bottom - top) +
         "\" fill=\"none\" stroke=\"#999\"/>\n";
}

// The series thinned to the first, lowest, highest and last point of every
// pixel column, in time order: a year of minutes becomes a few thousand points
// and a one-minute spike still shows.
std::vector<Point> Thin(const std::vector<Point>& series, const Scale& x) {
  constexpr size_t kMaxPoints = 4 * static_cast<size_t>(kRight - kLeft);
  // Up to 4 points for each of 1080 columns, 4320 in total, pass through unchanged.
  if (series.size() <= kMaxPoints) return series;
  auto column = [&](size_t i) {
    return static_cast<long>(std::floor(x(static_cast<double>(series[i].first))));
  };
  std::vector<Point> out;
  // A point exactly on the right edge has a column of its own, so there can be 1081 columns and
  // 4324 points; the extra 8 cover that without growing the vector.
  out.reserve(kMaxPoints + 8);
  size_t i = 0;
  while (i < series.size()) {
    // Takes one run of neighbours in the same column at a time, which relies on the series being
    // in time order. The inner loop accepts at least point i itself, so j - 1 is valid and the
    // outer loop moves on.
    const long col = column(i);
    size_t lo = i, hi = i, j = i;
    for (; j < series.size() && column(j) == col; ++j) {
      if (series[j].second < series[lo].second) lo = j;
      if (series[j].second > series[hi].second) hi = j;
    }
    std::array<size_t, 4> keep{i, lo, hi, j - 1};
    // Sorting the indices restores time order and puts equal ones side by side, so the check below
    // writes each point once. A column with a single point has four equal indices and yields one
    // point.
    std::sort(keep.begin(), keep.end());
    for (size_t k = 0; k < keep.size(); ++k) {
      if (k == 0 || keep[k] != keep[k - 1]) out.push_back(series[keep[k]]);
    }
    i = j;
  }
  return out;
}

// `steps`: a value holds until the next one (the bid, the equity), so each
// point is reached by a horizontal then a vertical move.
std::string Points(const std::vector<Point>& series, const Scale& x, const Scale& y,
                   bool steps = false) {
  std::string out;
  // A pair such as "1170.0,450.0 " takes 13 characters, and a step can write two pairs.
  out.reserve(series.size() * (steps ? 28 : 14));
  std::string lastY;
  for (const auto& [t, v] : series) {
    const std::string px = Num(x(static_cast<double>(t)), 1), py = Num(y(v), 1);
    // Adds the corner of a step: the new time at the old height. Comparing the rounded texts
    // leaves out corners for moves too small to show at a tenth of a pixel.
    if (steps && !lastY.empty() && py != lastY)
      out.append(px).append(1, ',').append(lastY).append(1, ' ');
    out.append(px).append(1, ',').append(py).append(1, ' ');
    lastY = py;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Draws the grid lines, their labels and the unit turned sideways. An empty or non-finite range
// draws nothing, not even the unit.
void ValueAxis(std::string& svg, const Scale& y, double top, double bottom,
               const std::string& unit) {
  // Round values (1, 2 or 5 times a power of ten), four to ten of them.
  const double span = y.to - y.from;
  if (!(span > 0) || !std::isfinite(span)) return;
  // The step must be at least a fifth of the span. For a span of 12 that is 2.4, the magnitude is
  // 1, and 5 is the first of 1, 2 and 5 that is large enough. For a span of 37 it is 7.4, none of
  // them is, and the step stays at its initial 10.
  const double magnitude = std::pow(10.0, std::floor(std::log10(span / 5)));
  double step = 10 * magnitude;
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * magnitude >= span / 5) {
      step = m * magnitude;
      break;
    }
  }
  const int decimals = DecimalsFor(step);
  // Starts at the first multiple of the step at or above the lower end, so labels are round
  // numbers whatever the range begins with.
  for (double v = std::ceil(y.from / step) * step; v <= y.to; v += step) {
    const double py = y(v);
    // Half a pixel of slack keeps a line that rounding has put just past the panel's edge.
    if (py < top - 0.5 || py > bottom + 0.5) continue;
    Line(svg, kLeft, py, kRight, py, "#e5e5e5");
    Text(svg, kLeft - 6, py + 4, Num(v, decimals), " text-anchor=\"end\"");
  }
  Text(svg, 12, (top + bottom) / 2, unit,
       " transform=\"rotate(-90 12 " + Num((top + bottom) / 2, 1) + ")\" text-anchor=\"middle\"");
}

struct TimeTick {
  int64_t ms;
  std::string label;
};

// Round UTC times a few (at most 9) apart, labelled to suit the span: clock
// times (with milliseconds for a run of a second or so) for minutes and hours, dates for weeks,
// months for a year.
std::vector<TimeTick> TimeTicks(int64_t from, int64_t to) {
  constexpr int64_t kSec = 1000, kMin = 60 * kSec, kHour = 60 * kMin, kDay = 24 * kHour;
  constexpr int kMaxTicks = 8;
  // At least 1, so equal ends still count as a span.
  const int64_t span = std::max<int64_t>(to - from, 1);
  const bool days = span >= kDay;
  std::vector<TimeTick> ticks;
  static constexpr int64_t kSteps[] = {
      1,         2,          5,         10,        20,        50,        100,       200,
      500,       kSec,       2 * kSec,  5 * kSec,  10 * kSec, 15 * kSec, 30 * kSec, kMin,
      2 * kMin,  5 * kMin,   10 * kMin, 15 * kMin, 30 * kMin, kHour,     2 * kHour, 3 * kHour,
      6 * kHour, 12 * kHour, kDay,      2 * kDay,  7 * kDay,  14 * kDay};
  for (int64_t step : kSteps) {
    // The steps rise, so the first one that passes gives the densest axis allowed. An hour divided
    // by 5 minutes is 12, too many; by 10 minutes it is 6, and that step is used.
    if (span / step > kMaxTicks) continue;
    // The step decides between seconds, clock times and dates, but a span of a day or more also
    // needs the date beside the hour. A span of 36 hours gets 6-hour steps labelled with both.
    const char* format = step < kMin    ? "%H:%M:%S"
                         : step >= kDay ? "%d %b"
                         : days         ? "%d %b %H:%M"
                                        : "%H:%M";
    // Rounds up to a multiple of the step counted from 1970, in UTC: from 1001 with a step of 500
    // the first tick is 1500. Steps of 7 and 14 days therefore fall on Thursdays, the weekday of 1
    // January 1970.
    for (int64_t t = (from + step - 1) / step * step; t <= to; t += step) {
      std::string label = TimeText(t, format);
      // Adding 1000 and cutting off the leading 1 pads to three digits: 7 becomes 1007 and then
      // "007".
      if (step < kSec) label += "." + std::to_string(1000 + t % 1000).substr(1);
      ticks.push_back({t, label});
    }
    return ticks;
  }
  // Longer than a few months: the first of every 1, 2, 3, 6 or 12 months.
  std::time_t t0 = static_cast<std::time_t>(from / 1000);
  std::tm tm{};
  gmtime_r(&t0, &tm);
  // Months are counted from January 1900, so year and month fit in one number that can be stepped
  // and rounded.
  const int firstMonth = tm.tm_year * 12 + tm.tm_mon + 1;  // the next month's first day
  // A rough count is enough to choose the step: 365 days give 13, which is too many at one tick a
  // month, while every second month gives 6.
  const int64_t months = span / (30 * kDay) + 1;
  int step = 12;
  for (int s : {1, 2, 3, 6}) {
    if (months / s <= kMaxTicks) {
      step = s;
      break;
    }
  }
  // Rounding up to a multiple of the step ties ticks to the calendar: a step of 6 gives January
  // and July, a step of 12 gives January only.
  for (int m = (firstMonth + step - 1) / step * step;; m += step) {
    std::tm first{};
    first.tm_year = m / 12;
    first.tm_mon = m % 12;
    first.tm_mday = 1;
    // timegm reads the fields as UTC, matching gmtime_r above; mktime would shift the ticks by the
    // local time zone.
    const int64_t ms = static_cast<int64_t>(timegm(&first)) * 1000;
    if (ms > to) break;
    if (ms >= from) ticks.push_back({ms, TimeText(ms, "%b %Y")});
  }
  return ticks;
}

// The last price at or before t, found by binary search, so the history must be in time order. A
// time before the first point gets the first price. Without a history the result is 0, and a fee
// valued with it counts as nothing.
double PriceAt(const std::vector<PricePoint>* history, int64_t t) {
  if (history == nullptr || history->empty()) return 0;
  auto it = std::upper_bound(history->begin(), history->end(), t,
                             [](int64_t v, const PricePoint& p) { return v < p.time; });
  if (it != history->begin()) --it;
  return it->price.ToDouble();
}

}  // namespace

// The holdings are those before the first fill. The sink may be empty; then only the figures are
// kept and the points are not passed on.
EquityRecorder::EquityRecorder(const std::string& base, const std::string& quote, double startBase,
                               double startQuote, Sink sink)
    : base_(base),
      quote_(quote),
      baseHeld_(startBase),
      quoteHeld_(startQuote),
      sink_(std::move(sink)) {}

// Values the holdings at the current mark, passes the point on, then updates the peak and the
// drawdown, in that order: a new high lowers the current drop to zero before it is compared.
void EquityRecorder::Record(int64_t t) {
  const double equity = quoteHeld_ + baseHeld_ * mark_ - otherFees_;
  if (sink_) sink_(t, equity);
  // The flag lets the first equity become the peak whatever its sign.
  if (!recorded_ || equity > peak_) {
    recorded_ = true;
    peak_ = equity;
    peakMs_ = t;
  }
  // Only a strictly larger drop counts, so the earliest of equal ones is kept. The fraction
  // belongs to the largest drop in amount, not to the largest fraction: after a fall from 100 to
  // 50, a later fall from 1000 to 940 replaces it and reports 6%. The peak's time is copied
  // because peakMs_ moves on with later highs.
  if (peak_ - equity > figures_.maxDrawdown) {
    figures_.maxDrawdown = peak_ - equity;
    figures_.maxDrawdownFraction = peak_ > 0 ? figures_.maxDrawdown / peak_ : 0;
    figures_.peakMs = peakMs_;
    figures_.troughMs = t;
  }
}

void EquityRecorder::Apply(const ReportFill& f) {
  const double sign = f.buy ? 1 : -1;
  baseHeld_ += sign * f.qty;
  quoteHeld_ -= sign * f.qty * f.price;
  // A fee in the base or quote asset reduces that holding, so a base fee keeps changing in value
  // with the mark. A fee in a third asset is not a holding tracked here, so its value in quote at
  // the time of the fill is kept apart and subtracted in Record.
  if (f.feeAsset == base_) {
    baseHeld_ -= f.fee;
  } else if (f.feeAsset == quote_) {
    quoteHeld_ -= f.fee;
  } else {
    otherFees_ += f.feeInQuote;
  }
  // Until the first price arrives, a fill's own price serves as the mark; afterwards fills leave
  // the mark alone.
  if (!marked_) mark_ = f.price;
  Record(f.time);
}

// Only queues the fill; Price or Finish applies it. Fills must arrive in time order, because Price
// looks only at the front of the queue, and before the first price later than themselves.
void EquityRecorder::Fill(const ReportFill& fill) {
  pending_.push_back(fill);
}

void EquityRecorder::Price(int64_t time, double price) {
  // Strictly earlier fills only: a fill at the same time as a price waits until that price has
  // become the mark. With both at 1000, the price is recorded first and the fill follows when a
  // later price comes or at Finish.
  while (!pending_.empty() && pending_.front().time < time) {
    Apply(pending_.front());
    pending_.pop_front();
  }
  mark_ = price;
  marked_ = true;
  Record(time);
}

// Applies the fills at or after the last price. Without this call they would be missing from the
// curve and the figures. The queue is emptied, so a second call adds nothing.
void EquityRecorder::Finish() {
  for (const ReportFill& f : pending_) Apply(f);
  pending_.clear();
}

EquityCurve ComputeEquity(const RunReport& r) {
  EquityCurve curve;
  curve.points.reserve(r.prices.size() + r.fills.size());
  EquityRecorder recorder(r.base, r.quote, r.startBase, r.startQuote,
                          [&](int64_t t, double v) { curve.points.emplace_back(t, v); });
  for (const ReportFill& f : r.fills) recorder.Fill(f);
  for (const auto& [t, price] : r.prices) recorder.Price(t, price);
  recorder.Finish();
  // The points are set aside because the assignment from Figures() replaces the whole curve,
  // including the points the sink has collected.
  std::vector<std::pair<int64_t, double>> points = std::move(curve.points);
  curve = recorder.Figures();
  curve.points = std::move(points);
  return curve;
}

// The end time is included, hence the + 1. Span and bucket count are raised to at least 1, so Add
// neither divides by zero nor indexes an empty vector.
ReducedSeries::ReducedSeries(int64_t fromMs, int64_t toMs, int buckets)
    : from_(fromMs),
      span_(std::max<int64_t>(1, toMs - fromMs + 1)),
      buckets_(static_cast<size_t>(std::max(1, buckets))) {}

// Sorts a point into its bucket by time and keeps only the first, lowest, highest and last of
// each, so memory does not grow with the number of points. For times 0 to 999 and 10 buckets, time
// 250 goes to bucket 2. Times outside the range go to the first or last bucket.
void ReducedSeries::Add(int64_t time, double value) {
  const int64_t n = static_cast<int64_t>(buckets_.size());
  // In long double: span × buckets may pass 2^63 ms for far-off times.
  const auto at = static_cast<int64_t>(static_cast<long double>(time - from_) * n / span_);
  Bucket& b = buckets_[static_cast<size_t>(std::clamp<int64_t>(at, 0, n - 1))];
  const std::pair<int64_t, double> point{time, value};
  if (!b.any) {
    b.any = true;
    b.first = b.low = b.high = point;
  }
  if (value < b.low.second) b.low = point;
  if (value > b.high.second) b.high = point;
  // The last point is the one added last, so points must be added in time order.
  b.last = point;
}

std::vector<std::pair<int64_t, double>> ReducedSeries::Points() const {
  std::vector<std::pair<int64_t, double>> out;
  for (const Bucket& b : buckets_) {
    if (!b.any) continue;
    std::array<std::pair<int64_t, double>, 4> four{b.first, b.low, b.high, b.last};
    // The lowest and highest can come in either order, so the middle two are sorted by time; the
    // first and last already stand at the ends.
    std::stable_sort(four.begin() + 1, four.end() - 1,
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // Skips a point equal to the one before it, so a bucket that holds a single point does not
    // write it four times.
    for (const auto& p : four)
      if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

// Converts a trade to doubles and values its fee in the quote asset: a quote fee as it is, a base
// fee at the fill's own price, another asset at the price of its market against the quote at that
// time. That market is looked up by joining the two asset names; if it has no history, the value
// is 0.
ReportFill ReportFillOf(const Engine& engine, const Trade& t, const std::string& base,
                        const std::string& quote) {
  ReportFill f{t.time, t.price.ToDouble(), t.qty.ToDouble(), t.side == Side::kBuy,
               t.realisedPnl.ToDouble()};
  f.fee = t.commission.ToDouble();
  f.feeAsset = t.commissionAsset;
  if (f.feeAsset == quote) {
    f.feeInQuote = f.fee;
  } else if (f.feeAsset == base) {
    f.feeInQuote = f.fee * f.price;
  } else if (f.fee != 0) {
    f.feeInQuote = f.fee * PriceAt(engine.History(f.feeAsset + quote), f.time);
  }
  return f;
}

// Adds up the signed fills and reports the time at which each wave returns to flat. The fills must
// be in time order.
std::vector<int64_t> WaveCloseTimes(const std::vector<ReportFill>& fills) {
  // After a largest position of 1, a rest of 0.015 counts as closed and one of 0.03 does not.
  constexpr double kTolerance = 0.02;  // of the wave's largest position
  std::vector<int64_t> closes;
  double position = 0, peak = 0;
  for (const ReportFill& f : fills) {
    const double before = position;
    position += f.buy ? f.qty : -f.qty;
    peak = std::max(peak, std::fabs(position));
    // One fill can take the position from long to short or back without stopping near zero; that
    // ends the wave too.
    const bool crossed = (before > 0 && position < 0) || (before < 0 && position > 0);
    if (peak > 0 && (crossed || std::fabs(position) <= peak * kTolerance)) {
      closes.push_back(f.time);
      // The next wave starts from zero: neither a small rest nor the part of a crossing fill
      // beyond zero is carried over.
      position = 0;
      peak = 0;
    }
  }
  return closes;
}

// Fills *out only on success and *error only on failure; the report is built in a local first, so
// a failed call leaves the caller's report as it was.
bool CollectRunReport(Engine& engine, const std::string& apiKey, const std::string& symbol,
                      int64_t nowMs, RunReport* out, std::string* error) {
  const SymbolConfig* sym = engine.FindSymbol(symbol);
  if (sym == nullptr) {
    *error = "no symbol " + symbol;
    return false;
  }
  if (engine.FindAccount(apiKey) == nullptr) {
    *error = "no account with that apiKey";
    return false;
  }
  // Comes before the reads below, so history, orders, balances and ledger are taken from the same
  // moment.
  engine.AdvanceTo(nowMs);
  RunReport r;
  r.symbol = sym->symbol;
  r.base = sym->base;
  r.quote = sym->quote;
  r.toMs = std::max(nowMs, engine.Now());
  if (const auto* history = engine.History(symbol)) {
    r.prices.reserve(history->size());
    // The account's own trades print at their limit price, not at the bid.
    for (const PricePoint& p : *history) {
      if (!p.fromAccount) r.prices.emplace_back(p.time, p.price.ToDouble());
    }
  }
  // The run begins at the first bid price. With none, it begins and ends at the same time, which
  // the renderer widens.
  r.fromMs = r.prices.empty() ? r.toMs : r.prices.front().first;

  // allOrders answers at most 1000 at a time: page through by order id.
  HistoryQuery q;
  q.apiKey = apiKey;
  q.symbol = symbol;
  q.limit = 1000;
  q.orderId = 0;
  for (;;) {
    auto page = engine.AllOrders(q, nowMs);
    // An error ends the paging just like an empty page, and the orders read so far are kept.
    if (!page || page->empty()) break;
    for (const Order& o : *page) {
      ReportOrder ro;
      ro.placed = o.time;
      ro.open = o.IsOpen();
      // An order still open is drawn up to the end of the run.
      ro.ended = ro.open ? r.toMs : o.updateTime;
      ro.price = o.price.ToDouble();
      ro.buy = o.side == Side::kBuy;
      ro.filled = o.status == OrderStatus::kFilled;
      // A market order gets no line at a price level; its fills still come in through the ledger.
      if (o.type != OrderType::kMarket) r.orders.push_back(ro);
    }
    // The next page starts just after the last id, so no order is read twice; this needs pages in
    // rising order of id.
    q.orderId = page->back().orderId + 1;
    // A short page is the last one. When the number of orders is a multiple of 1000, the empty
    // page that follows ends the loop.
    if (page->size() < 1000) break;
  }

  auto [baseFree, baseLocked] = engine.Balance(apiKey, r.base);
  auto [quoteFree, quoteLocked] = engine.Balance(apiKey, r.quote);
  // Locked amounts still belong to the account, so both parts count.
  double base = (baseFree + baseLocked).ToDouble(), quote = (quoteFree + quoteLocked).ToDouble();
  for (const LedgerEntry& e : engine.Ledger()) {
    const Trade& t = e.trade;
    if (t.apiKey != apiKey || t.symbol != symbol) continue;
    ReportFill f = ReportFillOf(engine, t, r.base, r.quote);
    // Wind the holdings back through this fill.
    const double sign = f.buy ? 1 : -1;
    // Undoes the fill and its fee. For a buy of 2 at 10 with a fee of 0.01 in base, the account
    // gained 1.99 base and paid 20 quote, so base falls by 1.99 and quote rises by 20. A fee in a
    // third asset touches neither.
    base -= sign * f.qty - (f.feeAsset == r.base ? f.fee : 0);
    quote += sign * f.qty * f.price + (f.feeAsset == r.quote ? f.fee : 0);
    r.fills.push_back(std::move(f));
  }
  r.startBase = base;
  r.startQuote = quote;
  const Profit profit = engine.ProfitOf(apiKey, symbol);
  r.realised = profit.realised.ToDouble();
  r.commissions = profit.commissions.ToDouble();
  *out = std::move(r);
  return true;
}

std::string RenderRunReportSvg(const RunReport& r) {
  const int64_t from = std::min(r.fromMs, r.toMs);
  // At least one millisecond after the start, so the time scale has a width even for an empty run.
  const int64_t to = std::max(r.toMs, from + 1);
  const Scale x{static_cast<double>(from), static_cast<double>(to), kLeft, kRight};
  auto inRun = [&](int64_t t) { return t >= from && t <= to; };
  // Clamps to the run, so a fill just outside it is drawn at the edge. Waves outside the run are
  // dropped with inRun instead.
  auto px = [&](int64_t t) { return x(static_cast<double>(std::clamp(t, from, to))); };

  // Price range: the path, the orders and the fills, with a margin.
  double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
  auto take = [&](double p) {
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  };
  for (const auto& [t, p] : r.prices) take(p);
  for (const ReportOrder& o : r.orders) take(o.price);
  for (const ReportFill& f : r.fills) take(f.price);
  // The bounds are still crossed only when no price was taken; the extreme starting values would
  // otherwise spoil the scale.
  if (lo > hi) lo = hi = 0;
  // Five percent of the range, but at least a ten-thousandth of the price: a flat price of 100
  // gets 0.01 on each side, and a price of 0 gets 1e-8. The scale is therefore not empty.
  const double margin = std::max((hi - lo) * 0.05, std::max(std::fabs(hi) * 1e-4, 1e-8));
  const Scale price{lo - margin, hi + margin, kPriceBottom, kPriceTop};

  // Cumulative realised profit, stepping at each fill.
  std::vector<Point> profit{{from, 0.0}};
  double total = 0, pmin = 0, pmax = 0;
  for (const ReportFill& f : r.fills) {
    // Two points per fill, the old total and the new one at the same time, draw the vertical step.
    // Points is therefore called without `steps` for this series.
    profit.emplace_back(f.time, total);
    total += f.realisedPnl;
    profit.emplace_back(f.time, total);
    pmin = std::min(pmin, total);
    pmax = std::max(pmax, total);
  }
  profit.emplace_back(to, total);
  // A flat line gets a range of its own rather than one of rounding noise.
  const double pmargin = pmax - pmin > 1e-9 ? (pmax - pmin) * 0.1 : std::max(pmax * 0.1, 1.0);
  const Scale pnl{pmin - pmargin, pmax + pmargin, kProfitBottom, kProfitTop};

  // Drawdown: how far the equity stands below its peak so far (zero or less).
  const EquityCurve equity = r.equity ? *r.equity : ComputeEquity(r);
  std::vector<Point> drawdown;
  drawdown.reserve(equity.points.size());
  double peak = std::numeric_limits<double>::lowest();
  for (const auto& [t, v] : equity.points) {
    peak = std::max(peak, v);
    drawdown.emplace_back(t, v - peak);
  }
  const double dmargin = equity.maxDrawdown > 1e-9 ? equity.maxDrawdown * 0.1 : 0.1;
  const double depth = equity.maxDrawdown > 1e-9 ? equity.maxDrawdown : 1.0;
  // Without a drawdown the range is -1.1 to 0.1, which keeps the zero line near the top of the
  // panel.
  const Scale dd{-depth - dmargin, dmargin, kDrawdownBottom, kDrawdownTop};

  const std::vector<int64_t> waves = WaveCloseTimes(r.fills);

  // Which side opens a wave: the side of the first fill (else of the first order).
  bool entryBuy = true;
  if (!r.fills.empty())
    entryBuy = r.fills.front().buy;
  else if (!r.orders.empty())
    entryBuy = r.orders.front().buy;

  std::string svg;
  svg.reserve(size_t{256} * 1024 + r.fills.size() * 80 + r.orders.size() * 16);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
         " " + std::to_string(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#222\">\n";
  svg += "<title>" + Escape(r.symbol + " run report") + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // There are 86400000 ms in a day. A run that ends on the UTC day it began shows only the clock
  // time for its end.
  const bool sameDay = from / 86400000 == to / 86400000;
  Text(svg, kLeft, 22,
       r.symbol + " run " + TimeText(from, "%Y-%m-%d %H:%M:%S") + " to " +
           TimeText(to, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S") + " UTC",
       " font-size=\"16\" font-weight=\"bold\"");
  Text(svg, kLeft, 40,
       std::to_string(waves.size()) + (waves.size() == 1 ? " wave" : " waves") + " closed, " +
           std::to_string(r.fills.size()) + " fills, realised profit " + Num(r.realised, 8) + " " +
           r.quote + " (fees " + Num(r.commissions, 8) + " " + r.quote +
           " included), max drawdown " + Num(equity.maxDrawdown, 8) + " " + r.quote + " (" +
           Num(equity.maxDrawdownFraction * 100, 2) + "%)");

  if (!r.note.empty())
    Text(svg, kLeft, kHeight - 8, r.note,
         r.warning ? " font-size=\"11\" fill=\"#c62828\"" : " font-size=\"11\"");

  // Legend.
  const std::string entryName = entryBuy ? "BUY entry orders" : "SELL entry orders";
  const std::string exitName = entryBuy ? "SELL take-profit orders" : "BUY take-profit orders";
  struct Key {
    const char* colour;
    std::string label;
    const char* dash;
  };
  // Colour follows the side and dashes follow the role, so the two order entries swap colours when
  // waves open with a sell.
  const Key keys[] = {{kPathColour, "price (bid)", ""},
                      {entryBuy ? kBuyColour : kSellColour, entryName, " stroke-dasharray=\"4 3\""},
                      {entryBuy ? kSellColour : kBuyColour, exitName, ""},
                      {kWaveColour, "wave closed", " stroke-dasharray=\"6 4\""}};
  double lx = kLeft;
  for (const Key& k : keys) {
    Line(svg, lx, 56, lx + 20, 56, k.colour, std::string(" stroke-width=\"2\"") + k.dash);
    Text(svg, lx + 24, 60, k.label);
    // The label's width is estimated at 6.5 pixels per character, since nothing here measures
    // text. The 36 covers the 24 up to the label and a gap of 12.
    lx += 36 + 6.5 * static_cast<double>(k.label.size());
  }

  // Time grid through every panel, labelled under the price panel.
  svg += "<g id=\"time-axis\">\n";
  for (const TimeTick& tick : TimeTicks(from, to)) {
    const double tx = x(static_cast<double>(tick.ms));
    for (auto [top, bottom] :
         {std::pair{kPriceTop, kPriceBottom}, std::pair{kProfitTop, kProfitBottom},
          std::pair{kDrawdownTop, kDrawdownBottom}}) {
      Line(svg, tx, top, tx, bottom, "#eeeeee");
    }
    Line(svg, tx, kPriceBottom, tx, kPriceBottom + 5, "#999");
    Text(svg, tx, kPriceBottom + 18, tick.label, " text-anchor=\"middle\"");
  }
  svg += "</g>\n";

  // Price panel.
  svg += "<g id=\"price-panel\">\n";
  Frame(svg, kPriceTop, kPriceBottom);
  ValueAxis(svg, price, kPriceTop, kPriceBottom, r.quote);

  // Orders, merged per pixel row and style: the same level placed again and
  // again (a grid's way) is one segment, and an order shorter than a pixel
  // joins its neighbours instead of adding an element of its own.
  struct Segment {
    int style;  // buy * 2 + faded
    long row;
    double x1, x2;
  };
  std::map<std::pair<int, long>, std::vector<std::pair<double, double>>> rows;
  for (const ReportOrder& o : r.orders) {
    // An end before the placing counts as the placing. Orders wholly outside the run come out with
    // b below a and are skipped.
    const int64_t a = std::max(o.placed, from), b = std::min(std::max(o.ended, o.placed), to);
    if (b < a) continue;
    const bool faded = !o.open && !o.filled;  // cancelled or expired
    const int style = (o.buy ? 2 : 0) + (faded ? 1 : 0);
    const double x1 = x(static_cast<double>(a));
    // At least one pixel wide, so an order that lived for a moment still shows.
    rows[{style, std::lround(price(o.price))}].emplace_back(
        x1, std::max(x(static_cast<double>(b)), x1 + 1));
  }
  std::vector<Segment> segments;
  for (auto& [key, spans] : rows) {
    std::sort(spans.begin(), spans.end());
    Segment s{key.first, key.second, spans.front().first, spans.front().second};
    for (const auto& [a, b] : spans) {
      // The spans are sorted by start, so one pass merges them, and gaps of up to a pixel are
      // closed: 100 to 101, 101.5 to 103 and 110 to 111 become 100 to 103 and 110 to 111.
      if (a <= s.x2 + 1) {
        s.x2 = std::max(s.x2, b);
      } else {
        segments.push_back(s);
        s.x1 = a;
        s.x2 = b;
      }
    }
    segments.push_back(s);
  }
  size_t leftOut = 0;
  if (segments.size() > kMaxOrderLines) {
    // Moves the longest segments to the front without a full sort. It leaves them in no useful
    // order, so the sort by style has to come afterwards.
    std::nth_element(segments.begin(), segments.begin() + kMaxOrderLines, segments.end(),
                     [](const Segment& a, const Segment& b) { return a.x2 - a.x1 > b.x2 - b.x1; });
    leftOut = segments.size() - kMaxOrderLines;
    segments.resize(kMaxOrderLines);
  }
  // The loop below opens one group for each run of equal style, so segments of a style must be
  // neighbours.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const Segment& a, const Segment& b) { return a.style < b.style; });
  svg += "<g id=\"orders\">\n";
  // The inner loop moves i on. It takes at least the segment whose style was just read, so the
  // outer loop ends.
  for (size_t i = 0; i < segments.size();) {
    const int style = segments[i].style;
    const bool buy = style >= 2, faded = (style & 1) != 0, entry = buy == entryBuy;
    svg += std::string("<g stroke=\"") + (buy ? kBuyColour : kSellColour) + "\" stroke-width=\"" +
           (entry ? "1\" stroke-dasharray=\"4 3\"" : "2\"") +
           (faded ? " stroke-opacity=\"0.45\"" : "") + ">\n";
    const std::string open = std::string("<line class=\"") + (entry ? "entry" : "take-profit");
    for (; i < segments.size() && segments[i].style == style; ++i) {
      const Segment& s = segments[i];
      const std::string y = Num(static_cast<double>(s.row), 1);
      svg.append(open).append("\" x1=\"").append(Num(s.x1, 1)).append("\" y1=\"").append(y);
      svg.append("\" x2=\"").append(Num(s.x2, 1)).append("\" y2=\"").append(y).append("\"/>\n");
    }
    svg += "</g>\n";
  }
  svg += "</g>\n";
  if (leftOut > 0) {
    Text(svg, kRight - 4, kPriceTop + 14,
         std::to_string(leftOut) + " shortest order segments not drawn",
         " text-anchor=\"end\" font-size=\"10\" fill=\"#777\"");
  }

  if (!r.prices.empty()) {
    std::vector<Point> path = Thin(r.prices, x);
    // Carries the last price to the right edge; the drawing would otherwise stop at the last
    // change.
    if (path.back().first < to) path.emplace_back(to, path.back().second);  // the bid holds
    svg += "<polyline id=\"price-path\" fill=\"none\" stroke=\"" + std::string(kPathColour) +
           "\" stroke-width=\"1\" points=\"" + Points(path, x, price, true) + "\"/>\n";
  }

  // One line through every panel per wave. Hundreds of them would paint the
  // chart over: then a short tick along the top of the price panel per pixel
  // column that holds any (the count is in the subtitle), and labels only
  // while they can be told apart.
  const bool manyWaves = waves.size() > kMaxWaveLines;
  svg += std::string("<g id=\"waves\" stroke=\"") + kWaveColour + "\" stroke-width=\"1\"" +
         (manyWaves ? "" : " stroke-dasharray=\"6 4\"") + ">\n";
  const std::string waveTop = Num(kPriceTop, 1),
                    waveBottom = Num(manyWaves ? kPriceTop + 10 : kDrawdownBottom, 1);
  long lastColumn = std::numeric_limits<long>::min();
  int n = 0;
  for (int64_t t : waves) {
    if (!inRun(t)) continue;
    const double wx = x(static_cast<double>(t));
    if (manyWaves) {
      const long column = std::lround(wx);
      // Waves come in time order, so comparing with the last column drawn is enough to find
      // repeats.
      if (column == lastColumn) continue;
      lastColumn = column;
    }
    const std::string at = Num(manyWaves ? static_cast<double>(lastColumn) : wx, 1);
    svg.append("<line class=\"wave\" x1=\"").append(at).append("\" y1=\"").append(waveTop);
    svg.append("\" x2=\"").append(at).append("\" y2=\"").append(waveBottom).append("\"/>\n");
    if (waves.size() <= 40) {
      Text(svg, wx + 3, kPriceTop + 12, "wave " + std::to_string(++n),
           std::string(" fill=\"") + kWaveColour + "\" stroke=\"none\" font-size=\"10\"");
    }
  }
  svg += "</g>\n";

  // Every fill keeps its own marker (with its tooltip); colour on the group
  // keeps a year of them small.
  svg += "<g id=\"fills\" stroke=\"#fff\">\n";
  // Sells are written second and lie over buys at the same spot.
  for (const bool buy : {true, false}) {
    svg += std::string("<g fill=\"") + (buy ? kBuyColour : kSellColour) + "\">\n";
    for (const ReportFill& f : r.fills) {
      if (f.buy != buy) continue;
      svg += "<circle class=\"fill\" cx=\"" + Num(px(f.time), 1) + "\" cy=\"" +
             Num(price(f.price), 1) + "\" r=\"4\"><title>" + (buy ? "BUY " : "SELL ") +
             Short(f.qty) + " at " + Short(f.price) + "</title></circle>\n";
    }
    svg += "</g>\n";
  }
  // Closes the fills group and the price panel, which also holds the orders, the path and the
  // waves.
  svg += "</g>\n</g>\n";

  // Profit panel.
  svg += "<g id=\"profit-panel\">\n";
  Frame(svg, kProfitTop, kProfitBottom);
  Text(svg, kLeft, kProfitTop - 8, "cumulative realised profit (" + r.quote + ", after fees)");
  ValueAxis(svg, pnl, kProfitTop, kProfitBottom, r.quote);
  Line(svg, kLeft, pnl(0), kRight, pnl(0), "#999");
  // Keeps the line inside the frame when a fill lies outside the run. Clamping does not change the
  // order of the points, which Thin relies on.
  for (auto& [t, v] : profit) t = std::clamp(t, from, to);
  svg += "<polyline id=\"profit\" fill=\"none\" stroke=\"" + std::string(kProfitColour) +
         "\" stroke-width=\"2\" points=\"" + Points(Thin(profit, x), x, pnl) + "\"/>\n";
  svg += "</g>\n";

  // Drawdown panel, as an area below zero.
  svg += "<g id=\"drawdown-panel\">\n";
  Frame(svg, kDrawdownTop, kDrawdownBottom);
  Text(svg, kLeft, kDrawdownTop - 8,
       "drawdown: equity (" + r.quote + " + " + r.base + " at the bid) below its peak so far, in " +
           r.quote);
  ValueAxis(svg, dd, kDrawdownTop, kDrawdownBottom, r.quote);
  Line(svg, kLeft, dd(0), kRight, dd(0), "#999");
  if (!drawdown.empty()) {
    for (auto& [t, v] : drawdown) t = std::clamp(t, from, to);
    std::vector<Point> thin = Thin(drawdown, x);
    if (thin.back().first < to) thin.emplace_back(to, thin.back().second);
    const std::string zero = Num(dd(0), 1);
    // The outline starts and ends on the zero line, so the filled area is the gap between zero and
    // the curve.
    svg += "<polygon id=\"drawdown\" fill=\"" + std::string(kDrawdownColour) +
           "\" fill-opacity=\"0.35\" stroke=\"" + kDrawdownColour + "\" points=\"" +
           Num(x(static_cast<double>(thin.front().first)), 1) + "," + zero + " " +
           Points(thin, x, dd, true) + " " + Num(x(static_cast<double>(thin.back().first)), 1) +
           "," + zero + "\"/>\n";
  }
  if (equity.maxDrawdown > 0) {
    const double tx = px(equity.troughMs);
    // The label is placed at the lowest point and turned to end there when fewer than 80 pixels
    // remain on its right. Dividing by 1000 keeps a few significant digits: 12.34 gives a spacing
    // of 0.01234 and so 2 decimals.
    Text(svg, std::min(tx + 4, kRight - 4.0), dd(-equity.maxDrawdown) + 12,
         "max " + Num(equity.maxDrawdown, DecimalsFor(equity.maxDrawdown / 1000)),
         std::string(" font-size=\"10\" fill=\"") + kDrawdownColour + "\"" +
             (tx + 80 > kRight ? " text-anchor=\"end\"" : ""));
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace sim::report
