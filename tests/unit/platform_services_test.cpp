#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/instance_lock.h"
#include "platform/system_ntp.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

// Points the system temporary folder at a fresh test folder.
class LockTest : public ::testing::Test {
 protected:
  LockTest() {
    if (const char* t = std::getenv("TMPDIR")) saved_ = t;
    had_ = std::getenv("TMPDIR") != nullptr;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~LockTest() override {
    if (had_)
      setenv("TMPDIR", saved_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  testing::TempDir dir_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(LockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  EXPECT_EQ(InstanceLockPath("USDTBTCLONG"), (dir_.path() / "vantrel-USDTBTCLONG.lock").string());
  const int first = AcquireInstanceLock("USDTBTCLONG");
  ASSERT_GE(first, 0);
  EXPECT_EQ(AcquireInstanceLock("USDTBTCLONG"), -1);
  const int other = AcquireInstanceLock("USDTBTCSHORT");  // other direction, other lock
  EXPECT_GE(other, 0);
  close(first);
  const int again = AcquireInstanceLock("USDTBTCLONG");
  EXPECT_GE(again, 0);
  close(again);
  close(other);
}

TEST_F(LockTest, PlantedLinkIsNotFollowed) {
  testing::WriteFile(dir_.path() / "target", "keep");
  std::filesystem::create_symlink(dir_.path() / "target", dir_.path() / "vantrel-XLONG.lock");
  EXPECT_THROW(AcquireInstanceLock("XLONG"), std::runtime_error);
  EXPECT_EQ(testing::ReadFile(dir_.path() / "target"), "keep");
}

TEST(SntpHostPort, Table) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* port;
  } cases[] = {
      {"pool.ntp.org", true, "pool.ntp.org", "123"},
      {"127.0.0.1:12345", true, "127.0.0.1", "12345"},
      {"[::1]:5000", true, "::1", "5000"},
      {"[::1]", true, "::1", "123"},
      {"host:0", false, "", ""},
      {"host:70000", false, "", ""},
      {"host:12x", false, "", ""},
      {":123", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host, port;
    ASSERT_EQ(SplitHostPort(c.in, host, port), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.in;
    EXPECT_EQ(port, c.port) << c.in;
  }
}

std::array<unsigned char, 48> Reply(unsigned char first, int stratum, uint64_t originate,
                                    int64_t receivedMs, int64_t transmitMs) {
  std::array<unsigned char, 48> r{};
  r[0] = first;
  r[1] = static_cast<unsigned char>(stratum);
  auto put = [&r](int at, uint64_t v) {
    for (int i = 0; i < 8; ++i) r[at + i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  };
  put(24, originate);
  put(32, ToNtpTimestamp(receivedMs));
  put(40, ToNtpTimestamp(transmitMs));
  return r;
}

TEST(SntpReply, RoundTripCorrectedAndChecked) {
  const int64_t sentMs = 1700000000000;
  const uint64_t sent = ToNtpTimestamp(sentMs);
  // Server 5 s ahead, 40 ms each way, 20 ms inside the server.
  const auto good = Reply(0x24, 2, sent, sentMs + 5040, sentMs + 5060);
  const auto time = ReadSntpReply(good, sent, sentMs, sentMs + 100);
  ASSERT_TRUE(time.has_value());
  EXPECT_NEAR(static_cast<double>(*time), static_cast<double>(sentMs + 100 + 5000), 2.0);

  struct Bad {
    const char* why;
    std::array<unsigned char, 48> reply;
  } bad[] = {
      {"client mode", Reply(0x23, 2, sent, sentMs, sentMs)},
      {"kiss of death", Reply(0x24, 0, sent, sentMs, sentMs)},
      {"unsynchronised", Reply(0xE4, 2, sent, sentMs, sentMs)},
      {"not our request", Reply(0x24, 2, sent + 1, sentMs, sentMs)},
  };
  for (const auto& b : bad)
    EXPECT_FALSE(ReadSntpReply(b.reply, sent, sentMs, sentMs + 100)) << b.why;
}

}  // namespace
}  // namespace vantrel
