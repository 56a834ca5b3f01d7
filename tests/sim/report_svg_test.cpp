// The run report: the equity curve and its drawdown, and a chart that stays
// small and truthful for a year of history.
#include "report/report_svg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace sim::report {
namespace {

constexpr int64_t kMin = 60'000, kDay = 24 * 60 * kMin;
constexpr int64_t kJan2024 = 1704067200000;  // 2024-01-01T00:00:00Z

ReportFill Fill(int64_t t, bool buy, double price, double qty, double fee = 0,
                const std::string& feeAsset = "USDT", double feeInQuote = 0) {
  ReportFill f;
  f.time = t;
  f.buy = buy;
  f.price = price;
  f.qty = qty;
  f.fee = fee;
  f.feeAsset = feeAsset;
  f.feeInQuote = feeInQuote;
  return f;
}

RunReport Report(std::vector<std::pair<int64_t, double>> prices, std::vector<ReportFill> fills,
                 double startBase, double startQuote) {
  RunReport r;
  r.symbol = "BTCUSDT";
  r.base = "BTC";
  r.quote = "USDT";
  r.prices = std::move(prices);
  r.fills = std::move(fills);
  r.fromMs = r.prices.empty() ? 0 : r.prices.front().first;
  r.toMs = r.prices.empty() ? 0 : r.prices.back().first;
  r.startBase = startBase;
  r.startQuote = startQuote;
  return r;
}

TEST(ReportEquity, DrawdownWorkedByHand) {
  struct Case {
    const char* name;
    RunReport report;
    double maxDrawdown, lastEquity;
    int64_t peakMs, troughMs;
  };
  const Case cases[] = {
      // 1000 USDT, buy 1 at 100: worth 1000, then 980 at 80, then 1020 at 120.
      {"buy then dip", Report({{0, 100}, {2, 80}, {3, 120}}, {Fill(1, true, 100, 1)}, 0, 1000), 20,
       1020, 0, 2},
      // The fee in quote is lost at once; the BTC sold no longer follows the price.
      {"sell with a quote fee", Report({{0, 100}, {2, 50}}, {Fill(1, false, 100, 1, 0.1)}, 1, 0),
       0.1, 99.9, 0, 1},
      // A base fee leaves less BTC to be marked: 0.01 BTC short at 200 is 2.
      {"base fee marked at the bid",
       Report({{0, 100}, {2, 200}, {3, 90}}, {Fill(1, true, 100, 1, 0.01, "BTC", 1)}, 0, 100),
       108.9, 89.1, 2, 3},
      // A BNB fee costs its quote value; the path never moves.
      {"bnb fee", Report({{0, 100}, {2, 100}}, {Fill(1, true, 100, 1, 0.5, "BNB", 0.2)}, 0, 100),
       0.2, 99.8, 0, 1},
      // Fills before any price are marked at their own price.
      {"fills before the path",
       Report({{5, 100}}, {Fill(1, true, 110, 1), Fill(2, true, 90, 1)}, 0, 1000), 20, 1000, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EquityCurve curve = ComputeEquity(c.report);
    ASSERT_EQ(curve.points.size(), c.report.prices.size() + c.report.fills.size());
    EXPECT_NEAR(curve.maxDrawdown, c.maxDrawdown, 1e-9);
    EXPECT_NEAR(curve.points.back().second, c.lastEquity, 1e-9);
    EXPECT_EQ(curve.peakMs, c.peakMs);
    EXPECT_EQ(curve.troughMs, c.troughMs);
  }
  // The fraction is of the peak the fall started from.
  EXPECT_NEAR(ComputeEquity(cases[0].report).maxDrawdownFraction, 0.02, 1e-12);
  EXPECT_EQ(ComputeEquity(Report({}, {}, 0, 5)).maxDrawdown, 0);
}

// The engine gives a fill before the price of the same time when the fill
// came first (a taker order, then the path's step): it is still marked after
// that price, as ComputeEquity merges the two lists.
TEST(ReportEquity, ARecorderFedAsTheRunGoesDrawsComputeEquitysCurve) {
  const RunReport r =
      Report({{0, 100}, {10, 90}, {10, 95}, {20, 80}, {30, 120}, {40, 70}},
             {Fill(10, true, 100, 1), Fill(10, true, 96, 1, 0.5), Fill(25, false, 85, 1, 0.1),
              Fill(40, true, 70, 1), Fill(45, false, 71, 1, 0.02, "BTC", 1.42)},
             0, 1000);
  std::vector<std::pair<int64_t, double>> points;
  EquityRecorder recorder("BTC", "USDT", 0, 1000,
                          [&](int64_t t, double v) { points.emplace_back(t, v); });
  // In the engine's order: each fill before the first price after it.
  recorder.Price(0, 100);
  recorder.Fill(r.fills[0]);
  recorder.Price(10, 90);
  recorder.Fill(r.fills[1]);
  recorder.Price(10, 95);
  recorder.Price(20, 80);
  recorder.Fill(r.fills[2]);
  recorder.Price(30, 120);
  recorder.Price(40, 70);
  recorder.Fill(r.fills[3]);
  recorder.Fill(r.fills[4]);
  recorder.Finish();
  const EquityCurve whole = ComputeEquity(r);
  EXPECT_EQ(points, whole.points);
  EXPECT_EQ(recorder.Figures().maxDrawdown, whole.maxDrawdown);
  EXPECT_EQ(recorder.Figures().troughMs, whole.troughMs);
  // The first fill at 10 comes after both prices at 10.
  ASSERT_GE(points.size(), 4u);
  EXPECT_EQ(points[3].first, 10);
  EXPECT_DOUBLE_EQ(points[3].second, 1000 - 100 + 95);
}

TEST(ReportEquity, AReducedLineKeepsEachBucketsExtremesInTimeOrder) {
  ReducedSeries line(0, 999999, 100);
  std::vector<std::pair<int64_t, double>> all;
  uint64_t x = 12345;
  for (int64_t t = 0; t < 1000000; t += 7) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const double v = static_cast<double>(x >> 40) / 1e4 + (t == 500003 ? 5000 : 0);
    line.Add(t, v);
    all.emplace_back(t, v);
  }
  const auto kept = line.Points();
  EXPECT_LE(kept.size(), 400u);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  for (const auto& p : kept) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), p));
  // Bucket by bucket: the lowest and the highest points are kept, and the
  // first and the last.
  for (int64_t bucket = 0; bucket < 100; ++bucket) {
    const int64_t from = bucket * 10000, to = from + 10000;
    auto in = [&](const auto& p) { return p.first >= from && p.first < to; };
    std::vector<std::pair<int64_t, double>> expected, got;
    std::copy_if(all.begin(), all.end(), std::back_inserter(expected), in);
    std::copy_if(kept.begin(), kept.end(), std::back_inserter(got), in);
    ASSERT_FALSE(got.empty());
    auto byValue = [](const auto& a, const auto& b) { return a.second < b.second; };
    EXPECT_EQ(std::min_element(got.begin(), got.end(), byValue)->second,
              std::min_element(expected.begin(), expected.end(), byValue)->second);
    EXPECT_EQ(std::max_element(got.begin(), got.end(), byValue)->second,
              std::max_element(expected.begin(), expected.end(), byValue)->second);
    EXPECT_EQ(got.front(), expected.front());
    EXPECT_EQ(got.back(), expected.back());
  }
}

