// Market stream names as clients write them: "<symbol>@bookTicker",
// "<symbol>@depth5" ... "@depth20[@100ms]", "<symbol>@depth[@100ms]",
// "<symbol>@trade". Symbols are lower case on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::streams {

enum class StreamKind { kBookTicker, kPartialDepth, kDiffDepth, kTrade };

struct StreamName {
  std::string name;    // as subscribed
  std::string symbol;  // upper case, as the engine knows it
  StreamKind kind = StreamKind::kTrade;
  int levels = 0;        // partial depth: 5, 10 or 20
  int64_t periodMs = 0;  // depth streams: 1000 or 100
};

// Nothing when the name is not one this exchange serves (an upper-case
// symbol included). The symbol itself is not checked against the market.
std::optional<StreamName> ParseStreamName(std::string_view text);

// The streams a connection's URL asks for: "/ws/a/b" (raw events) or
// "/stream?streams=a/b" (the combined envelope), names URL-decoded. Names
// that are no stream are left out, not refused: clients open "/ws/0" and
// the like and subscribe afterwards.
struct StreamPath {
  bool combined = false;
  std::vector<std::string> streams;
};
// Nothing when the target is not a stream path at all.
std::optional<StreamPath> ParseStreamPath(std::string_view target);

}  // namespace sim::streams
