// Request time stamp, NTP rotation, the weight report and cluster failover.
#include "exchange/time_sync.h"
#include "exchange_fixture.h"
#include "state/numbers.h"

namespace vantrel::testing {
namespace {

class ExchangeTimeSync : public ExchangeTest {};

// The clock offsets and timeZoneHours disagree on purpose: none of them may shift the stamp, which
// has to stay plain UTC.
TEST_F(ExchangeTimeSync, TimestampIsTrueUtcInWholeSecondsWhateverTheZone) {
  rig.clock.SetUtcMillis(kStartMs + 999);
  rig.clock.SetOffsets(120, 60);  // summer time two hours east
  bot().timeZoneHours = 1;
  // 999 ms past a full second is cut, not rounded, so the stamp stays at kStartMs.
  EXPECT_EQ(RequestTimestamp(bot()), kStartMs);
  // One more millisecond completes the second, 999 + 1 = 1000, and the stamp moves by a whole
  // second.
  rig.clock.Advance(1);
  EXPECT_EQ(RequestTimestamp(bot()), kStartMs + 1000);
  EXPECT_EQ(RequestTimestamp(bot()) % 1000, 0);
}

TEST_F(ExchangeTimeSync, SyncCorrectsAClockThatRunsFast) {
  // The machine is 3 s ahead of the server.
  rig.ntp.answers = {kStartMs - 3000};
  // Taken while no correction is in force, so the later difference is the effect of the sync
  // alone.
  const int64_t before = RequestTimestamp(bot());
  SyncNtpTime(bot());
  // timeDelta is kept in days: -3000 ms is about -0.0000347. The product is therefore compared
  // with a tolerance.
  EXPECT_NEAR(bot().timeDelta * kMsPerDay, -3000, 1e-6);
  // Exact on purpose: the rounding error of the day fraction must not cost the stamp a whole
  // second when it is cut.
  EXPECT_EQ(RequestTimestamp(bot()), before - 3000);
  EXPECT_EQ(rig.ntp.asked, std::vector<std::string>{"pool.ntp.org"});
  EXPECT_EQ(rig.ntp.lastTimeoutMs, 3000);
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Time Delta: " + PlainText(-3000 / kMsPerDay)));
  // A correct clock under UTC+2: delta about zero.
  rig.clock.SetOffsets(120, 120);
  rig.ntp.answers = {kStartMs};
  // The new delta replaces the old -3000 ms instead of adding to it, and the two hours of zone
  // offset must not leak into it.
  SyncNtpTime(bot());
  EXPECT_DOUBLE_EQ(bot().timeDelta, 0);
  EXPECT_EQ(RequestTimestamp(bot()), kStartMs);
}

TEST_F(ExchangeTimeSync, FailingServersAreAskedInTurnAndTheLoopBacksOff) {
  // nullopt stands for a server that gives no time; the second server then answers 500 ms ahead.
  rig.ntp.answers = {std::nullopt, kStartMs + 500};
  SyncNtpTime(bot());
  EXPECT_EQ(rig.ntp.asked, (std::vector<std::string>{"pool.ntp.org", "time.google.com"}));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Failed to obtain NTP time with pool.ntp.org"));
  EXPECT_NEAR(bot().timeDelta * kMsPerDay, 500, 1e-6);
  // A single failure moves on to the next server without waiting.
  EXPECT_TRUE(rig.clock.sleeps.empty());

  // All five fail: first to fifth, then the first again; waits after the third failure.
  rig.ntp.asked.clear();
  // Six failures and one answer make seven requests, which wraps round the list of five. The new
  // call starts at the first server again, although the second one answered last time.
  rig.ntp.answers.assign(6, std::nullopt);
  rig.ntp.answers.push_back(kStartMs);
  SyncNtpTime(bot());
  EXPECT_EQ(rig.ntp.asked,
            (std::vector<std::string>{"pool.ntp.org", "time.google.com", "time.cloudflare.com",
                                      "time.windows.com", "time.nist.gov", "pool.ntp.org",
                                      "time.google.com"}));
  // Failures three to six wait, doubling from 100 ms; the seventh request succeeds and adds no
  // wait.
  EXPECT_EQ(rig.clock.sleeps, (std::vector<int64_t>{100, 200, 400, 800}));
}

TEST_F(ExchangeTimeSync, ServersFromTheEnvironment) {
  // Blanks are trimmed, the empty item between the commas is dropped, and the colons inside the
  // brackets do not split the address from its port.
  setenv("VANTREL_NTP_SERVERS", " 127.0.0.1:12300 ,,[::1]:123", 1);
  EXPECT_EQ(NtpServerList(), (std::vector<std::string>{"127.0.0.1:12300", "[::1]:123"}));
  rig.ntp.answers = {std::nullopt, std::nullopt, kStartMs};
  SyncNtpTime(bot());
  EXPECT_EQ(rig.ntp.asked,
            (std::vector<std::string>{"127.0.0.1:12300", "[::1]:123", "127.0.0.1:12300"}));
  // A list with nothing left after trimming counts as not set, so the five built-in servers
  // return.
  setenv("VANTREL_NTP_SERVERS", " , ", 1);
  EXPECT_EQ(NtpServerList().size(), 5u);
  // The environment belongs to the whole process, so a leftover value would reach tests that run
  // later.
  unsetenv("VANTREL_NTP_SERVERS");
}

TEST_F(ExchangeTimeSync, CycleWeightReportsWeightPerMinute) {
  bot().cycleStartTime = NowLocal(rig.clock);
  bot().cycleWeight = 25;
  rig.clock.Advance(30000);
  CycleWeight(bot());
  // 25 weight in 30000 ms is 25 * 60000 / 30000 = 50 a minute.
  EXPECT_DOUBLE_EQ(bot().weightPerMinute, 50);
  // A finished report opens the next period: weight back to zero, start moved to now.
  EXPECT_EQ(bot().cycleWeight, 0);
  EXPECT_DOUBLE_EQ(bot().cycleStartTime, NowLocal(rig.clock));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Cycle lenght: 30000 ms"));
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Cycle weight: 25"));
  // Halves away from zero: 1 per 120000 ms is 0.5 a minute.
  bot().cycleWeight = 1;
  rig.clock.Advance(120000);
  CycleWeight(bot());
  EXPECT_DOUBLE_EQ(bot().weightPerMinute, 1);
  // A zero-length period: the report, and the period runs on.
  bot().cycleWeight = 7;
  // The clock has not moved since the last report, so the length is zero. Weight and rate must
  // both survive for the next report.
  CycleWeight(bot());
  EXPECT_TRUE(ConsoleHasLine(" ! ERROR > Division by zero Weight per minute"));
  EXPECT_EQ(bot().cycleWeight, 7);
  EXPECT_DOUBLE_EQ(bot().weightPerMinute, 1);
}

TEST_F(ExchangeTimeSync, ClusterRotationAndTheCountingRule) {
  SelectApiHost(bot());
  std::vector<std::string> seen;
  // The failure count is not reset by a switch: attempts one to three stay on api, then four to
  // nine each move one step, going from api3 back to api.
  for (int attempt = 1; attempt <= 9; ++attempt) {
    CountApiFailure(bot());
    seen.push_back(bot().apiCluster);
  }
  // The fourth failed attempt switches, every later one switches again.
  EXPECT_EQ(seen, (std::vector<std::string>{"api", "api", "api", "api1", "api2", "api3", "api",
                                            "api1", "api2"}));
  EXPECT_EQ(bot().apiClusterNo, 2);
  EXPECT_EQ(bot().apiDomain, "com");
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Too many API errors. Changing API cluster..."));

  // Testnet has a single host, so a change request leaves cluster and domain alone and the number
  // ends at 0, not at the 2 left from above.
  bot().testnet = true;
  SelectApiHost(bot());
  ChangeApiCluster(bot());
  EXPECT_EQ(bot().apiCluster, "testnet");
  EXPECT_EQ(bot().apiDomain, "vision");
  EXPECT_EQ(bot().apiClusterNo, 0);
  EXPECT_TRUE(ConsoleHasLine("  >>>>> Too many API errors. But it is testnet..."));
}

}  // namespace
}  // namespace vantrel::testing
