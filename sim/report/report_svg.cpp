#include "report/report_svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace sim::report {

namespace {

constexpr int kWidth = 1200;
constexpr int kLeft = 90, kRight = 1170;           // plot area, both panels
constexpr int kPriceTop = 76, kPriceBottom = 470;  // price panel
constexpr int kProfitTop = 520, kProfitBottom = 680;
constexpr int kHeight = 740;

constexpr const char* kBuyColour = "#1f77b4";
constexpr const char* kSellColour = "#d62728";
constexpr const char* kPathColour = "#555555";
constexpr const char* kProfitColour = "#2ca02c";
constexpr const char* kWaveColour = "#9467bd";

// Locale-free fixed text.
std::string Num(double v, int decimals = 2) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string text(buf, r.ptr);
  // A small negative value rounds to "-0.00"; show it as zero.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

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

std::string ClockText(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

// Digits that tell ticks of this spacing apart.
int DecimalsFor(double spacing) {
  if (spacing <= 0 || !std::isfinite(spacing)) return 2;
  int d = static_cast<int>(std::ceil(-std::log10(spacing)));
  return std::clamp(d, 0, 8);
}

struct Scale {
  double from, to;  // data range
  double lo, hi;    // pixel range (lo maps from `from`)
  double operator()(double v) const {
    if (to <= from) return (lo + hi) / 2;
    return lo + (v - from) * (hi - lo) / (to - from);
  }
};

void Line(std::string& svg, double x1, double y1, double x2, double y2, const char* colour,
          const std::string& extra = "") {
  svg += "<line x1=\"" + Num(x1, 1) + "\" y1=\"" + Num(y1, 1) + "\" x2=\"" + Num(x2, 1) +
         "\" y2=\"" + Num(y2, 1) + "\" stroke=\"" + colour + "\"" + extra + "/>\n";
}

void Text(std::string& svg, double x, double y, const std::string& text,
          const std::string& extra = "") {
  svg += "<text x=\"" + Num(x, 1) + "\" y=\"" + Num(y, 1) + "\"" + extra + ">" + Escape(text) +
         "</text>\n";
}

// The path thinned to the lowest and highest point of every pixel column, in
// time order, so a long run stays a small file without losing its extremes.
std::vector<std::pair<int64_t, double>> Thin(const std::vector<std::pair<int64_t, double>>& path,
                                             const Scale& x) {
  constexpr size_t kMaxPoints = 2 * static_cast<size_t>(kRight - kLeft);
  if (path.size() <= kMaxPoints) return path;
  std::vector<std::pair<int64_t, double>> out;
  size_t i = 0;
  while (i < path.size()) {
    const long column = std::lround(x(static_cast<double>(path[i].first)));
    size_t lo = i, hi = i, j = i;
    for (; j < path.size() && std::lround(x(static_cast<double>(path[j].first))) == column; ++j) {
      if (path[j].second < path[lo].second) lo = j;
      if (path[j].second > path[hi].second) hi = j;
    }
    out.push_back(path[std::min(lo, hi)]);
    if (lo != hi) out.push_back(path[std::max(lo, hi)]);
    i = j;
  }
  return out;
}

void Axis(std::string& svg, const Scale& y, double top, double bottom, const std::string& unit) {
  const double span = y.to - y.from;
  const double step = span > 0 ? span / 4 : 1;
  const int decimals = DecimalsFor(step / 10);
  for (int k = 0; k <= 4; ++k) {
    const double v = y.from + step * k;
    const double py = y(v);
    if (py < top - 0.5 || py > bottom + 0.5) continue;
    Line(svg, kLeft, py, kRight, py, "#e5e5e5");
    Text(svg, kLeft - 6, py + 4, Num(v, decimals), " text-anchor=\"end\"");
  }
  Text(svg, 12, (top + bottom) / 2, unit,
       " transform=\"rotate(-90 12 " + Num((top + bottom) / 2, 1) + ")\" text-anchor=\"middle\"");
}

}  // namespace

std::vector<int64_t> WaveCloseTimes(const std::vector<ReportFill>& fills) {
  constexpr double kTolerance = 0.02;  // of the wave's largest position
  std::vector<int64_t> closes;
  double position = 0, peak = 0;
  for (const ReportFill& f : fills) {
    const double before = position;
    position += f.buy ? f.qty : -f.qty;
    peak = std::max(peak, std::fabs(position));
    const bool crossed = (before > 0 && position < 0) || (before < 0 && position > 0);
    if (peak > 0 && (crossed || std::fabs(position) <= peak * kTolerance)) {
      closes.push_back(f.time);
      position = 0;
      peak = 0;
    }
  }
  return closes;
}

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
  engine.AdvanceTo(nowMs);
  RunReport r;
  r.symbol = sym->symbol;
  r.base = sym->base;
  r.quote = sym->quote;
  r.toMs = std::max(nowMs, engine.Now());
  if (const auto* history = engine.History(symbol)) {
    r.prices.reserve(history->size());
    for (const PricePoint& p : *history) r.prices.emplace_back(p.time, p.price.ToDouble());
  }
  r.fromMs = r.prices.empty() ? r.toMs : r.prices.front().first;

