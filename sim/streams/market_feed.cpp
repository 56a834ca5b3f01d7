/*
 * Turns the engine's state into stream payloads by comparing it with what each stream last saw.
 * Add records the starting point when a stream gets its first subscriber. Observe sends book
 * ticker and trade events at once but only gathers changed prices for diff depth; Tick sends
 * those, and a freshly read partial depth, when their period is up. All of them work on streams_
 * without a lock of their own, so calls must not overlap.
 */
#include "streams/market_feed.h"

#include <algorithm>

#include "rest/json_writer.h"
#include "rest/market_json.h"

namespace sim::streams {

namespace {

std::string D(Decimal d) {
  return d.ToString();
}

// The window of one side of the book the diff stream follows.
std::map<int64_t, Decimal> Levels(const std::vector<BookLevel>& side) {
  // Keyed by price units, so both sides run from the lowest price to the highest, whatever order
  // the book gave them in.
  std::map<int64_t, Decimal> out;
  for (const BookLevel& level : side) out[level.price.units()] = level.qty;
  return out;
}

// Marks the levels whose quantity differs between `before` and `now`. A level
// that left a full window at its far end is still in the book, only out of
// sight, so it is not reported as gone.
void MarkChanges(const std::map<int64_t, Decimal>& before, const std::map<int64_t, Decimal>& now,
                 bool bids, size_t window, std::map<int64_t, bool>* touched) {
  // Only a full window can hide levels. In a shorter one a missing price has really left the book.
  // The empty test keeps begin() and rbegin() below valid even for a window of 0.
  const bool full = now.size() >= window && !now.empty();
  for (const auto& [price, qty] : before) {
    auto it = now.find(price);
    if (it != now.end()) {
      if (it->second != qty) (*touched)[price] = true;
      continue;
    }
    // With a window of 3, bids 100, 99, 98 that become 101, 100, 99 leave 98 unmarked, as it is
    // below the lowest one shown. Had 99 vanished while 98 stayed, 99 would be marked. Asks use
    // the highest price instead.
    const bool beyond = full && (bids ? price < now.begin()->first : price > now.rbegin()->first);
    if (!beyond) (*touched)[price] = true;
  }
  for (const auto& [price, qty] : now) {
    if (!before.count(price)) (*touched)[price] = true;
  }
}

}  // namespace

MarketFeed::MarketFeed(int depthDiffLevels) : depthDiffLevels_(depthDiffLevels) {}

void MarketFeed::Add(const StreamName& name, Engine& engine, int64_t nowMs) {
  auto [it, fresh] = streams_.try_emplace(name.name);
  Stream& s = it->second;
  ++s.subscribers;
  // Later subscribers join the stream as it is; running the setup again would skip events the
  // earlier ones are still due.
  if (!fresh) return;
  s.name = name;
  s.nextDueMs = nowMs;
  s.generation = engine.Generation();
  if (const auto* tape = engine.History(name.symbol)) s.tapeRead = tape->size();
  switch (name.kind) {
    case StreamKind::kBookTicker: {
      // The empty sink lets ObserveTop fill lastTop without sending, so the first event is the
      // next change of the top.
      const Sink none = [](const std::string&, const std::string&) {};
      ObserveTop(s, engine, none);
      break;
    }
    case StreamKind::kDiffDepth: {
      // Both ids start equal, which makes the first event's U one more than the id at
      // subscription.
      s.observedId = s.sentId = engine.UpdateId(name.symbol).value_or(0);
      if (auto book = engine.Depth(name.symbol, depthDiffLevels_, engine.Now())) {
        s.bids.levels = Levels(book->bids);
        s.asks.levels = Levels(book->asks);
      }
      break;
    }
    default:
      break;
  }
}

void MarketFeed::Remove(const std::string& name) {
  auto it = streams_.find(name);
  if (it != streams_.end() && --it->second.subscribers <= 0) streams_.erase(it);
}

void MarketFeed::ObserveTop(Stream& s, Engine& engine, const Sink& sink) {
  auto book = engine.Depth(s.name.symbol, 1, engine.Now());
  // A book with an empty side sends nothing and leaves lastTop alone, so the same top coming back
  // afterwards is not sent again.
  if (!book || book->bids.empty() || book->asks.empty()) return;
  const BookLevel& bid = book->bids.front();
  const BookLevel& ask = book->asks.front();
  std::string top = D(bid.price) + ' ' + D(bid.qty) + ' ' + D(ask.price) + ' ' + D(ask.qty);
  // The update id is not part of the comparison, so a change deeper in the book causes no event.
  if (top == s.lastTop) return;
  s.lastTop = std::move(top);
  std::string payload;
  JsonText out(payload);
  out.BeginObject();
  out.Int("u", book->lastUpdateId);
  out.Str("s", s.name.symbol);
  out.Str("b", D(bid.price));
  out.Str("B", D(bid.qty));
  out.Str("a", D(ask.price));
  out.Str("A", D(ask.qty));
  out.EndObject();
  sink(s.name.name, payload);
}

void MarketFeed::ObserveTrades(Stream& s, Engine& engine, const Sink& sink) {
  const auto* tape = engine.History(s.name.symbol);
  if (tape == nullptr) return;
  // A reset starts the tape (and its trade ids) again.
  if (s.generation != engine.Generation() || s.tapeRead > tape->size()) {
    s.generation = engine.Generation();
    s.tapeRead = 0;
  }
  for (; s.tapeRead < tape->size(); ++s.tapeRead) {
    const PricePoint& p = (*tape)[s.tapeRead];
    // The cursor still moves past points with a negative trade id; they are just not sent as
    // trades.
    if (p.tradeId < 0) continue;
    std::string payload;
    JsonText out(payload);
    out.BeginObject();
    out.Str("e", "trade");
    out.Int("E", engine.Now());
    out.Str("s", s.name.symbol);
    out.Int("t", p.tradeId);
    out.Str("p", D(p.price));
    out.Str("q", D(p.qty));
    out.Int("T", p.time);
    out.Bool("m", !p.takerBuy);
    out.Bool("M", true);
    out.EndObject();
    sink(s.name.name, payload);
  }
}

void MarketFeed::ObserveDiff(Stream& s, Engine& engine) {
  const auto id = engine.UpdateId(s.name.symbol);
  // An unchanged id means there is nothing to compare, which spares reading the book.
  if (!id || *id == s.observedId) return;
  auto book = engine.Depth(s.name.symbol, depthDiffLevels_, engine.Now());
  if (!book) return;
  auto bids = Levels(book->bids);
  auto asks = Levels(book->asks);
  const auto window = static_cast<size_t>(depthDiffLevels_);
  // Marks pile up until Tick clears them, while the levels are replaced below on each call. A
  // quantity that goes 5, 7, 5 and is observed at each step is therefore still sent, as 5. The
  // comparison has to come before the moves, which overwrite the old levels.
  MarkChanges(s.bids.levels, bids, true, window, &s.bids.touched);
  MarkChanges(s.asks.levels, asks, false, window, &s.asks.touched);
  s.bids.levels = std::move(bids);
  s.asks.levels = std::move(asks);
  s.observedId = book->lastUpdateId;
}

void MarketFeed::Observe(Engine& engine, const Sink& sink) {
  // The sink runs inside this loop, so it must not call Remove: erasing the current stream would
  // invalidate the iterator.
  for (auto& [name, s] : streams_) {
    switch (s.name.kind) {
      case StreamKind::kBookTicker:
        ObserveTop(s, engine, sink);
        break;
      case StreamKind::kTrade:
        ObserveTrades(s, engine, sink);
        break;
      case StreamKind::kDiffDepth:
        ObserveDiff(s, engine);
        break;
      case StreamKind::kPartialDepth:
        break;
    }
  }
}

void MarketFeed::Tick(Engine& engine, int64_t nowMs, const Sink& sink) {
  for (auto& [name, s] : streams_) {
    // Book ticker and trade streams have a period of 0 and are skipped here.
    if (s.name.periodMs <= 0 || s.nextDueMs > nowMs) continue;
    // Adding the period to the old due time keeps the rhythm when a tick is slightly late. With
    // 1000 due and a period of 100, a tick at 1030 gives 1100; at 1250 that is already past, so
    // the next is 1350 and the missed ones are not made up.
    s.nextDueMs += s.name.periodMs;
    if (s.nextDueMs <= nowMs) s.nextDueMs = nowMs + s.name.periodMs;

    std::string payload;
    JsonText out(payload);
    if (s.name.kind == StreamKind::kPartialDepth) {
      // The same shape as REST depth's answer.
      if (auto text = DepthText(engine, s.name.symbol, s.name.levels, engine.Now())) {
        sink(name, *text);
      }
      continue;
    }
    // Picks up a change not yet observed, so that the event matches the book at this moment.
    ObserveDiff(s, engine);
    // sentId stays put when nothing is sent, so the next event also covers the ids passed over:
    // with 10 sent, 12 seen without a change and 15 seen with one, it carries U 11 and u 15.
    if (s.bids.touched.empty() && s.asks.touched.empty()) continue;
    auto changes = [](const Side& side, bool descending) {
      std::vector<BookLevel> levels;
      for (const auto& [price, _] : side.touched) {
        auto it = side.levels.find(price);
        // A touched price no longer among the levels goes out with a default Decimal as its
        // quantity.
        levels.push_back(
            BookLevel{Decimal::FromUnits(price), it == side.levels.end() ? Decimal() : it->second});
      }
      // The touched prices come in ascending order; bids are turned round to start with the
      // highest.
      if (descending) std::reverse(levels.begin(), levels.end());
      return levels;
    };
    out.BeginObject();
    out.Str("e", "depthUpdate");
    out.Int("E", engine.Now());
    out.Str("s", s.name.symbol);
    out.Int("U", s.sentId + 1);
    out.Int("u", s.observedId);
    out.Key("b");
    WriteBookLevels(out, changes(s.bids, true));
    out.Key("a");
    WriteBookLevels(out, changes(s.asks, false));
    out.EndObject();
    // Moved only after U and u are written, so the next event starts at this u plus 1 and the
    // ranges join without a gap.
    s.sentId = s.observedId;
    s.bids.touched.clear();
    s.asks.touched.clear();
    sink(name, payload);
  }
}

}  // namespace sim::streams
