// The real NtpClient: one SNTP (RFC 4330) query over UDP.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/services.h"

namespace vantrel {

// Splits "host[:port]" ("[::1]:123" for IPv6); port 123 when none is given.
// False when the port is not a number from 1 to 65535.
bool SplitHostPort(const std::string& hostPort, std::string& host, std::string& port);

// Reads a server's reply to a request sent with transmit time stamp `sent`
// (NTP format) and received at local UTC `receivedMs`; the server's UTC at
// that moment, round trip corrected. Nothing when the reply is not a valid
// answer to that request (wrong mode, stratum 0, unsynchronised, or an
// originate time stamp other than ours).
std::optional<int64_t> ReadSntpReply(const std::array<unsigned char, 48>& reply, uint64_t sent,
                                     int64_t sentMs, int64_t receivedMs);

// NTP 64-bit time stamp for a Unix time in milliseconds.
uint64_t ToNtpTimestamp(int64_t unixMs);

class SystemNtpClient : public NtpClient {
 public:
  std::optional<int64_t> QueryUtcMillis(const std::string& hostPort, int timeoutMs) override;
};

}  // namespace vantrel
