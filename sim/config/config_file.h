// exchange-sim's config file (--config): JSON read into an EngineConfig. Kept
// apart from the engine, which takes its config ready-made.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/config.h"

namespace sim {

// Reads a config object. Members (all optional except symbols' names/assets):
// {"symbols":[{"symbol","base","quote","tickSize","minPrice","maxPrice",
//   "stepSize","minQty","maxQty","minNotional","maxNotional","maxNumOrders",
//   "baseAssetPrecision","quoteAssetPrecision","price","spreadTicks",
//   "depthLevelQty","status","cancelReplaceAllowed"}],
//  "accounts":[{"apiKey","secret","rsaPublicKeyFile"|"rsaPublicKey",
//   "balances":{"USDT":"10000"},"makerRate","takerRate","payFeesInBnb"}],
//  "path":{"kind":"manual|random|csv","seed","tickMs","speed","volatility",
//   "stepVolume","csvFile","symbol","historyDays","startAt"},
//  "streams":{"pingIntervalMs","pongTimeoutMs","maxLifetimeMs",
//   "maxIncomingPerSecond","maxStreamsPerConnection","depthDiffLevels"},
//  "bnbDiscount", "findByOriginalClientId", "fillThrough"}
// Decimals may be strings or numbers. Missing "accounts" keeps `base`'s.
// On error returns nullopt and a clear message in *error.
std::optional<EngineConfig> ParseConfig(const nlohmann::ordered_json& config,
                                        const EngineConfig& base, std::string* error);
std::optional<EngineConfig> LoadConfigFile(const std::string& path, const EngineConfig& base,
                                           std::string* error);

}  // namespace sim
