// One exchange-sim process for a test: started on free loopback ports in its
// own temporary folder, stopped (SIGTERM, then SIGKILL) when it goes away.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/services.h"

namespace vantrel::testing {

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extraArgs = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  std::string apiUrl() const { return "http://127.0.0.1:" + std::to_string(apiPort_); }
  std::string ntpServer() const { return "127.0.0.1:" + std::to_string(ntpPort_); }
  const std::filesystem::path& folder() const { return folder_; }

  // An admin call with a JSON body; throws unless the sim answers 200.
  std::string Admin(const std::string& method, const std::string& path,
                    const std::string& json = "{}");

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int apiPort_ = 0, adminPort_ = 0, ntpPort_ = 0;
};

}  // namespace vantrel::testing
