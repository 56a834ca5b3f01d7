// The exchange's REST API and the Telegram sink on the API port, and the
// admin API on its own port.
#pragma once

#include <httplib.h>

#include <vector>

#include "simulator.h"

namespace sim::server {

void InstallApiRoutes(httplib::Server& server, Simulator& sim);
void InstallAdminRoutes(httplib::Server& server, Simulator& sim);

// GET or POST /bot<token>/sendMessage, answered as the Telegram Bot API does.
void HandleTelegram(Simulator& sim, const std::string& token, const httplib::Request& req,
                    httplib::Response& res);

// Ends the request's connection without an answer: the peer sees it closed.
void DropConnection(const httplib::Request& req);

// Ends every client connection to this local port. The server's stop() only
// closes its listening socket; idle keep-alive connections would otherwise
// hold shutdown up for their whole time-out.
void CloseConnections(int localPort);

bool IsLoopback(const std::string& address);

}  // namespace sim::server
