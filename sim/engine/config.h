// What the engine starts from: the market's symbols, the accounts, the price
// path and a few exchange behaviours.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/decimal.h"
#include "engine/error.h"

namespace sim {

struct SymbolConfig {
  std::string symbol;  // "BTCUSDT"
  std::string base;    // "BTC"
  std::string quote;   // "USDT"
  std::string status = "TRADING";
  int baseAssetPrecision = 8;
  int quoteAssetPrecision = 8;
  int baseCommissionPrecision = 8;
  int quoteCommissionPrecision = 8;
  Decimal tickSize, minPrice, maxPrice;  // PRICE_FILTER (0 disables a rule)
  Decimal stepSize, minQty, maxQty;      // LOT_SIZE
  Decimal minNotional, maxNotional;      // NOTIONAL (maxNotional 0: no maximum)
  bool applyMinToMarket = true;
  bool applyMaxToMarket = false;
  int maxNumOrders = 200;  // MAX_NUM_ORDERS (0 disables)
  // PERCENT_PRICE_BY_SIDE against the volume-weighted average of the last
  // avgPriceMins minutes (the last price when nothing traded); 0 disables.
  Decimal bidMultiplierUp = Decimal::FromInt(5), bidMultiplierDown = Decimal::FromUnits(20000000);
  Decimal askMultiplierUp = Decimal::FromInt(5), askMultiplierDown = Decimal::FromUnits(20000000);
  int avgPriceMins = 5;
  bool cancelReplaceAllowed = true;
  Decimal initialPrice;   // path start (bid)
  int spreadTicks = 1;    // ask = bid + spreadTicks × tickSize
  Decimal depthLevelQty;  // quantity shown per synthetic depth level (config default 1)
};

enum class PathKind { kManual, kRandom, kCsv };

// One candle of a replayed path (times in milliseconds).
struct PathCandle {
  int64_t openTime = 0;
  Decimal open, high, low, close, volume;
};

// Candles handed over one at a time, ascending by open time, so that a long
// replay never holds them all.
class CandleSource {
 public:
  virtual ~CandleSource() = default;
  // The next candle; false at the end.
  virtual bool Next(PathCandle* candle) = 0;
  // Back to the first candle: a reset replays the path from its start.
  virtual void Rewind() = 0;
};

class CandleVector : public CandleSource {
 public:
  explicit CandleVector(std::vector<PathCandle> candles) : candles_(std::move(candles)) {}
  bool Next(PathCandle* candle) override {
    if (next_ == candles_.size()) return false;
    *candle = candles_[next_++];
    return true;
  }
  void Rewind() override { next_ = 0; }
  size_t HandedOut() const { return next_; }  // since the last rewind

 private:
  std::vector<PathCandle> candles_;
  size_t next_ = 0;
};

struct PathConfig {
  PathKind kind = PathKind::kManual;
  uint64_t seed = 1;
  int64_t tickMs = 1000;       // one path step per tickMs / speed of exchange time
  double speed = 1.0;          // speed factor (> 0)
  double volatility = 0.0005;  // random walk: relative standard deviation per step
  double stepVolume = 0.01;    // random walk: mean base volume printed per step
  std::string csvFile;  // CSV: "openTime,open,high,low,close[,volume...]" per line, header optional
  // Candles given in memory (a backtest reads market data itself); used
  // instead of csvFile when not empty. Open times ascending.
  std::vector<PathCandle> candles;
  // Or read as the replay goes (before `candles` and csvFile). The engine
  // checks neither order nor csvStartAt against the last candle up front.
  std::shared_ptr<CandleSource> source;
  std::string symbol;  // symbol the CSV drives (default: first symbol); random drives all
  int64_t maxStepsPerAdvance = 200000;  // a longer gap is skipped rather than walked
  // Klines reach this far back before the start, as a listed market's do:
  // flat at the starting price (manual), a walk backward from it (random, its
  // own generator, so the walk forward is the same with or without it), the
  // rows before csvStartAt (csv). 0: no history.
  int64_t historyDays = 1000;
  int64_t csvStartAt = 0;  // open time of the first row replayed (0: the first row)
};

struct AccountConfig {
  std::string apiKey;
  std::string secret;                              // HMAC key (may be empty for RSA-only accounts)
  std::string rsaPublicKeyPem;                     // may be empty
  std::map<std::string, Decimal> balances;         // free balances at start
  Decimal makerRate = Decimal::FromUnits(100000);  // 0.001
  Decimal takerRate = Decimal::FromUnits(100000);  // 0.001
  bool payFeesInBnb = false;
  bool canTrade = true;
  int64_t uid = 0;
};

struct EngineOptions {
  // Fee-in-BNB: the standard commission is multiplied by (1 - bnbDiscount).
  Decimal bnbDiscount = Decimal::FromUnits(25000000);  // 0.25
  // Whether a cancelled order is still found by the client id it was placed
  // with (the cancel's own client id replaces it on the exchange).
  bool findByOriginalClientId = false;
  uint64_t clientIdSeed = 7;  // seed for server-generated client order ids
  // A resting order fills only when the path trades through its price (a
  // BUY when the price goes below it), not when the price merely touches it:
  // the rule a backtest needs so as not to flatter the strategy.
  bool fillThrough = false;
  // How much of the tape (the prices and prints) to keep: 0 keeps it all;
  // else points older than this are dropped as the clock moves, and klines
  // reach back only as far as what is kept. Enough for the 24-hour ticker
  // and the bot's klines lets a replay of any length run in bounded memory.
  int64_t tapeKeepMs = 0;
};

// The WebSocket connection rules, the exchange's figures by default. Only the
// server reads them; they live here so that one config file carries them.
struct StreamLimits {
  int64_t pingIntervalMs = 20000;  // the server pings this often
  int64_t pongTimeoutMs = 60000;   // and closes when no pong came for this long
  int64_t maxLifetimeMs = int64_t{24} * 3600 * 1000;
  int maxIncomingPerSecond = 5;  // pings, pongs and control messages; close 1008 past it
  int maxStreamsPerConnection = 1024;
  // Diff depth events cover this many levels a side; changes further out are
  // not sent (REST depth serves up to 5000).
  int depthDiffLevels = 1000;
};

struct EngineConfig {
  std::vector<SymbolConfig> symbols;
  std::vector<AccountConfig> accounts;
  PathConfig path;
  EngineOptions options;
  StreamLimits streams;
};

// BTCUSDT (tick 0.01, step/minQty 0.00001, min notional 5) at 30000 and
// BNBUSDT (coarse: tick 0.1, step/minQty 0.01, min notional 5) at 300; one
// account `apiKey`/`secret` holding 10000 USDT, 0 BTC, 0 BNB at 0.1 % fees.
EngineConfig DefaultConfig(const std::string& apiKey, const std::string& secret);

// "manual", "random:SEED", "csv:FILE" → PathConfig (other fields from `base`).
std::optional<PathConfig> ParsePathSpec(std::string_view spec, const PathConfig& base,
                                        std::string* error);

}  // namespace sim
