/*
 * Builds the ready-made exchange setup and reads the --path option. DefaultConfig supplies two
 * symbols and one account, and its result can serve as the base that ParseConfig layers a file
 * over; ParsePathSpec likewise layers a short text over a PathConfig.
 */
#include "engine/config.h"

#include <cstdint>

namespace sim {
namespace {

// Counts in steps of 0.00000001, so 1000000 units are 0.01 and 50000000 are 0.5.
Decimal Units(int64_t units) {
  return Decimal::FromUnits(units);
}

}  // namespace

EngineConfig DefaultConfig(const std::string& apiKey, const std::string& secret) {
  EngineConfig config;
  SymbolConfig btc;
  btc.symbol = "BTCUSDT";
  btc.base = "BTC";
  btc.quote = "USDT";
  btc.tickSize = Units(1000000);  // 0.01
  btc.minPrice = Units(1000000);
  btc.maxPrice = Decimal::FromInt(1000000);
  btc.stepSize = Units(1000);  // 0.00001
  btc.minQty = Units(1000);
  btc.maxQty = Decimal::FromInt(9000);
  btc.minNotional = Decimal::FromInt(5);
  btc.maxNotional = Decimal::FromInt(9000000);
  btc.initialPrice = Decimal::FromInt(30000);
  btc.depthLevelQty = Units(50000000);  // 0.5
  config.symbols.push_back(btc);

  SymbolConfig bnb;
  bnb.symbol = "BNBUSDT";
  bnb.base = "BNB";
  bnb.quote = "USDT";
  bnb.tickSize = Units(10000000);  // 0.1
  bnb.minPrice = Units(10000000);
  bnb.maxPrice = Decimal::FromInt(100000);
  bnb.stepSize = Units(1000000);  // 0.01
  bnb.minQty = Units(1000000);
  bnb.maxQty = Decimal::FromInt(90000);
  bnb.minNotional = Decimal::FromInt(5);
  bnb.maxNotional = Decimal::FromInt(9000000);
  bnb.initialPrice = Decimal::FromInt(300);
  bnb.depthLevelQty = Decimal::FromInt(20);
  config.symbols.push_back(bnb);

  AccountConfig acct;
  acct.apiKey = apiKey;
  acct.secret = secret;
  // BTC and BNB are listed at zero so that the account has an entry for them from the start.
  acct.balances = {{"USDT", Decimal::FromInt(10000)}, {"BTC", Decimal()}, {"BNB", Decimal()}};
  acct.uid = 1;
  config.accounts.push_back(acct);
  return config;
}

std::optional<PathConfig> ParsePathSpec(std::string_view spec, const PathConfig& base,
                                        std::string* error) {
  PathConfig path = base;
  if (spec == "manual") {
    path.kind = PathKind::kManual;
    return path;
  }
  if (spec.starts_with("random:")) {
    std::string_view seed = spec.substr(7);
    uint64_t value = 0;
    // Nineteen digits at most keep value from overflowing: 9999999999999999999 still fits in 64
    // unsigned bits, while some 20-digit numbers do not. Longer text still runs through the loop,
    // but its wrapped value is thrown away.
    bool ok = !seed.empty() && seed.size() <= 19;
    for (char c : seed) {
      if (c < '0' || c > '9')
        ok = false;
      else
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok) {
      *error = "--path random:SEED needs a whole number as SEED";
      return std::nullopt;
    }
    path.kind = PathKind::kRandom;
    path.seed = value;
    return path;
  }
  // A bare "csv:" has no file name and falls through to the error below. The file is not opened
  // here.
  if (spec.starts_with("csv:") && spec.size() > 4) {
    path.kind = PathKind::kCsv;
    path.csvFile = std::string(spec.substr(4));
    return path;
  }
  *error = "--path must be manual, random:SEED or csv:FILE";
  return std::nullopt;
}

}  // namespace sim
