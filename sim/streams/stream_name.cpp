/*
 * Reads stream names and connection targets by plain text matching. ParseStreamName splits at the
 * first '@' into a symbol and a stream part. ParseStreamPath takes a slash-separated list out of
 * the target and keeps the entries that ParseStreamName accepts, so both follow the same rules.
 */
#include "streams/stream_name.h"

#include <cctype>

#include "rest/params.h"

namespace sim::streams {

namespace {

bool IsSymbolText(std::string_view s) {
  // A symbol has 1 to 20 characters, all lower-case letters or digits.
  if (s.empty() || s.size() > 20) return false;
  for (char c : s) {
    if (!std::islower(static_cast<unsigned char>(c)) &&
        !std::isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<StreamName> ParseStreamName(std::string_view text) {
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view symbol = text.substr(0, at);
  if (!IsSymbolText(symbol)) return std::nullopt;
  std::string_view rest = text.substr(at + 1);

  StreamName out;
  // The text is kept exactly as written, since it is also the name that events are sent under.
  out.name = std::string(text);
  out.symbol = Upper(symbol);
  if (rest == "bookTicker") {
    out.kind = StreamKind::kBookTicker;
    return out;
  }
  if (rest == "trade") {
    out.kind = StreamKind::kTrade;
    return out;
  }
  if (rest.substr(0, 5) != "depth") return std::nullopt;
  rest.remove_prefix(5);
  out.periodMs = 1000;
  constexpr std::string_view kFast = "@100ms";
  // The speed suffix is taken off first, so that only the level count is left to compare:
  // "depth5@100ms" becomes "5@100ms", then "5" with a period of 100.
  if (rest.size() >= kFast.size() && rest.substr(rest.size() - kFast.size()) == kFast) {
    out.periodMs = 100;
    rest.remove_suffix(kFast.size());
  }
  if (rest.empty()) {
    out.kind = StreamKind::kDiffDepth;
    return out;
  }
  if (rest == "5" || rest == "10" || rest == "20") {
    out.kind = StreamKind::kPartialDepth;
    out.levels = rest == "5" ? 5 : rest == "10" ? 10 : 20;
    return out;
  }
  return std::nullopt;
}

std::optional<StreamPath> ParseStreamPath(std::string_view target) {
  const size_t q = target.find('?');
  const std::string path(target.substr(0, q));
  const std::string query(q == std::string_view::npos ? "" : target.substr(q + 1));
  StreamPath out;
  std::string list;
  if (path == "/ws" || path.rfind("/ws/", 0) == 0) {
    // "/ws" and "/ws/" leave the list empty, which gives a valid path with no streams.
    if (path.size() > 4) list = UrlDecode(path.substr(4));
  } else if (path == "/stream" || path == "/stream/") {
    out.combined = true;
    size_t start = 0;
    while (start <= query.size()) {
      size_t end = query.find('&', start);
      if (end == std::string::npos) end = query.size();
      const std::string pair = query.substr(start, end - start);
      // Decoding after the split at '&' keeps an encoded '&' inside the value, while an encoded
      // slash does separate names below. If the parameter is repeated, the last one wins.
      if (pair.rfind("streams=", 0) == 0) list = UrlDecode(pair.substr(8));
      start = end + 1;
    }
  } else {
    return std::nullopt;
  }
  size_t start = 0;
  // As start may equal size(), a trailing slash yields one empty name, which ParseStreamName
  // refuses.
  while (!list.empty() && start <= list.size()) {
    size_t end = list.find('/', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    if (ParseStreamName(name)) out.streams.push_back(name);
    start = end + 1;
  }
  return out;
}

}  // namespace sim::streams
