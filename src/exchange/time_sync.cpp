/*
 * Keeps the bot's requests usable by the exchange: stamped with corrected time, sent to a chosen
 * host and measured by weight. SyncNtpTime stores the machine clock's error in bot.timeDelta, in
 * days, and RequestTimestamp adds it to each stamp. CountApiFailure drives ChangeApiCluster, which
 * rewrites the label that ApiBaseUrl later joins into an address, so a switch takes effect the
 * next time the address is built. CycleWeight keeps its own running figures on the bot and is
 * independent of the rest.
 */
#include "exchange/time_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

constexpr int kNtpTimeoutMs = 3000;

// Rounds toward minus infinity, where plain C++ division rounds toward zero: -1500 / 1000 gives -1
// with a remainder and differing signs, so q becomes -2.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

int64_t RequestTimestamp(const Bot& bot) {
  const int64_t ms = bot.clock().UtcMillis() + std::llround(bot.timeDelta * kMsPerDay);
  return FloorDiv(ms, 1000) * 1000;
}

std::vector<std::string> NtpServerList() {
  std::vector<std::string> servers;
  if (const char* env = std::getenv("VANTREL_NTP_SERVERS")) {
    std::string item;
    for (const char* p = env;; ++p) {
      // The terminator is handled like a comma, so the last item is stored too. A blank item is
      // trimmed to nothing and skipped, so "a, ,b" gives two servers.
      if (*p == ',' || *p == '\0') {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) servers.push_back(item);
        item.clear();
        if (*p == '\0') break;
      } else {
        item += *p;
      }
    }
  }
  // Also reached when the variable holds only commas and blanks. The list is therefore never
  // empty, which the indexing and the modulo in SyncNtpTime rely on.
  if (servers.empty()) {
    servers = {"pool.ntp.org", "time.google.com", "time.cloudflare.com", "time.windows.com",
               "time.nist.gov"};
  }
  return servers;
}

void SyncNtpTime(Bot& bot) {
  const std::vector<std::string> servers = NtpServerList();
  bot.ntpServerIndex = 0;
  int failures = 0;
  int64_t wait = 100;
  for (;;) {
    const std::string& server = servers[static_cast<size_t>(bot.ntpServerIndex)];
    const std::optional<int64_t> serverUtc = bot.ntp().QueryUtcMillis(server, kNtpTimeoutMs);
    if (serverUtc) {
      // The machine clock is read after the query returns, so time spent waiting for the answer
      // does not count as clock error.
      bot.timeDelta = static_cast<double>(*serverUtc - bot.clock().UtcMillis()) / kMsPerDay;
      LogError(bot, "Time Delta: " + PlainText(bot.timeDelta));
      return;
    }
    LogError(bot, "Failed to obtain NTP time with " + server);
    bot.ntpServerIndex = (bot.ntpServerIndex + 1) % static_cast<int>(servers.size());
    // The count runs across servers: the third failure sleeps 100 ms, the fourth 200, up to 6400
    // and then 10000 each time. Only an answer ends the loop normally.
    if (++failures >= 3) {
      bot.sleeper().SleepMs(wait);
      wait = std::min<int64_t>(wait * 2, 10000);
    }
  }
}

void CycleWeight(Bot& bot) {
  try {
    const DateTime now = NowLocal(bot.clock());
    const int64_t length = std::llround((now - bot.cycleStartTime) * kMsPerDay);
    LogInfo(bot, "Cycle lenght: " + std::to_string(length) + " ms");
    LogInfo(bot, "Cycle weight: " + std::to_string(bot.cycleWeight));
    // Floating-point division by zero would not throw, so this does, before the start time and
    // weight are reset; both carry on into the next cycle. Normally 300 weight in 15000 ms gives
    // 1200 a minute.
    if (length == 0) throw std::domain_error("Division by zero");
    bot.weightPerMinute =
        std::round(static_cast<double>(bot.cycleWeight) / static_cast<double>(length) * 60000.0);
    bot.cycleStartTime = now;
    bot.cycleWeight = 0;
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), " Weight per minute", false);
  }
}

void ChangeApiCluster(Bot& bot) {
  bot.console().SetTextColor(8);
  if (bot.testnet) {
    LogError(bot, "Too many API errors. But it is testnet...");
    return;
  }
  LogError(bot, "Too many API errors. Changing API cluster...");
  // Cluster 0 carries no digit in its label, so the round is api, api1, api2, api3 and back to
  // api.
  bot.apiClusterNo = bot.apiClusterNo == 3 ? 0 : bot.apiClusterNo + 1;
  bot.apiCluster = std::string(kLiveApiLabel) +
                   (bot.apiClusterNo == 0 ? std::string() : std::to_string(bot.apiClusterNo));
}

void CountApiFailure(Bot& bot) {
  ++bot.apiErrorCount;
  // The count is not set back here, so the fourth failure and each one after it ask for a switch.
  if (bot.apiErrorCount > 3) ChangeApiCluster(bot);
}

void SelectApiHost(Bot& bot) {
  bot.apiCluster = bot.testnet ? kTestnetApiLabel : kLiveApiLabel;
  bot.apiDomain = bot.testnet ? kTestnetApiDomain : kLiveApiDomain;
  bot.apiClusterNo = 0;
}

namespace {

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  // Digits and dots alone may follow, so a name such as 127.example.com does not pass as an
  // address.
  return host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::string ApiBaseUrl(const Bot& bot) {
  const char* env = std::getenv("VANTREL_API_URL");
  if (env == nullptr || *env == '\0') {
    // Before the work loop has chosen a host, the network's first host.
    const std::string cluster =
        !bot.apiCluster.empty() ? bot.apiCluster : (bot.testnet ? kTestnetApiLabel : kLiveApiLabel);
    const std::string domain =
        !bot.apiDomain.empty() ? bot.apiDomain : (bot.testnet ? kTestnetApiDomain : kLiveApiDomain);
    return "https://" + cluster + "." + kExchangeDomainName + "." + domain;
  }
  std::string url = env;
  while (!url.empty() && url.back() == '/') url.pop_back();
  const bool https = url.rfind("https://", 0) == 0;
  const bool http = url.rfind("http://", 0) == 0;
  if (!https && !http) throw std::invalid_argument("VANTREL_API_URL must start with https://");
  if (http) {
    std::string host = url.substr(7);
    host = host.substr(0, host.find('/'));
    // An IPv6 address contains colons itself, so it is cut after its bracket: "[::1]:8080" becomes
    // "[::1]".
    if (host.size() > 0 && host[0] == '[') {
      host = host.substr(0, host.find(']') + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (!IsLoopbackHost(host)) {
      throw std::invalid_argument("VANTREL_API_URL: plain http is allowed only to a loopback host");
    }
  }
  return url;
}

}  // namespace vantrel
