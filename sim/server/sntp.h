// SNTP server answers (RFC 4330, NTPv4 server mode). Pure packet work; the
// UDP socket lives in sntp_server.cpp. Header-only for the sim unit tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim::server {

using NtpPacket = std::array<uint8_t, 48>;

// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
inline constexpr uint64_t kNtpUnixOffset = 2208988800ULL;

// 64-bit NTP timestamp (32.32 fixed point, era 0) for a Unix time in µs.
inline uint64_t ToNtpTimestamp(int64_t unixMicros) {
  const uint64_t micros = static_cast<uint64_t>(unixMicros);
  const uint64_t seconds = micros / 1000000 + kNtpUnixOffset;
  const uint64_t fraction = ((micros % 1000000) << 32) / 1000000;
  return (seconds << 32) | fraction;
}

// Unix time in µs for a 64-bit NTP timestamp, rounded to the nearest µs.
inline int64_t FromNtpTimestamp(uint64_t ntp) {
  const uint64_t seconds = (ntp >> 32) - kNtpUnixOffset;
  const uint64_t micros = ((ntp & 0xffffffffULL) * 1000000 + (1ULL << 31)) >> 32;
  return static_cast<int64_t>(seconds * 1000000 + micros);
}

inline void PutTimestamp(NtpPacket& p, size_t at, uint64_t ts) {
  for (int i = 0; i < 8; ++i) p[at + i] = static_cast<uint8_t>(ts >> (56 - 8 * i));
}

inline uint64_t GetTimestamp(const uint8_t* p, size_t at) {
  uint64_t ts = 0;
  for (int i = 0; i < 8; ++i) ts = (ts << 8) | p[at + i];
  return ts;
}

// The answer to a client request received at receiveMicros and sent at
// transmitMicros (both already include the responder's configured offset).
// Nothing for datagrams that are not client requests (short, or mode != 3),
// so the responder never answers a stray server packet.
inline std::optional<NtpPacket> BuildSntpReply(const uint8_t* request, size_t size,
                                               int64_t receiveMicros, int64_t transmitMicros) {
  if (request == nullptr || size < 48) return std::nullopt;
  const int mode = request[0] & 0x7;
  const int version = (request[0] >> 3) & 0x7;
  if (mode != 3 || version < 1 || version > 4) return std::nullopt;
  NtpPacket p{};
  p[0] = static_cast<uint8_t>((0 << 6) | (version << 3) | 4);  // LI 0, server mode
  p[1] = 1;                                                    // stratum: primary
  p[2] = request[2];                                           // poll, as asked
  p[3] = static_cast<uint8_t>(-20);                            // precision ~1 µs
  // Root delay 0; root dispersion 1/65536 s.
  p[10] = 0;
  p[11] = 1;
  p[12] = 'L';
  p[13] = 'O';
  p[14] = 'C';
  p[15] = 'L';
  PutTimestamp(p, 16, ToNtpTimestamp(receiveMicros));          // reference
  for (size_t i = 0; i < 8; ++i) p[24 + i] = request[40 + i];  // originate = their transmit
  PutTimestamp(p, 32, ToNtpTimestamp(receiveMicros));
  PutTimestamp(p, 40, ToNtpTimestamp(transmitMicros));
  return p;
}

}  // namespace sim::server
