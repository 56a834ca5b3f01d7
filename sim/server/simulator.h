// What the servers share: the engine, the REST layer and the market streams'
// feed under one mutex, the Telegram messages received, the SNTP responder's
// controls, and the stop signal that cuts short any answer being held back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "rest/rest_api.h"
#include "streams/market_feed.h"

namespace sim::server {

class SntpServer;

struct TelegramMessage {
  int64_t messageId = 0;
  int64_t time = 0;  // Unix seconds
  std::string token;
  std::string chatId;                              // as sent
  std::optional<std::string> disableNotification;  // as sent
  std::optional<std::string> parseMode;            // as sent
  std::string text;                                // decoded
};

class Simulator {
 public:
  Simulator(EngineConfig config, int64_t weightLimit);

  // Wall-clock milliseconds; the exchange's own time is rest.ExchangeTime().
  static int64_t WallMs();

  // Holds the caller for ms, or less when the server stops; false then.
  bool WaitFor(int64_t ms);
  void RequestStop();
  bool Stopping();

  // Called under `mu` after every call that may have changed the market:
  // the market streams see every state a REST answer can show.
  void AfterChange();

  std::mutex mu;  // guards engine, rest, feed and telegram
  StreamLimits streamLimits;
  Engine engine;
  RestApi rest;
  streams::MarketFeed feed;
  streams::MarketFeed::Sink publish;  // set by the front end before it serves
  std::vector<TelegramMessage> telegram;
  SntpServer* sntp = nullptr;  // null without --ntp-port

 private:
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
};

}  // namespace sim::server
