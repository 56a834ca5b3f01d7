// Shared set-up of the exchange client tests: a Bot on the doubles with the
// exchange's documented example keys, info and error lines switched on and a
// log file in a fresh directory, so every line a call prints can be checked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/key_file.h"
#include "output/output.h"
#include "support/doubles.h"
#include "support/sha256.h"

namespace vantrel::testing {

inline constexpr const char* kDocSecret =
    "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
inline constexpr const char* kDocApiKey =
    "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
inline constexpr int64_t kStartMs = 1700000000000;  // the virtual clock's start

inline std::string HmacHex(const std::string& key, const std::string& message) {
  const std::string digest = HmacSha256Bytes(key, message);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VANTREL_API_URL");
    unsetenv("VANTREL_NTP_SERVERS");
    Bot& b = rig.bot;
    b.SECRET = kDocSecret;
    b.LIC = EncodeLic(kDocApiKey);
    b.apiCluster = "api";
    b.apiDomain = "com";
    b.ExtentedInfo = 1;
    b.ExtentedErrors = 1;
    b.Log = 1;
    CreateLog(b, "test");
  }

  Bot& bot() { return rig.bot; }
  std::string Log() const { return ReadFile(dir.path() / "LOG" / "test.log"); }
  int Separators() const {
    const std::string log = Log();
    const std::string line = std::string(50, '-') + "\r\n";
    int n = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    return n;
  }
  bool ConsoleHasLine(const std::string& line) const {
    for (const auto& l : rig.console.Lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // Every text the bot showed or wrote: console and log.
  std::string Everything() const { return rig.console.Text() + Log(); }

  TempDir dir;
  TestRig rig;
};

}  // namespace vantrel::testing
