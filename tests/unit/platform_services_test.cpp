#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/instance_lock.h"
#include "platform/locked_file.h"
#include "platform/private_folder.h"
#include "platform/system_ntp.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

// Points the system temporary folder at a fresh test folder, which then
// holds the user's private folder.
class LockTest : public ::testing::Test {
 protected:
  LockTest() : env_(dir_.path()) {}
  std::filesystem::path Private() const {
    return dir_.path() / ("vantrel-" + std::to_string(geteuid()));
  }
  static unsigned Mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  testing::TempDir dir_;
  testing::PrivateFolderIn env_;
};

// Another user's files need another owner, which only root can give.
#define NEEDS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user"
constexpr uid_t kOtherUser = 65534;  // nobody

TEST_F(LockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  EXPECT_EQ(InstanceLockPath("USDTBTCLONG"), (Private() / "vantrel-USDTBTCLONG.lock").string());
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

TEST_F(LockTest, TheFolderIsMadePrivateAndTheFileToo) {
  const int fd = AcquireInstanceLock("USDTBTCLONG");
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Mode(Private()), 0700u);
  EXPECT_EQ(Mode(Private() / "vantrel-USDTBTCLONG.lock"), 0600u);
  // Nothing is left in the shared temporary folder itself.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{Private().filename().string()});
  // A folder and file of ours left open to others are closed again.
  ASSERT_EQ(chmod(Private().c_str(), 0777), 0);
  ASSERT_EQ(chmod((Private() / "vantrel-USDTBTCLONG.lock").c_str(), 0666), 0);
  const int again = AcquireInstanceLock("USDTBTCLONG");
  ASSERT_GE(again, 0);
  close(again);
  EXPECT_EQ(Mode(Private()), 0700u);
  EXPECT_EQ(Mode(Private() / "vantrel-USDTBTCLONG.lock"), 0600u);
}

TEST_F(LockTest, TheRuntimeFolderComesFirst) {
  testing::ScopedEnv env;
  env.Set("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str());
  EXPECT_EQ(PrivateFolderPath(), (dir_.path() / "run" / "vantrel").string());
  env.Set("XDG_RUNTIME_DIR", "relative/run");  // XDG takes only absolute paths
  EXPECT_EQ(PrivateFolderPath(), Private().string());
  env.Set("XDG_RUNTIME_DIR", "");
  EXPECT_EQ(PrivateFolderPath(), Private().string());
  env.Set("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str());
  std::filesystem::create_directory(dir_.path() / "run");
  const int fd = AcquireInstanceLock("USDTBTCLONG");
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Mode(dir_.path() / "run" / "vantrel"), 0700u);
  EXPECT_TRUE(
      std::filesystem::exists(dir_.path() / "run" / "vantrel" / "vantrel-USDTBTCLONG.lock"));
}

TEST_F(LockTest, PlantedLinkIsNotFollowed) {
  testing::WriteFile(dir_.path() / "target", "keep");
  std::filesystem::create_directory(Private());
  std::filesystem::create_symlink(dir_.path() / "target", Private() / "vantrel-XLONG.lock");
  EXPECT_THROW(AcquireInstanceLock("XLONG"), std::runtime_error);
  EXPECT_EQ(testing::ReadFile(dir_.path() / "target"), "keep");
  EXPECT_EQ(ProbeInstanceLock("XLONG"), LockProbe::kUnknown);
}

TEST_F(LockTest, AFolderLinkIsNotFollowed) {
  std::filesystem::create_directory(dir_.path() / "elsewhere");
  std::filesystem::create_directory_symlink(dir_.path() / "elsewhere", Private());
  try {
    AcquireInstanceLock("XLONG");
    ADD_FAILURE() << "a folder link was followed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is a link or not a folder"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "elsewhere"));
}

