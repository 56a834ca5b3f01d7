/*
 * Tests the time server's packet code without a socket. Conversions between Unix microseconds and
 * 64-bit NTP timestamps are checked in both directions, and the reply test then relies on them to
 * read times back out of a packet. ClientRequest builds the valid request that the reply test
 * sends and the rejection test damages one property at a time.
 */
#include <gtest/gtest.h>

#include "server/sntp.h"

namespace sim::server {
namespace {

// The first byte packs two leap bits, three version bits and three mode bits, where mode 3 is a
// client: version 4 gives (4 << 3) | 3 = 35. The transmit time sits at byte 40.
NtpPacket ClientRequest(int version, uint64_t transmit) {
  NtpPacket r{};
  r[0] = static_cast<uint8_t>((version << 3) | 3);
  r[2] = 6;
  PutTimestamp(r, 40, transmit);
  return r;
}

TEST(Sntp, TimestampsRoundTripAndMatchKnownValues) {
  struct Case {
    int64_t unixMicros;
    uint64_t ntp;
  };
  // NTP counts from 1900, which is 2208988800 seconds before 1970. The upper 32 bits hold seconds
  // and the lower 32 the fraction, so 1.5 seconds has the fraction 0x80000000.
  const Case cases[] = {
      {0, 2208988800ULL << 32},
      {1500000, ((2208988800ULL + 1) << 32) | 0x80000000ULL},
      {1700000000250000, ((2208988800ULL + 1700000000ULL) << 32) | 0x40000000ULL},
      {2000000000999999, 0},  // 0: round trip only (odd microseconds)
  };
  for (const Case& c : cases) {
    const uint64_t ntp = ToNtpTimestamp(c.unixMicros);
    if (c.ntp != 0) {
      EXPECT_EQ(ntp, c.ntp) << c.unixMicros;
    }
    // Most microsecond values have no exact binary fraction, so the conversions must round in a
    // way that returns the same microsecond.
    EXPECT_EQ(FromNtpTimestamp(ntp), c.unixMicros) << c.unixMicros;
  }
}

TEST(Sntp, ReplyIsServerModeWithOriginateCopiedAndTimesSet) {
  // An arbitrary pattern, as the server has to hand these bits back unchanged for the client to
  // match the reply to its request.
  const uint64_t theirTransmit = 0x0123456789abcdefULL;
  for (int version : {3, 4}) {
    const NtpPacket req = ClientRequest(version, theirTransmit);
    auto reply = BuildSntpReply(req.data(), req.size(), 1700000000000000, 1700000000000100);
    ASSERT_TRUE(reply) << version;
    const NtpPacket& p = *reply;
    EXPECT_EQ(p[0] & 0x7, 4) << "server mode";
    EXPECT_EQ((p[0] >> 3) & 0x7, version) << "version echoed";
    EXPECT_EQ(p[0] >> 6, 0) << "no leap warning";
    EXPECT_EQ(p[1], 1) << "stratum";
    EXPECT_EQ(GetTimestamp(p.data(), 24), theirTransmit) << "originate";
    // Receive and transmit times are 100 microseconds apart, so swapping the two fields would be
    // noticed.
    EXPECT_EQ(FromNtpTimestamp(GetTimestamp(p.data(), 32)), 1700000000000000);
    EXPECT_EQ(FromNtpTimestamp(GetTimestamp(p.data(), 40)), 1700000000000100);
  }
}

TEST(Sntp, IgnoresWhatIsNotAClientRequest) {
  NtpPacket serverMode = ClientRequest(4, 1);
  // Mode 4 marks a server's packet; answering it could set two servers replying to each other.
  serverMode[0] = (4 << 3) | 4;
  NtpPacket badVersion = ClientRequest(4, 1);
  badVersion[0] = (0 << 3) | 3;
  const NtpPacket ok = ClientRequest(4, 1);
  EXPECT_FALSE(BuildSntpReply(serverMode.data(), 48, 0, 0));
  EXPECT_FALSE(BuildSntpReply(badVersion.data(), 48, 0, 0));
  // One byte less than the 48 of a full header.
  EXPECT_FALSE(BuildSntpReply(ok.data(), 47, 0, 0)) << "short datagram";
  EXPECT_FALSE(BuildSntpReply(nullptr, 48, 0, 0));
  EXPECT_TRUE(BuildSntpReply(ok.data(), 68, 0, 0)) << "extension fields are ignored";
}

}  // namespace
}  // namespace sim::server
