// The API port: HTTP/1.1 with keep-alive and WebSocket upgrades on one
// event-driven server (Boost.Asio and Boost.Beast), a couple of threads for any
// number of connections. REST answers go out byte for byte as the REST layer
// and WriteHttpAnswer make them; /ws/... and /stream upgrade to the market
// streams.
#pragma once

#include <memory>
#include <string>

#include "simulator.h"

namespace sim::server {

struct FrontOptions {
  std::string tlsCert, tlsKey;  // both set: HTTPS and WSS only
  int threads = 2;
};

class Front {
 public:
  // Throws std::invalid_argument when the certificate or key cannot be used.
  Front(Simulator& sim, const FrontOptions& options);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // Binds host:port (0: a free port) and returns the port; throws
  // std::runtime_error when it cannot.
  int Listen(const std::string& host, int port);
  // Serves on options.threads threads until Stop.
  void Run();
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace sim::server
