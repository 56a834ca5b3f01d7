/*
 * Prices a request by matching its method and exact path against a fixed ladder, looking into the
 * parameters where their content changes the cost. ExchangeCostOf is the entry; for depth and
 * 24-hour ticker reads it hands over to helpers that share FindParam. Nothing is kept between
 * calls, so the same three strings give the same cost.
 */
#include "exchange/exchange_weight.h"

#include <algorithm>
#include <charconv>

namespace vantrel {

namespace {

// Whether name is in an "a=1&b=2" list; its value into *value when asked.
bool FindParam(const std::string& params, const std::string& name, std::string* value) {
  size_t pos = 0;
  while (pos <= params.size()) {
    const size_t end = std::min(params.find('&', pos), params.size());
    const std::string item = params.substr(pos, end - pos);
    const size_t eq = item.find('=');
    // A bare name without '=' also matches and yields an empty value, since substr(0, npos) is the
    // whole item.
    if (item.substr(0, eq) == name) {
      if (value != nullptr) *value = eq == std::string::npos ? "" : item.substr(eq + 1);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

// A limit that is missing or not wholly a number, such as "5x", counts as 100 and costs 5;
// limit=500 costs 25, limit=501 costs 50.
int DepthWeight(const std::string& params) {
  long long limit = 100;
  std::string text;
  if (FindParam(params, "limit", &text)) {
    long long parsed = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc() && ptr == text.data() + text.size()) limit = parsed;
  }
  if (limit <= 100) return 5;
  if (limit <= 500) return 25;
  if (limit <= 1000) return 50;
  return 250;
}

// Symbols in a "symbols" parameter: its commas, URL-encoded or not, plus one.
int SymbolCount(const std::string& text) {
  int count = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') ++count;
    // compare stops at the end of the text, so the last two characters need no bounds test.
    if (text.compare(i, 3, "%2C") == 0 || text.compare(i, 3, "%2c") == 0) ++count;
  }
  return count;
}

// A single symbol wins over a list, and with neither the call costs 80. Twenty listed symbols cost
// 2, twenty-one cost 40.
int TickerWeight(const std::string& params) {
  if (FindParam(params, "symbol", nullptr)) return 2;
  std::string symbols;
  if (!FindParam(params, "symbols", &symbols)) return 80;
  const int count = SymbolCount(symbols);
  if (count <= 20) return 2;
  if (count <= 100) return 40;
  return 80;
}

}  // namespace

ExchangeCost ExchangeCostOf(const std::string& method, const std::string& path,
                            const std::string& params) {
  // The path must come without its query, because the tests below compare it whole.
  if (path.rfind("/api/", 0) != 0) return {};
  if (method == "GET") {
    if (path == "/api/v3/depth") return {DepthWeight(params), 0};
    if (path == "/api/v3/ticker/24hr") return {TickerWeight(params), 0};
    if (path == "/api/v3/openOrders") return {FindParam(params, "symbol", nullptr) ? 6 : 80, 0};
    if (path == "/api/v3/myTrades") return {FindParam(params, "orderId", nullptr) ? 5 : 20, 0};
    if (path == "/api/v3/order") return {4, 0};
    if (path == "/api/v3/klines") return {2, 0};
    if (path == "/api/v3/ping" || path == "/api/v3/time") return {1, 0};
    if (path == "/api/v3/ticker/price" || path == "/api/v3/ticker/bookTicker") {
      return {FindParam(params, "symbol", nullptr) ? 2 : 4, 0};
    }
    // account, account/commission, exchangeInfo, allOrders, and whatever is
    // new: 20 is what the heavier reads cost, so an unknown one never
    // undercounts much.
    return {20, 0};
  }
  if (method == "POST" && (path == "/api/v3/order" || path == "/api/v3/order/cancelReplace")) {
    return {1, 1};
  }
  return {1, 0};
}

}  // namespace vantrel
