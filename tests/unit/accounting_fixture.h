// Shared by the accounting tests: a Bot on the scripted exchange and builders
// for the trade and order objects the exchange's history calls return.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "state/numbers.h"
#include "support/doubles.h"

namespace vantrel::testing {

constexpr int64_t kWaveStart = 1700000000000;  // TimeFirstOrder of the wave under test
// Client ids: direction, start time, side, wave (kWaveStart in seconds), number.
inline std::string WaveId(const char* direction, const char* side, const char* number,
                          const char* wave = "1700000000") {
  return std::string(direction) + "1699990000" + side + wave + "N" + number;
}

struct TradeFields {
  std::string id;
  int64_t orderId = 0;
  bool isBuyer = true;
  int64_t time = kWaveStart;
  double price = 0;
  double qty = 0;
  double quoteQty = 0;
  double commission = 0;
  std::string commissionAsset = "USDT";
  bool isMaker = true;
};

// Amounts as texts and ids as numbers, as the exchange sends them.
inline nlohmann::json TradeJson(const TradeFields& t) {
  return {{"symbol", "BTCUSDT"},
          {"id", std::stoll(t.id)},
          {"orderId", t.orderId},
          {"orderListId", -1},
          {"price", FixedText(t.price, 8)},
          {"qty", FixedText(t.qty, 8)},
          {"quoteQty", FixedText(t.quoteQty, 8)},
          {"commission", FixedText(t.commission, 8)},
          {"commissionAsset", t.commissionAsset},
          {"time", t.time},
          {"isBuyer", t.isBuyer},
          {"isMaker", t.isMaker},
          {"isBestMatch", true}};
}

struct OrderFields {
  int64_t orderId = 0;
  std::string clientOrderId;
  std::string side = "BUY";
  std::string status = "FILLED";
  std::string type = "LIMIT";
  double price = 0;
  double origQty = 0;
  double executedQty = 0;
};

inline nlohmann::json OrderJson(const OrderFields& o) {
  return {{"symbol", "BTCUSDT"},
          {"orderId", o.orderId},
          {"orderListId", -1},
          {"clientOrderId", o.clientOrderId},
          {"price", FixedText(o.price, 8)},
          {"origQty", FixedText(o.origQty, 8)},
          {"executedQty", FixedText(o.executedQty, 8)},
          {"cummulativeQuoteQty", FixedText(o.executedQty * o.price, 8)},
          {"status", o.status},
          {"timeInForce", "GTC"},
          {"type", o.type},
          {"side", o.side},
          {"time", kWaveStart},
          {"updateTime", kWaveStart}};
}

// A Bot on the doubles, signing with a secret, showing its info lines.
struct AccountingRig : TestRig {
  AccountingRig() {
    bot.SECRET = "test-secret";
    bot.apiCluster = "api";
    bot.apiDomain = "com";
    bot.TimeFirstOrder = kWaveStart;
    bot.ExtentedInfo = 1;
    bot.ExtentedErrors = 1;
  }
  // The path and query of request i, without the host and the signature.
  std::string Query(size_t i) const {
    const std::string& url = http.requests.at(i).url;
    const auto path = url.find("/api/");
    return url.substr(path, url.find("&signature=") - path);
  }
  bool Printed(const std::string& text) const {
    return console.Text().find(text) != std::string::npos;
  }
};

}  // namespace vantrel::testing
