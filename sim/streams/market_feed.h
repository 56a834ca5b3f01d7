// The market streams' events, made from the engine: bookTicker and trade as
// the market changes, partial depth and diff depth on their periods. Pure like
// the engine: the caller holds the engine's lock, passes the exchange time
// and delivers what the sink receives.
//
// Diff depth keeps U/u in step with depth's lastUpdateId: the caller observes
// the engine after every call that may change it, so every book a REST depth
// answer can show is one the feed has seen, and each event carries, for every
// level that changed since the previous event, its quantity now.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "streams/stream_name.h"

namespace sim::streams {

class MarketFeed {
 public:
  // (stream name, payload)
  using Sink = std::function<void(const std::string&, const std::string&)>;

  explicit MarketFeed(int depthDiffLevels = 1000);

  // A stream gains or loses one subscriber. The first one starts it from the
  // market as it stands; past trades are not replayed.
  void Add(const StreamName& stream, Engine& engine, int64_t nowMs);
  void Remove(const std::string& name);
  bool Active(const std::string& name) const { return streams_.count(name) > 0; }
  // Stream name → subscribers, for the admin API.
  std::map<std::string, int> Subscribers() const {
    std::map<std::string, int> out;
    for (const auto& [name, s] : streams_) out[name] = s.subscribers;
    return out;
  }

  // After anything that may have moved the market: bookTicker and trade
  // events go out at once, diff depth notes the levels that changed.
  void Observe(Engine& engine, const Sink& sink);
  // The periodic streams whose time has come by nowMs.
  void Tick(Engine& engine, int64_t nowMs, const Sink& sink);

 private:
  struct Side {
    std::map<int64_t, Decimal> levels;  // price units → quantity, as last observed
    std::map<int64_t, bool> touched;    // price units changed since the last event
  };
  struct Stream {
    StreamName name;
    int subscribers = 0;
    int64_t nextDueMs = 0;
    // bookTicker: the top last sent; trade: how far the tape was read.
    std::string lastTop;
    size_t tapeRead = 0;
    int64_t generation = 0;
    // diff depth
    int64_t observedId = 0, sentId = 0;
    Side bids, asks;
  };

  void ObserveDiff(Stream& s, Engine& engine);
  void ObserveTrades(Stream& s, Engine& engine, const Sink& sink);
  void ObserveTop(Stream& s, Engine& engine, const Sink& sink);

  int depthDiffLevels_;
  std::map<std::string, Stream> streams_;
};

}  // namespace sim::streams
