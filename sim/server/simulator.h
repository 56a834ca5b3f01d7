// What the servers share: the engine and the REST layer under one mutex, the
// Telegram messages received, the SNTP responder's controls, and the stop
// signal that cuts short any answer being held back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "rest/rest_api.h"

namespace sim::server {

class SntpServer;

struct TelegramMessage {
  int64_t messageId = 0;
  int64_t time = 0;  // Unix seconds
  std::string token;
  nlohmann::ordered_json chatId;               // as sent (text), null when absent
  nlohmann::ordered_json disableNotification;  // as sent, null when absent
  nlohmann::ordered_json parseMode;            // as sent, null when absent
  std::string text;                            // decoded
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

  std::mutex mu;  // guards engine, rest and telegram
  Engine engine;
  RestApi rest;
  std::vector<TelegramMessage> telegram;
  SntpServer* sntp = nullptr;  // null without --ntp-port

 private:
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
};

}  // namespace sim::server