  // allOrders answers at most 1000 at a time: page through by order id.
  HistoryQuery q;
  q.apiKey = apiKey;
  q.symbol = symbol;
  q.limit = 1000;
  q.orderId = 0;
  for (;;) {
    auto page = engine.AllOrders(q, nowMs);
    if (!page || page->empty()) break;
    for (const Order& o : *page) {
      ReportOrder ro;
      ro.placed = o.time;
      ro.open = o.IsOpen();
      ro.ended = ro.open ? r.toMs : o.updateTime;
      ro.price = o.price.ToDouble();
      ro.buy = o.side == Side::kBuy;
      ro.filled = o.status == OrderStatus::kFilled;
      if (o.type != OrderType::kMarket) r.orders.push_back(ro);
    }
    q.orderId = page->back().orderId + 1;
    if (page->size() < 1000) break;
  }

  for (const LedgerEntry& e : engine.Ledger()) {
    const Trade& t = e.trade;
    if (t.apiKey != apiKey || t.symbol != symbol) continue;
    r.fills.push_back(ReportFill{t.time, t.price.ToDouble(), t.qty.ToDouble(), t.side == Side::kBuy,
                                 t.realisedPnl.ToDouble()});
  }
  const Profit profit = engine.ProfitOf(apiKey, symbol);
  r.realised = profit.realised.ToDouble();
  r.commissions = profit.commissions.ToDouble();
  *out = std::move(r);
  return true;
}