class ReportFromEngine : public testing::EngineTest {};

TEST_F(ReportFromEngine, StartsFromTheHoldingsBeforeTheFillsAndEndsAtTheAccount) {
  Give("BTC", "0.5");  // an admin change before trading: part of the start
  MoveTo("30000");
  Place(Limit(Side::kBuy, "29000", "0.1"));
  MoveTo("28900");  // fills; the 0.1% fee is taken in BTC
  Place(Limit(Side::kSell, "29500", "0.05"));
  MoveTo("29600");  // fills; fee in USDT
  MoveTo("29000");

  RunReport r;
  std::string error;
  ASSERT_TRUE(CollectRunReport(engine_, "k", "BTCUSDT", now_, &r, &error)) << error;
  ASSERT_EQ(r.fills.size(), 2u);
  EXPECT_EQ(r.fills[0].feeAsset, "BTC");
  EXPECT_NEAR(r.fills[0].feeInQuote, 0.0001 * 29000, 1e-6);
  EXPECT_EQ(r.fills[1].feeAsset, "USDT");
  EXPECT_NEAR(r.startBase, 0.5, 1e-9);
  EXPECT_NEAR(r.startQuote, 10000, 1e-6);
  // The sell printed at 29500 while the bid stood at 29600: not a bid.
  EXPECT_TRUE(std::none_of(r.prices.begin(), r.prices.end(),
                           [](const auto& point) { return point.second == 29500; }));

  const EquityCurve curve = ComputeEquity(r);
  const double btc = std::stod(Free("BTC")) + std::stod(Locked("BTC"));
  const double usdt = std::stod(Free("USDT")) + std::stod(Locked("USDT"));
  EXPECT_NEAR(curve.points.back().second, usdt + btc * 29000, 1e-6);
  EXPECT_GT(curve.maxDrawdown, 0);

  EXPECT_FALSE(CollectRunReport(engine_, "nobody", "BTCUSDT", now_, &r, &error));
  EXPECT_FALSE(CollectRunReport(engine_, "k", "NOPE", now_, &r, &error));
}

