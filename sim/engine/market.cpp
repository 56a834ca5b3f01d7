/*
 * Builds the price tape around the exchange clock and answers market data requests from it.
 * InitPaths and FeedPath turn replayed candles into timed points, while InitHistory and
 * ExtendHistory supply prices from before the start. FeedPath writes the starting price into the
 * last history point, so one must exist before InitPaths runs. TrimTape later drops old points and
 * resets what depended on their positions. The request methods call AdvanceTo first, so they read
 * the state at the current time; Klines joins sym.before and sym.history, the others use the live
 * state alone.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "engine/internal.h"
#include "engine/tape.h"

namespace sim {
namespace {

constexpr int64_t kMinuteMs = int64_t{60} * 1000;
constexpr int64_t kDayMs = kMinuteMs * 60 * 24;

// C++ division truncates toward zero, which would put times before 1970 in the wrong bucket: -1 /
// 1000 gives 0, but the floor is -1. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 → (year, month 1..12); the civil-calendar algorithm.
void CivilFromDays(int64_t z, int64_t* y, int* m) {
  // Shifts the origin to 0000-03-01. Years that start in March put the leap day last, and the
  // calendar repeats every 400 years, or 146097 days.
  z += 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here, so 0 to 9 are March to December and 10 and 11 are January and
  // February of the next civil year.
  int64_t mp = (5 * doy + 2) / 153;
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

// The inverse of CivilFromDays. For 1970-01-01 the March-based year is 1969, so era is 4, yoe 369,
// doy 306 and doe 135080; 4 × 146097 + 135080 − 719468 gives 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Bucket arithmetic for one kline interval; months follow the calendar,
// weeks start on Monday.
struct Interval {
  int64_t ms = 0;  // 0 for "1M"

  // Returns the open time of the bucket holding t. For weeks, t = 0 is a Thursday: the floor of -4
  // / 7 days is -1, so the bucket starts at day -3, Monday 1969-12-29.
  int64_t Start(int64_t t) const {
    if (ms == 0) {
      int64_t y;
      int m;
      CivilFromDays(FloorDiv(t, kDayMs), &y, &m);
      return DaysFromCivil(y, m, 1) * kDayMs;
    }
    int64_t offset = ms == 7 * kDayMs ? 4 * kDayMs : 0;  // 1970-01-05 was a Monday
    return FloorDiv(t - offset, ms) * ms + offset;
  }
  // Expects a bucket's open time; for fixed lengths any other time would give a point inside the
  // next bucket.
  int64_t Next(int64_t start) const {
    if (ms != 0) return start + ms;
    int64_t y;
    int m;
    CivilFromDays(FloorDiv(start, kDayMs), &y, &m);
    return m == 12 ? DaysFromCivil(y + 1, 1, 1) * kDayMs : DaysFromCivil(y, m + 1, 1) * kDayMs;
  }
  // For months, one millisecond before the start lies in the previous month, and Start finds its
  // first day whatever its length.
  int64_t Prev(int64_t start) const { return ms != 0 ? start - ms : Start(start - 1); }
};

// Matching is case-sensitive, which is what tells "1m", a minute, from "1M", a month.
std::optional<Interval> ParseInterval(std::string_view text) {
  static const std::pair<const char*, int64_t> kIntervals[] = {{"1s", 1000},
                                                               {"1m", kMinuteMs},
                                                               {"3m", 3 * kMinuteMs},
                                                               {"5m", 5 * kMinuteMs},
                                                               {"15m", 15 * kMinuteMs},
                                                               {"30m", 30 * kMinuteMs},
                                                               {"1h", 60 * kMinuteMs},
                                                               {"2h", 120 * kMinuteMs},
                                                               {"4h", 240 * kMinuteMs},
                                                               {"6h", 360 * kMinuteMs},
                                                               {"8h", 480 * kMinuteMs},
                                                               {"12h", 720 * kMinuteMs},
                                                               {"1d", kDayMs},
                                                               {"3d", 3 * kDayMs},
                                                               {"1w", 7 * kDayMs},
                                                               {"1M", 0}};
  for (const auto& [name, ms] : kIntervals)
    if (text == name) return Interval{ms};
  return std::nullopt;
}

// Longer steps further back keep a deep history cheap; the volatility and
// volume per unit of time stay those of the path.
constexpr int64_t kStepsPerTier = 50000;
// Caps the step multiplier at 10^9, however far back the walk goes.
constexpr int kMaxTier = 9;

// Never below 1 ms, since a zero step would keep the backward walk from moving in time. A tickMs
// of 1000 at speed 4 gives 250.
int64_t PathStepMs(const PathConfig& path) {
  return std::max<int64_t>(1, std::llround(static_cast<double>(path.tickMs) / path.speed));
}

}  // namespace

bool IsValidInterval(std::string_view interval) {
  return ParseInterval(interval).has_value();
}

// Adding half a tick before flooring rounds halves up: with a tick of 0.01, 1.005 becomes 1.01. A
// price of 0.001 would floor to zero and is raised to 0.01. A zero tick means no rounding.
Decimal RoundToTick(Decimal price, Decimal tick) {
  if (tick.IsZero()) return price;
  Decimal rounded = (price + Decimal::FromUnits(tick.units() / 2)).FloorTo(tick);
  return rounded < tick ? tick : rounded;
}

Decimal AveragePrice(const SymbolState& sym, int minutes, int64_t nowMs) {
  // The end is exclusive, so adding 1 to both bounds includes a print at nowMs and keeps the
  // window exactly `minutes` long.
  Span span = Summarise(sym.history, nowMs - minutes * kMinuteMs + 1, nowMs + 1);
  // Without volume there is nothing to weigh, and the division below would be by zero.
  if (span.volume.IsZero()) return sym.history.back().price;
  return span.quoteVolume.Div(span.volume);
}

// Expects an empty *candles, because the header and ordering checks look at what it already holds.
// On failure the rows read so far stay in it.
bool ReadCsvCandles(const std::string& file, std::vector<PathCandle>* candles, std::string* error) {
  std::ifstream in(file);
  if (!in) {
    *error = "cannot read price path file " + file;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in an error message matches the file.
    ++number;
    // getline leaves the carriage return of Windows line endings in place.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream row(line);
    std::string field;
    while (std::getline(row, field, ',')) fields.push_back(field);
    // Digits only, so a signed or padded open time is refused as well as a text header.
    bool numeric = !fields.empty() && !fields[0].empty() &&
                   std::all_of(fields[0].begin(), fields[0].end(),
                               [](char c) { return c >= '0' && c <= '9'; });
    if (!numeric && candles->empty() && number == 1) continue;  // header
    auto bad = [&](const std::string& why) {
      *error = file;
      *error += " line " + std::to_string(number) + ": " + why;
      *error += " (expected openTime,open,high,low,close[,volume])";
      return false;
    };
    if (fields.size() < 5 || !numeric) return bad("not a candle");
    PathCandle c;
    try {
      // Digits alone can still overflow, in which case stoll throws.
      c.openTime = std::stoll(fields[0]);
    } catch (const std::exception&) {
      return bad("bad open time");
    }
    Decimal* prices[] = {&c.open, &c.high, &c.low, &c.close};
    for (int i = 0; i < 4; ++i) {
      auto d = Decimal::Parse(fields[static_cast<size_t>(i) + 1]);
      if (!d || d->IsZero() || d->IsNegative()) return bad("prices must be positive decimals");
      *prices[i] = *d;
    }
    // Volume is optional: a missing, unreadable or negative one leaves the candle's default and
    // does not reject the row.
    if (fields.size() > 5) {
      auto v = Decimal::Parse(fields[5]);
      if (v && !v->IsNegative()) c.volume = *v;
    }
    // Equal times are refused too, since candle lengths come from the differences between open
    // times.
    if (!candles->empty() && c.openTime <= candles->back().openTime)
      return bad("open times must ascend");
    candles->push_back(c);
  }
  if (candles->empty()) {
    *error = file + " holds no candles";
    return false;
  }
  return true;
}

namespace {

// A candle's four points, as a path walks it: open, the nearer extreme, the
// other one, close, a quarter of its length apart on the exchange clock.
template <typename Emit>
void LayOutCandle(const PathFeed& feed, double speed, const SymbolConfig& cfg, const PathCandle& c,
                  int64_t length, Emit emit) {
  // Maps candle time to the exchange clock, compressed by `speed`. Candles before feed.first land
  // before startMs.
  auto at = [&](int64_t candleTime) {
    return feed.startMs +
           static_cast<int64_t>(static_cast<double>(candleTime - feed.first) / speed);
  };
  const int64_t t0 = at(c.openTime);
  // A 60000 ms candle at speed 2 lasts 30000 ms, so its points fall at 0, 7500, 15000 and 22500;
  // the close prints a quarter before the next open.
  const int64_t quarter = std::max<int64_t>(0, (at(c.openTime + length) - t0) / 4);
  // A rising or flat candle visits its low first, a falling one its high.
  const bool rising = c.close >= c.open;
  const Decimal path[] = {c.open, rising ? c.low : c.high, rising ? c.high : c.low, c.close};
  // Rounded down so the four prints never exceed the candle's volume; the remainder is dropped. A
  // volume of 10 with a step of 1 gives four prints of 2.
  const Decimal qty =
      c.volume.Div(Decimal::FromInt(4), Decimal::Round::kDown).FloorTo(cfg.stepSize);
  for (int k = 0; k < 4; ++k) emit(k, t0 + k * quarter, RoundToTick(path[k], cfg.tickSize), qty);
}

// The candle's length: the step to the next one, else from the one before.
int64_t CandleLength(const PathFeed& feed) {
  // The last candle has no successor and borrows the previous step; a lone candle counts as one
  // minute. feed.current must be set.
  if (feed.next) return feed.next->openTime - feed.current->openTime;
  return feed.previousOpen ? feed.current->openTime - *feed.previousOpen : kMinuteMs;
}

void ReadNext(PathFeed& feed) {
  // Saved before current is replaced, because CandleLength needs it once the source runs dry.
  feed.previousOpen = feed.current->openTime;
  feed.current = feed.next;
  PathCandle c;
  if (feed.current && feed.source->Next(&c))
    feed.next = c;
  else
    feed.next.reset();
}

}  // namespace

void InitPaths(Engine::State& s, int64_t startMs) {
  // Cleared before the early returns, so a path that is not replayed keeps no feed from an earlier
  // setup.
  s.feed = PathFeed{};
  if (s.config.path.kind != PathKind::kCsv || !s.config.path.source) return;
  SymbolState* sym =
      s.config.path.symbol.empty() ? &s.symbols.front() : s.Sym(s.config.path.symbol);
  if (!sym) return;
  PathFeed& feed = s.feed;
  feed.source = s.config.path.source;
  feed.symbol = static_cast<size_t>(sym - s.symbols.data());
  feed.startMs = startMs;
  // The source is shared and keeps its position, so a new setup has to start it over.
  feed.source->Rewind();
  // The rows before csvStartAt are the market's history (nothing before
  // them); the first one at or after it, or else the last row, is replayed
  // from startMs.
  std::vector<PathCandle> earlier;
  PathCandle c;
  while (feed.source->Next(&c)) {
    if (c.openTime >= s.config.path.csvStartAt) {
      feed.current = c;
      break;
    }
    earlier.push_back(c);
  }
  // With no row at or after csvStartAt, the last earlier row moves over to be replayed; an empty
  // source leaves the feed idle.
  if (!feed.current) {
    if (earlier.empty()) return;
    feed.current = earlier.back();
    earlier.pop_back();
  }
  // Read ahead now, because the length of the current candle depends on the next open time.
  if (feed.source->Next(&c)) feed.next = c;
  // LayOutCandle measures from this time, so it must be set before the earlier candles are laid
  // out.
  feed.first = feed.current->openTime;
  sym->before.clear();
  for (size_t i = 0; i < earlier.size(); ++i) {
    // The last earlier candle ends where the replay begins.
    const int64_t length =
        (i + 1 < earlier.size() ? earlier[i + 1].openTime : feed.first) - earlier[i].openTime;
    LayOutCandle(
        feed, s.config.path.speed, sym->cfg, earlier[i], length,
        [&](int, int64_t t, Decimal price, Decimal qty) {
          const bool up = !sym->before.empty() && price > sym->before.back().price;
          // These points take no ids from nextTradeId, which starts at 1: 0 marks one with volume,
          // -1 a bare price.
          sym->before.push_back(PricePoint{t, price, qty, qty.IsZero() ? -1 : 0, false, up});
        });
  }
  if (!earlier.empty()) feed.previousOpen = earlier.back().openTime;
  FeedPath(s, *sym);
}

void FeedPath(Engine::State& s, SymbolState& sym, int64_t throughMs) {
  PathFeed& feed = s.feed;
  // Laid out in batches, the played ones let go before each.
  constexpr size_t kBatch = 16384;  // points
  auto ahead = [&] { return sym.csv.size() - sym.csvNext; };
  auto reaches = [&] { return !sym.csv.empty() && sym.csv.back().time > throughMs; };
  // Nothing to do when the feed has ended or belongs to another symbol, or when a full batch lies
  // ahead and already passes throughMs.
  if (!feed.current || &sym != &s.symbols[feed.symbol] || (ahead() >= kBatch && reaches())) return;
  if (sym.csvNext >= kBatch) {
    // Erasing only after a full batch has been played keeps the cost of shifting the rest low.
    // csvNext indexes this vector and must be reset with it.
    sym.csv.erase(sym.csv.begin(), sym.csv.begin() + static_cast<std::ptrdiff_t>(sym.csvNext));
    sym.csvNext = 0;
  }
  // Stops once two batches lie ahead and the last point is past throughMs, or when the candles run
  // out. The default throughMs is passed by the first point, leaving batch size to decide.
  while (feed.current && (ahead() < 2 * kBatch || !reaches())) {
    LayOutCandle(feed, s.config.path.speed, sym.cfg, *feed.current, CandleLength(feed),
                 [&](int k, int64_t t, Decimal price, Decimal qty) {
                   // The first replayed candle's open is also the starting price.
                   if (!feed.replaying && k == 0) {
                     // Replaces the price of the existing starting point, so the tape gains no
                     // extra print.
                     sym.bid = price;
                     sym.history.back().price = sym.bid;
                   }
                   sym.csv.push_back(CsvPoint{t, price, qty});
                 });
    // Set after the whole candle, so later opens leave the bid alone until they are played.
    feed.replaying = true;
    ReadNext(feed);
  }
}

void TrimTape(const Engine::State& s, SymbolState& sym) {
  const int64_t keep = s.config.options.tapeKeepMs;
  if (keep <= 0) return;
  // Age is measured from the newest point. With a keep of 24 hours, nothing goes until the oldest
  // point is more than 36 hours behind it; then the tape is cut back to about 24.
  const int64_t cutoff = sym.history.back().time - keep;
  // Half the kept span at a time, so a point is moved only a few times.
  if (sym.history.front().time >= cutoff - keep / 2) return;
  auto first = std::lower_bound(sym.history.begin(), sym.history.end(), cutoff,
                                [](const PricePoint& p, int64_t t) { return p.time < t; });
  // Guards the step back below, which needs a point before `first`.
  if (first == sym.history.begin()) return;
  --first;  // the price carried into what is kept
  if (first == sym.history.begin()) return;
  // Counted before the erase, which invalidates `first`.
  sym.tapeDropped += first - sym.history.begin();
  sym.history.erase(sym.history.begin(), first);
  // One older point remains for its price, but completeness is promised only from the cutoff,
  // which Klines uses to leave out partial candles.
  sym.tapeFromMs = cutoff;
  sym.ticker = SlidingSpan();  // its places in the tape moved
  // What lay before the start lies before the drop too.
  sym.before.clear();
  sym.before.shrink_to_fit();
  // Otherwise ExtendHistory would invent random prices for the time whose real points were just
  // dropped.
  sym.backDone = true;
}

void InitHistory(Engine::State& s, int64_t startMs) {
  const PathConfig& path = s.config.path;
  if (path.historyDays <= 0) return;
  for (size_t index = 0; index < s.symbols.size(); ++index) {
    SymbolState& sym = s.symbols[index];
    if (path.kind == PathKind::kRandom) {
      // Mixing in the symbol's index gives symbols separate walks that repeat for the same path
      // seed.
      std::seed_seq seed{static_cast<uint32_t>(path.seed), static_cast<uint32_t>(path.seed >> 32),
                         static_cast<uint32_t>(index), 0x6261636bU};
      sym.backRng.seed(seed);
      // Only arms the walk; ExtendHistory produces points when Klines asks for them.
      sym.backDone = false;
    } else {
      // Uses the bid that InitPaths may just have set.
      sym.before.push_back(
          PricePoint{startMs - path.historyDays * kDayMs, sym.bid, Decimal(), -1, false, false});
    }
  }
}

// Works in blocks of up to kStepsPerTier steps, so it may reach further back than fromMs. Later
// calls continue from the oldest point and never redraw what was already shown.
void ExtendHistory(const Engine::State& s, SymbolState& sym, int64_t fromMs) {
  const PathConfig& path = s.config.path;
  const int64_t start = sym.history.front().time;
  const int64_t first = start - path.historyDays * kDayMs;
  std::vector<PricePoint> tier;
  while (!sym.backDone) {
    int64_t t = sym.before.empty() ? start : sym.before.front().time;
    if (t <= fromMs) break;
    Decimal later = sym.before.empty() ? sym.history.front().price : sym.before.front().price;
    // With a path step of 1000 ms, the first 50000 steps cover about 14 hours; the next 50000 are
    // 10 seconds each and cover almost 6 days.
    int level = static_cast<int>(std::min<int64_t>(sym.backSteps / kStepsPerTier, kMaxTier));
    double scale = std::pow(10.0, level);
    int64_t step = PathStepMs(path) * static_cast<int64_t>(scale);
    // A random walk's spread grows with the square root of time, so a step 100 times longer moves
    // 10 times as far.
    double sigma = path.volatility * std::sqrt(scale);
    tier.clear();
    for (int64_t k = 0; k < kStepsPerTier; ++k) {
      t -= step;
      // The configured days are used up, which ends the walk for good.
      if (t < first) {
        sym.backDone = true;
        break;
      }
      // A normal_distribution may hold a spare value between calls; making it anew leaves backRng
      // as the only state the walk depends on.
      std::normal_distribution<double> move(0.0, 1.0);
      std::uniform_real_distribution<double> volume(0.0, 2.0);
      double z = move(sym.backRng);
      double v = volume(sym.backRng);
      // The exponential keeps prices positive, and the clamp stops a long walk from sinking under
      // one tick or growing without bound.
      double earlier =
          std::clamp(later.ToDouble() * std::exp(sigma * z), sym.cfg.tickSize.ToDouble(), 1e10);
      Decimal price = RoundToTick(Decimal::FromDouble(earlier), sym.cfg.tickSize);
      if (!sym.cfg.minPrice.IsZero()) price = std::max(price, sym.cfg.minPrice);
      if (!sym.cfg.maxPrice.IsZero()) price = std::min(price, sym.cfg.maxPrice);
      // v averages 1, so the mean volume per unit of time is the same in every tier before
      // rounding down to the step size.
      Decimal qty = Decimal::FromDouble(path.stepVolume * scale * v).FloorTo(sym.cfg.stepSize);
      // The later print took the price from here to where it went.
      PricePoint* next = !tier.empty()         ? &tier.back()
                         : !sym.before.empty() ? &sym.before.front()
                                               : nullptr;
      // Written before the push_back, which may reallocate tier and leave `next` dangling.
      if (next != nullptr) next->takerBuy = next->price > price;
      tier.push_back(PricePoint{t, price, qty, qty.IsZero() ? -1 : 0, false, false});
      later = price;
      ++sym.backSteps;
    }
    // The tier was built newest first, so it goes in reversed to keep `before` ascending. One
    // insert per tier avoids shifting the whole vector at each step.
    sym.before.insert(sym.before.begin(), tier.rbegin(), tier.rend());
  }
}

// ------------------------------------------------------------------ market data

Result<Book> Engine::Depth(std::string_view symbol, int limit, int64_t nowMs) {
  AdvanceTo(nowMs);
  SymbolState* sym = s_->Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  // A limit of zero or less means 100 levels, and no request gets more than 5000.
  if (limit <= 0) limit = 100;
  limit = std::min(limit, 5000);
  const Decimal tick = sym->cfg.tickSize;
  // Resting orders of every account add to the synthetic levels.
  std::map<int64_t, Decimal> own[2];
  for (size_t index : sym->open) {
    const Order& o = s_->orders[index];
    // Keyed by the price's integer units, so orders at the same price add up and match a level
    // exactly.
    own[o.side == Side::kBuy ? 0 : 1][o.price.units()] += o.origQty - o.executedQty;
  }
  // Walks one tick at a time from the best price. With a level quantity of 5 and an own buy of 3
  // at that price, the level shows 8. Own orders beyond the last level are left out.
  auto levels = [&](Decimal start, int direction, int side) {
    std::vector<BookLevel> out;
    Decimal price = start;
    for (int i = 0; i < limit; ++i) {
      // Ends the bids at zero: a bid of three ticks yields three levels, whatever the limit.
      if (price.IsZero() || price.IsNegative()) break;
      if (!sym->cfg.maxPrice.IsZero() && price > sym->cfg.maxPrice) break;
      Decimal qty = sym->cfg.depthLevelQty;
      auto it = own[side].find(price.units());
      if (it != own[side].end()) qty += it->second;
      out.push_back(BookLevel{price, qty});
      price = direction > 0 ? price + tick : price - tick;
    }
    return out;
  };
  Book book;
  book.lastUpdateId = sym->updateId;
  book.bids = levels(sym->bid, -1, 0);
  book.asks = levels(sym->Ask(), 1, 1);
  return book;
}

Result<Ticker24h> Engine::Ticker(std::string_view symbol, int64_t nowMs) {
  AdvanceTo(nowMs);
  SymbolState* sym = s_->Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  const int64_t now = s_->now;
  Ticker24h t;
  t.symbol = sym->cfg.symbol;
  t.openTime = now - kDayMs;
  t.closeTime = now;
  // The window slides along with successive calls and remembers places in history, which is why
  // TrimTape replaces it.
  Span span = sym->ticker.Advance(sym->history, t.openTime, now + 1);
  t.last = sym->history.back().price;
  // Without data in the window, open, high and low collapse to the last price.
  t.open = span.any ? span.open : t.last;
  t.high = span.any ? span.high : t.last;
  t.low = span.any ? span.low : t.last;
  t.lastQty = span.lastQty;
  t.volume = span.volume;
  t.quoteVolume = span.quoteVolume;
  t.bid = sym->bid;
  t.ask = sym->Ask();
  t.levelQty = sym->cfg.depthLevelQty;
  t.firstId = span.firstId;
  t.lastId = span.lastId;
  t.count = span.count;
  return t;
}

Result<std::vector<Candle>> Engine::Klines(std::string_view symbol, std::string_view interval,
                                           std::optional<int64_t> startTime,
                                           std::optional<int64_t> endTime, std::optional<int> limit,
                                           int64_t nowMs) {
  AdvanceTo(nowMs);
  SymbolState* sym = s_->Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  auto iv = ParseInterval(interval);
  if (!iv) return Err(-1120, msg::kInvalidInterval);
  int count = !limit || *limit <= 0 ? 500 : std::min(*limit, 1000);
  // The newest candle is the one still running, so the last result may be unfinished.
  int64_t hi = iv->Start(s_->now);
  if (endTime) hi = std::min(hi, iv->Start(*endTime));
  // How far back data is needed: the given start, or count − 1 buckets before the newest.
  int64_t reach = hi;
  if (startTime)
    reach = *startTime;
  else
    for (int i = 1; i < count; ++i) reach = iv->Prev(reach);
  // Must come before `lo` is worked out, since it can move the front of sym.before.
  ExtendHistory(*s_, *sym, reach);
  int64_t lo =
      iv->Start(sym->before.empty() ? sym->history.front().time : sym->before.front().time);
  if (sym->tapeFromMs > 0) {
    // Only candles whose every point is still kept.
    int64_t kept = iv->Start(sym->tapeFromMs);
    // Rounds up to a whole bucket: with hourly candles and a tape kept from 10:20, the first one
    // offered opens at 11:00.
    if (kept < sym->tapeFromMs) kept = iv->Next(kept);
    lo = std::max(lo, kept);
  }
  if (startTime) {
    int64_t first = iv->Start(*startTime);
    // Only candles opening at or after startTime count, so a start one second past 10:00 begins at
    // 10:01 for "1m".
    if (first < *startTime) first = iv->Next(first);
    lo = std::max(lo, first);
  }
  std::vector<int64_t> opens;
  // A range that ends before the available data gives an empty list, not an error.
  if (lo <= hi) {
    // With a start time the limit keeps the oldest candles of the range; without one it keeps the
    // newest, gathered backward and then reversed.
    if (startTime) {
      for (int64_t b = lo; b <= hi && static_cast<int>(opens.size()) < count; b = iv->Next(b))
        opens.push_back(b);
    } else {
      for (int64_t b = hi; b >= lo && static_cast<int>(opens.size()) < count; b = iv->Prev(b))
        opens.push_back(b);
      std::reverse(opens.begin(), opens.end());
    }
  }
  std::vector<Candle> out;
  for (int64_t b : opens) {
    int64_t next = iv->Next(b);
    Span span = Summarise(sym->before, sym->history, b, next);
    // Skipped buckets are not made up for, so fewer than `count` candles can come back.
    if (!span.any) continue;
    out.push_back(Candle{b, next - 1, span.open, span.high, span.low, span.close, span.volume,
                         span.quoteVolume, span.takerBuyVolume, span.takerBuyQuote, span.count});
  }
  return out;
}

Result<PriceAverage> Engine::AvgPrice(std::string_view symbol, int64_t nowMs) {
  AdvanceTo(nowMs);
  const SymbolState* sym = s_->Sym(symbol);
  if (!sym) return Err(-1121, msg::kInvalidSymbol);
  int minutes = sym->cfg.avgPriceMins > 0 ? sym->cfg.avgPriceMins : 5;
  // Searches from the newest point for one with a trade id, passing over price moves that carried
  // no trade; with none, closeTime falls back to the last point.
  auto trade = std::find_if(sym->history.rbegin(), sym->history.rend(),
                            [](const PricePoint& p) { return p.tradeId >= 0; });
  PriceAverage avg;
  avg.mins = minutes;
  avg.price = AveragePrice(*sym, minutes, s_->now);
  avg.closeTime = trade != sym->history.rend() ? trade->time : sym->history.back().time;
  return avg;
}

}  // namespace sim
