// The UDP side of the SNTP responder: answers with the wall clock plus an
// offset the admin API sets, or stays silent when told to.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim::server {

class SntpServer {
 public:
  SntpServer() = default;
  ~SntpServer();
  SntpServer(const SntpServer&) = delete;
  SntpServer& operator=(const SntpServer&) = delete;

  // Binds 127.0.0.1:port (0 = any free port). Throws std::runtime_error.
  void Bind(int port);
  int Port() const { return port_; }

  // Serves until Stop(); call on its own thread.
  void Run();
  void Stop() { stopping_ = true; }

  void SetOffsetMs(int64_t ms) { offsetMs_ = ms; }
  int64_t OffsetMs() const { return offsetMs_; }
  void SetSilent(bool silent) { silent_ = silent; }
  bool Silent() const { return silent_; }
  int64_t Answered() const { return answered_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> offsetMs_{0};
  std::atomic<bool> silent_{false};
  std::atomic<int64_t> answered_{0};
};

}  // namespace sim::server