// Every number in a polyline's or polygon's points, as (x, y).
std::vector<std::pair<double, double>> PointsOf(const std::string& svg, const std::string& id) {
  const size_t at = svg.find("id=\"" + id + "\"");
  EXPECT_NE(at, std::string::npos) << id;
  std::vector<std::pair<double, double>> out;
  if (at == std::string::npos) return out;
  const size_t begin = svg.find("points=\"", at) + 8;
  const std::string text = svg.substr(begin, svg.find('"', begin) - begin);
  static const std::regex point(R"((-?[0-9.]+),(-?[0-9.]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), point);
       it != std::sregex_iterator(); ++it) {
    out.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  }
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> TimeLabels(const std::string& svg) {
  const size_t begin = svg.find("<g id=\"time-axis\">");
  const std::string axis = svg.substr(begin, svg.find("</g>", begin) - begin);
  static const std::regex label(R"(<text[^>]*>([^<]*)</text>)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(axis.begin(), axis.end(), label);
       it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// rsvg-convert, when installed, has the final word on whether it renders.
void ExpectRenders(const std::string& svg) {
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) return;
  char path[] = "/tmp/report_svg_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << svg;
  const std::string command = std::string("rsvg-convert ") + path + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::remove(path);
}

// A year of prices about every 16 s (2 million points) with one spike and one
// dip, a fill at each, 20 000 grid fills besides, each with its order at one of
// 40 levels, and 60 000 short-lived orders at 300 levels that no merging joins.
RunReport YearOfHistory() {
  constexpr int kPoints = 2'000'000;
  constexpr int kSpike = 740'123, kDip = 1'300'457;  // mid-column, not on a column edge
  const int64_t step = 365 * kDay / kPoints;
  std::vector<std::pair<int64_t, double>> prices;
  prices.reserve(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    double p = 30000 + (i % 100) * 0.5;
    if (i == kSpike) p = 45000;
    if (i == kDip) p = 20000;
    prices.emplace_back(kJan2024 + i * step, p);
  }
  RunReport r = Report(std::move(prices), {}, 0, 1'000'000);
  r.fills.push_back(Fill(r.prices[kSpike].first, false, 45000, 0.01));
  r.fills.push_back(Fill(r.prices[kDip].first, true, 20000, 0.01));
  for (int i = 0; i < 20'000; ++i) {
    const int64_t t = kJan2024 + static_cast<int64_t>(i) * (365 * kDay / 20'000);
    const double level = 30000 + (i % 40) * 10;
    r.fills.push_back(Fill(t, i % 2 == 0, level, 0.01, 0.3));
    r.orders.push_back({t - 30 * kMin, t, level, i % 2 == 0, false, true});
  }
  for (int i = 0; i < 60'000; ++i) {
    const int64_t t = kJan2024 + static_cast<int64_t>(i) * (365 * kDay / 60'000);
    r.orders.push_back({t, t + kMin, 25000 + (i % 300) * 60.0, true, false, false});
  }
  std::sort(r.fills.begin(), r.fills.end(),
            [](const ReportFill& a, const ReportFill& b) { return a.time < b.time; });
  return r;
}

TEST(ReportSvg, AYearStaysSmallFastAndKeepsSpikesAndEveryFill) {
  const RunReport r = YearOfHistory();
  const auto started = std::chrono::steady_clock::now();
  const std::string svg = RenderRunReportSvg(r);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("year report: %zu prices, %zu fills, %zu orders -> %zu bytes in %.2f s\n",
              r.prices.size(), r.fills.size(), r.orders.size(), svg.size(), seconds);
  EXPECT_LT(svg.size(), 3u * 1024 * 1024);
  EXPECT_LT(seconds, 10.0);  // sanitizer builds included

  EXPECT_EQ(Count(svg, "class=\"fill\""), r.fills.size());
  const size_t orderLines = Count(svg, "class=\"entry\"") + Count(svg, "class=\"take-profit\"");
  EXPECT_GT(orderLines, 40u);
  EXPECT_LT(orderLines, r.orders.size() / 2);
  EXPECT_NE(svg.find("shortest order segments not drawn"), std::string::npos);
  // About 10 000 waves close (every sell ends one): no more lines than pixel columns.
  const size_t waves = WaveCloseTimes(r.fills).size();
  EXPECT_GT(waves, 9000u);
  EXPECT_NE(svg.find(std::to_string(waves) + " waves closed"), std::string::npos);
  EXPECT_LT(Count(svg, "class=\"wave\""), 1200u);

  // The thinned path still reaches the spike and the dip: the fills made
  // there sit exactly on its highest and lowest point.
  const auto path = PointsOf(svg, "price-path");
  EXPECT_LT(path.size(), 10'000u);
  double top = 1e9, bottom = -1e9;
  for (const auto& [x, y] : path) {
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  std::vector<double> extremes;
  for (const char* title : {"<title>SELL 0.01 at 45000<", "<title>BUY 0.01 at 20000<"}) {
    const size_t at = svg.rfind("cy=\"", svg.find(title));
    ASSERT_NE(at, std::string::npos) << title;
    extremes.push_back(std::stod(svg.substr(at + 4)));
  }
  ASSERT_EQ(extremes.size(), 2u);
  EXPECT_DOUBLE_EQ(top, std::min(extremes[0], extremes[1]));
  EXPECT_DOUBLE_EQ(bottom, std::max(extremes[0], extremes[1]));

  for (const std::string& label : TimeLabels(svg)) EXPECT_TRUE(label.ends_with(" 2024")) << label;
  EXPECT_GE(TimeLabels(svg).size(), 4u);
  ExpectRenders(svg);
}

TEST(ReportSvg, TimeLabelsSuitTheSpan) {
  struct Case {
    int64_t span;
    const char* pattern;
  };
  const Case cases[] = {
      {800, R"(\d\d:\d\d:\d\d\.\d\d\d)"},             // under a second
      {90'000, R"(\d\d:\d\d:\d\d)"},                  // a minute and a half
      {30 * kMin, R"(\d\d:\d\d)"},                    // half an hour
      {3 * kDay, R"(\d\d [A-Z][a-z]{2} \d\d:\d\d)"},  // days
      {60 * kDay, R"(\d\d [A-Z][a-z]{2})"},           // two months
      {400 * kDay, R"([A-Z][a-z]{2} 20\d\d)"},        // over a year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const int64_t from = kJan2024 + 17 * kMin + 3'000;
    const std::string svg =
        RenderRunReportSvg(Report({{from, 100}, {from + c.span, 101}}, {}, 0, 0));
    const auto labels = TimeLabels(svg);
    EXPECT_GE(labels.size(), 2u);
    EXPECT_LE(labels.size(), 9u);
    for (const std::string& label : labels) {
      EXPECT_TRUE(std::regex_match(label, std::regex(c.pattern))) << label;
    }
  }
}

TEST(ReportSvg, AGridLevelPlacedAgainAndAgainIsOneLine) {
  RunReport r = Report({{kJan2024, 100}, {kJan2024 + kDay, 100}}, {}, 0, 0);
  for (int i = 0; i < 1000; ++i) {
    const int64_t t = kJan2024 + i * kMin;
    r.orders.push_back({t, t + kMin, 99, true, false, true});
  }
  r.orders.push_back({kJan2024 + 20 * 60 * kMin, kJan2024 + kDay, 99, true, true, false});
  const std::string svg = RenderRunReportSvg(r);
  EXPECT_EQ(Count(svg, "class=\"entry\""), 2u);  // the filled run, and the one still open apart
}

TEST(ReportSvg, DrawdownPanelAndTextAreWellFormed) {
  RunReport r =
      Report({{0, 100}, {60'000, 80}, {120'000, 120}}, {Fill(30'000, true, 100, 1)}, 0, 1000);
  r.symbol = "A<B&\"C'";
  const std::string svg = RenderRunReportSvg(r);
  EXPECT_NE(svg.find("max drawdown 20.00000000 USDT (2.00%)"), std::string::npos);
  EXPECT_EQ(svg.find("A<B"), std::string::npos);
  const auto area = PointsOf(svg, "drawdown");
  ASSERT_GE(area.size(), 4u);
  double deepest = -1e9;
  for (const auto& [x, y] : area) deepest = std::max(deepest, y);
  EXPECT_GT(deepest, area.front().second);  // goes below the zero line
  ExpectRenders(svg);
}

}  // namespace
}  // namespace sim::report
