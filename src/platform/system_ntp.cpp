/*
 * Parses server addresses and does the time arithmetic of an SNTP exchange. The stamp made by
 * ToNtpTimestamp for a request must be handed unchanged to ReadSntpReply, which uses it to match
 * the reply before computing the server's time.
 */
#include "platform/system_ntp.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vantrel {

namespace {

// Seconds from 1900 to 1970: 70 years with 17 leap days, 25567 days of 86400 seconds.
constexpr int64_t kNtpToUnixSeconds = 2208988800LL;

uint64_t Read64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

int64_t NtpToUnixMs(uint64_t ntp) {
  const int64_t seconds = static_cast<int64_t>(ntp >> 32) - kNtpToUnixSeconds;
  // The fraction counts 1/2^32 seconds, so 0x80000000 gives 500 ms; the rest is cut off.
  const int64_t fraction = static_cast<int64_t>(((ntp & 0xffffffffULL) * 1000ULL) >> 32);
  return seconds * 1000 + fraction;
}

}  // namespace

bool SplitHostPort(const std::string& hostPort, std::string& host, std::string& port) {
  port = "123";
  std::string rest;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const auto close = hostPort.find(']');
    if (close == std::string::npos) return false;
    host = hostPort.substr(1, close - 1);
    rest = hostPort.substr(close + 1);
  } else if (std::count(hostPort.begin(), hostPort.end(), ':') == 1) {
    const auto colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    rest = hostPort.substr(colon);
  } else {
    // No colon, or several as in a bare "::1": the whole text is the host.
    host = hostPort;
  }
  if (host.empty()) return false;
  if (rest.empty()) return true;
  if (rest.front() != ':') return false;
  int value = 0;
  const char* begin = rest.data() + 1;
  const char* end = rest.data() + rest.size();
  auto res = std::from_chars(begin, end, value);
  // Stopping before end means trailing characters, so "12x" is refused.
  if (begin == end || res.ec != std::errc() || res.ptr != end || value < 1 || value > 65535)
    return false;
  port = rest.substr(1);
  return true;
}

uint64_t ToNtpTimestamp(int64_t unixMs) {
  const uint64_t seconds = static_cast<uint64_t>(unixMs / 1000 + kNtpToUnixSeconds);
  const uint64_t fraction = (static_cast<uint64_t>(unixMs % 1000) << 32) / 1000;
  return (seconds << 32) | fraction;
}

std::optional<int64_t> ReadSntpReply(const std::array<unsigned char, 48>& reply, uint64_t sent,
                                     int64_t sentMs, int64_t receivedMs) {
  const int leap = reply[0] >> 6;
  const int mode = reply[0] & 7;
  const int stratum = reply[1];
  // Mode 4 is a server's reply, and leap 3 marks an unsynchronised clock.
  if (mode != 4 || stratum == 0 || stratum > 15 || leap == 3) return std::nullopt;
  // The originate stamp echoes our transmit stamp; anything else is not our answer.
  if (Read64(&reply[24]) != sent) return std::nullopt;
  const int64_t serverReceived = NtpToUnixMs(Read64(&reply[32]));
  const int64_t serverSent = NtpToUnixMs(Read64(&reply[40]));
  // Averaging cancels equal delays each way: sent 1000, server 1600 and 1610, received 1110 gives
  // (600 + 500) / 2 = 550, so the result is 1660.
  const int64_t offset = ((serverReceived - sentMs) + (serverSent - receivedMs)) / 2;
  return receivedMs + offset;
}

}  // namespace vantrel