TEST_F(LockTest, ADoubleLinkedOrStrangeFileIsRefused) {
  std::filesystem::create_directory(Private());
  testing::WriteFile(Private() / "vantrel-XLONG.lock", "");
  std::filesystem::create_hard_link(Private() / "vantrel-XLONG.lock", dir_.path() / "second");
  EXPECT_THROW(AcquireInstanceLock("XLONG"), std::runtime_error);
  std::filesystem::create_directory(Private() / "vantrel-YLONG.lock");
  EXPECT_THROW(AcquireInstanceLock("YLONG"), std::runtime_error);
  ASSERT_EQ(mkfifo((Private() / "vantrel-ZLONG.lock").c_str(), 0600), 0);
  EXPECT_THROW(AcquireInstanceLock("ZLONG"), std::runtime_error);  // and does not hang
  EXPECT_EQ(ProbeInstanceLock("ZLONG"), LockProbe::kUnknown);
}

// Another user made the folder first (the temporary folder lets anyone make
// one): the bot refuses it, saying whose it is, and writes nothing there.
TEST_F(LockTest, AFolderOfAnotherUserIsRefused) {
  NEEDS_ROOT();
  std::filesystem::create_directory(Private());
  ASSERT_EQ(chmod(Private().c_str(), 0777), 0);
  ASSERT_EQ(chown(Private().c_str(), kOtherUser, kOtherUser), 0);
  try {
    AcquireInstanceLock("USDTBTCLONG");
    ADD_FAILURE() << "another user's folder was used";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("belongs to another user (uid 65534)"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(Private()));
  EXPECT_EQ(Mode(Private()), 0777u);  // not ours to change
  EXPECT_EQ(ProbeInstanceLock("USDTBTCLONG"), LockProbe::kUnknown);
}

TEST_F(LockTest, AFileOfAnotherUserIsRefused) {
  NEEDS_ROOT();
  std::filesystem::create_directory(Private());
  testing::WriteFile(Private() / "vantrel-USDTBTCLONG.lock", "");
  ASSERT_EQ(chown((Private() / "vantrel-USDTBTCLONG.lock").c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_THROW(AcquireInstanceLock("USDTBTCLONG"), std::runtime_error);
  EXPECT_EQ(ProbeInstanceLock("USDTBTCLONG"), LockProbe::kUnknown);
}

TEST_F(LockTest, AProbeCreatesNothing) {
  EXPECT_EQ(ProbeInstanceLock("USDTBTCLONG"), LockProbe::kFree);  // no folder
  EXPECT_FALSE(std::filesystem::exists(Private()));
  std::filesystem::create_directory(Private());
  EXPECT_EQ(ProbeInstanceLock("USDTBTCLONG"), LockProbe::kFree);  // no file
  EXPECT_FALSE(std::filesystem::exists(Private() / "vantrel-USDTBTCLONG.lock"));
}

// The shared file of the budget: never more read than asked, and a lock
// another process keeps is given up on rather than waited for.
TEST_F(LockTest, ALockedFileReadsNoMoreThanItsCap) {
  const std::filesystem::path path = Private() / "ledger";
  {
    LockedFile file(path.string());
    file.ReplaceAll("0123456789");
    EXPECT_EQ(file.ReadAll(100), "0123456789");
    EXPECT_EQ(file.ReadAll(4), "01234");
  }
  // A file of 8 GiB (sparse: it takes no room) is not read whole.
  ASSERT_EQ(truncate(path.c_str(), off_t{8} << 30), 0);
  LockedFile file(path.string());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(file.ReadAll(1 << 20).size(), (1u << 20) + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(LockTest, ALockedFileGivesUpOnALockHeldElsewhere) {
  const std::filesystem::path path = Private() / "ledger";
  { LockedFile make(path.string()); }
  // Another open of the file, holding its lock (as another process would).
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  try {
    LockedFile file(path.string(), 100);
    ADD_FAILURE() << "took a lock that is held";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("stayed locked by another process for 100 ms"),
              std::string::npos)
        << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_LT(waited, std::chrono::seconds(2));
  // A holder that lets go within the wait is waited for.
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    flock(holder, LOCK_UN);
  });
  EXPECT_NO_THROW(LockedFile(path.string(), 2000));
  release.join();
  close(holder);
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
