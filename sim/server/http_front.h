// The API port's routes (the exchange's REST API and the Telegram sink) as
// plain functions the front end calls, and the admin API on its own port.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "rest/http_wire.h"
#include "simulator.h"

namespace sim::server {

void InstallAdminRoutes(httplib::Server& server, Simulator& sim);

struct TelegramRequest {
  std::string query;  // raw, without the '?'
  std::string body;
  std::string contentType;
};

// GET or POST /bot<token>/sendMessage, answered as the Telegram Bot API does.
HttpAnswer HandleTelegram(Simulator& sim, const std::string& token, const TelegramRequest& req);

// Ends every client connection to this local port. The server's stop() only
// closes its listening socket; idle keep-alive connections would otherwise
// hold shutdown up for their whole time-out.
void CloseConnections(int localPort);

bool IsLoopback(const std::string& address);

}  // namespace sim::server