std::string RenderRunReportSvg(const RunReport& r) {
  const int64_t from = std::min(r.fromMs, r.toMs);
  const int64_t to = std::max(r.toMs, from + 1);
  const Scale x{static_cast<double>(from), static_cast<double>(to), kLeft, kRight};
  auto inRun = [&](int64_t t) { return t >= from && t <= to; };

  // Price range: the path, the orders and the fills, with a margin.
  double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
  auto take = [&](double p) {
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  };
  for (const auto& [t, p] : r.prices) take(p);
  for (const ReportOrder& o : r.orders) take(o.price);
  for (const ReportFill& f : r.fills) take(f.price);
  if (lo > hi) lo = hi = 0;
  const double margin = std::max((hi - lo) * 0.05, std::max(std::fabs(hi) * 1e-4, 1e-8));
  const Scale price{lo - margin, hi + margin, kPriceBottom, kPriceTop};

  // Cumulative realised profit, stepping at each fill.
  std::vector<std::pair<int64_t, double>> profit{{from, 0.0}};
  double total = 0, pmin = 0, pmax = 0;
  for (const ReportFill& f : r.fills) {
    total += f.realisedPnl;
    profit.emplace_back(f.time, total);
    pmin = std::min(pmin, total);
    pmax = std::max(pmax, total);
  }
  const double pmargin = std::max((pmax - pmin) * 0.1, 1e-8);
  const Scale pnl{pmin - pmargin, pmax + pmargin, kProfitBottom, kProfitTop};
  const std::vector<int64_t> waves = WaveCloseTimes(r.fills);

  // Which side opens a wave: the side of the first fill (else of the first order).
  bool entryBuy = true;
  if (!r.fills.empty())
    entryBuy = r.fills.front().buy;
  else if (!r.orders.empty())
    entryBuy = r.orders.front().buy;

  std::string svg;
  svg.reserve(size_t{64} * 1024);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(kHeight) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
         " " + std::to_string(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#222\">\n";
  svg += "<title>" + Escape(r.symbol + " run report") + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  Text(svg, kLeft, 22, r.symbol + " run " + ClockText(from) + " to " + ClockText(to) + " UTC",
       " font-size=\"16\" font-weight=\"bold\"");
  Text(svg, kLeft, 40,
       std::to_string(waves.size()) + (waves.size() == 1 ? " wave" : " waves") + " closed, " +
           std::to_string(r.fills.size()) + " fills, realised profit " + Num(r.realised, 8) + " " +
           r.quote + " (fees " + Num(r.commissions, 8) + " " + r.quote + " included)");

  // Legend.
  const std::string entryName = entryBuy ? "BUY entry orders" : "SELL entry orders";
  const std::string exitName = entryBuy ? "SELL take-profit orders" : "BUY take-profit orders";
  struct Key {
    const char* colour;
    std::string label;
    const char* dash;
  };
  const Key keys[] = {{kPathColour, "price (bid)", ""},
                      {entryBuy ? kBuyColour : kSellColour, entryName, " stroke-dasharray=\"4 3\""},
                      {entryBuy ? kSellColour : kBuyColour, exitName, ""},
                      {kWaveColour, "wave closed", " stroke-dasharray=\"6 4\""}};
  double lx = kLeft;
  for (const Key& k : keys) {
    Line(svg, lx, 56, lx + 20, 56, k.colour, std::string(" stroke-width=\"2\"") + k.dash);
    Text(svg, lx + 24, 60, k.label);
    lx += 36 + 6.5 * static_cast<double>(k.label.size());
  }

  // Price panel.
  svg += "<g id=\"price-panel\">\n";
  svg += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kPriceTop) +
         "\" width=\"" + std::to_string(kRight - kLeft) + "\" height=\"" +
         std::to_string(kPriceBottom - kPriceTop) + "\" fill=\"none\" stroke=\"#999\"/>\n";
  Axis(svg, price, kPriceTop, kPriceBottom, r.quote);
  for (int k = 0; k <= 4; ++k) {
    const double t = static_cast<double>(from) + static_cast<double>(to - from) * k / 4;
    const double px = x(t);
    Line(svg, px, kPriceBottom, px, kPriceBottom + 5, "#999");
    Text(svg, px, kPriceBottom + 18, ClockText(static_cast<int64_t>(t)), " text-anchor=\"middle\"");
  }

  svg += "<g id=\"orders\">\n";
  for (const ReportOrder& o : r.orders) {
    const int64_t a = std::max(o.placed, from), b = std::min(std::max(o.ended, o.placed), to);
    if (b < a) continue;
    const bool entry = o.buy == entryBuy;
    const char* colour = o.buy ? kBuyColour : kSellColour;
    std::string extra = std::string(" stroke-width=\"") + (entry ? "1" : "2") + "\"";
    if (entry) extra += " stroke-dasharray=\"4 3\"";
    if (!o.open && !o.filled) extra += " stroke-opacity=\"0.45\"";  // cancelled or expired
    extra += std::string(" class=\"") + (entry ? "entry" : "take-profit") + "\"";
    Line(svg, x(static_cast<double>(a)), price(o.price), x(static_cast<double>(b)) + 1,
         price(o.price), colour, extra);
  }
  svg += "</g>\n";

  const auto path = Thin(r.prices, x);
  if (!path.empty()) {
    svg += "<polyline id=\"price-path\" fill=\"none\" stroke=\"" + std::string(kPathColour) +
           "\" stroke-width=\"1\" points=\"";
    for (const auto& [t, p] : path) {
      svg += Num(x(static_cast<double>(t)), 1) + "," + Num(price(p), 1) + " ";
    }
    svg += "\"/>\n";
  }

  svg += "<g id=\"waves\">\n";
  int n = 0;
  for (int64_t t : waves) {
    if (!inRun(t)) continue;
    const double px = x(static_cast<double>(t));
    Line(svg, px, kPriceTop, px, kProfitBottom, kWaveColour,
         " stroke-width=\"1\" stroke-dasharray=\"6 4\" class=\"wave\"");
    Text(svg, px + 3, kPriceTop + 12, "wave " + std::to_string(++n),
         std::string(" fill=\"") + kWaveColour + "\" font-size=\"10\"");
  }
  svg += "</g>\n";

  svg += "<g id=\"fills\">\n";
  for (const ReportFill& f : r.fills) {
    svg += "<circle class=\"fill\" cx=\"" + Num(x(static_cast<double>(f.time)), 1) + "\" cy=\"" +
           Num(price(f.price), 1) + "\" r=\"4\" fill=\"" + (f.buy ? kBuyColour : kSellColour) +
           "\" stroke=\"#fff\"><title>" + (f.buy ? "BUY " : "SELL ") + Num(f.qty, 8) + " at " +
           Num(f.price, 8) + "</title></circle>\n";
  }
  svg += "</g>\n</g>\n";

  // Profit panel.
  svg += "<g id=\"profit-panel\">\n";
  svg += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kProfitTop) +
         "\" width=\"" + std::to_string(kRight - kLeft) + "\" height=\"" +
         std::to_string(kProfitBottom - kProfitTop) + "\" fill=\"none\" stroke=\"#999\"/>\n";
  Text(svg, kLeft, kProfitTop - 8, "cumulative realised profit (" + r.quote + ", after fees)");
  Axis(svg, pnl, kProfitTop, kProfitBottom, r.quote);
  Line(svg, kLeft, pnl(0), kRight, pnl(0), "#999");
  svg += "<polyline id=\"profit\" fill=\"none\" stroke=\"" + std::string(kProfitColour) +
         "\" stroke-width=\"2\" points=\"";
  double last = 0;
  for (const auto& [t, v] : profit) {
    const double px = x(static_cast<double>(std::clamp(t, from, to)));
    svg += Num(px, 1) + "," + Num(pnl(last), 1) + " " + Num(px, 1) + "," + Num(pnl(v), 1) + " ";
    last = v;
  }
  svg += Num(static_cast<double>(kRight), 1) + "," + Num(pnl(last), 1) + "\"/>\n";
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace sim::report
