/*
 * Runs whole work loops on the fake exchange and parses the JSON status file that the bot leaves
 * under STATUS/, comparing it with the bot's own fields and the exchange's orders. The script
 * callback runs before each cycle, so a file read inside it shows what the cycle before wrote,
 * while a read after Run() shows the final state. The run-state table is the exception: it calls
 * CurrentRunState on a hand-filled Bot without a loop.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fleet/status_record.h"
#include "strategy/status_file.h"
#include "strategy_loop_rig.h"

namespace vantrel {
namespace {

using testing::LoopRig;
using testing::TestRig;

constexpr auto kLong = testing::Direction::kLong;
constexpr auto kShort = testing::Direction::kShort;

// Points the bot at a sim-like address for one test, restoring it after.
class ApiUrl {
 public:
  explicit ApiUrl(const char* value) {
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv below.
    if (const char* old = std::getenv(kName)) {
      saved_ = old;
      had_ = true;
    }
    setenv(kName, value, 1);
  }
  ~ApiUrl() {
    // had_ tells a variable that was set to an empty text from one that was not set at all; the
    // latter has to be removed again.
    if (had_) {
      setenv(kName, saved_.c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "VANTREL_API_URL";
  std::string saved_;
  bool had_ = false;
};

BotStatus ReadStatus(const std::string& path) {
  return ParseStatus(testing::ReadFile(path));
}

struct StateCase {
  const char* name;
  const char* strategy;
  int pause, stop, autoPauseOn;
  double stopPriceHigh;  // with AUTO_STOP and STOP_PRICE on when not 0
  RunState expected;
};

TEST(CurrentRunState, FromTheSettingsAndTheWaveState) {
  const StateCase cases[] = {
      {"nothing set", "LONG", 0, 0, 0, 0, RunState::kTrading},
      {"manual pause", "LONG", 1, 0, 0, 0, RunState::kPaused},
      {"pause outranks a stop asked for", "LONG", 1, 1, 0, 0, RunState::kPaused},
      {"STOP waits for the wave", "LONG", 0, 1, 0, 0, RunState::kStopping},
      {"stop outranks the auto-pause", "SHORT", 0, 1, 1, 0, RunState::kStopping},
      {"auto-pause", "SHORT", 0, 0, 1, 0, RunState::kAutoPaused},
      // bid 99, ask 101: LONG tests the bound against the bid, SHORT the ask.
      {"LONG bound above the bid", "LONG", 0, 0, 0, 100, RunState::kTrading},
      {"SHORT bound under the ask", "SHORT", 0, 0, 0, 100, RunState::kStopping},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps the flags of one row from leaking into the next.
    TestRig rig;
    Bot& bot = rig.bot;
    bot.strategy = c.strategy;
    bot.bidPrice = 99;
    bot.askPrice = 101;
    bot.PAUSE = c.pause;
    bot.STOP = c.stop;
    bot.autoPauseOn = c.autoPauseOn;
    if (c.stopPriceHigh != 0) {
      bot.AUTO_STOP = 1;
      bot.STOP_PRICE = 1;
      bot.stop_price_high = c.stopPriceHigh;
    }
    EXPECT_EQ(CurrentRunState(bot), c.expected) << c.name;
  }
}

TEST(StatusFile, LongWaveThenStopLeavesTheFiguresAndStopped) {
  ApiUrl url("http://127.0.0.1:18080");
  LoopRig r(kLong);
  // Three different figures, so that a mix-up between the fields shows in the checks below.
  r.bot.budgetShare = {120, 2400, 6000};
  const std::string path = "STATUS/USDT_BTC_LONG.json";
  BotStatus inWave;
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("BUY").at(0)->clientOrderId);
    if (cycle == 3) {
      inWave = ReadStatus(path);
      // STOP arrives in the middle of a wave: the bot keeps going until the take-profit filled
      // before cycle 5 closes it.
      r.WriteSettings({{"BOT.STOP", "1"}});
    }
    if (cycle == 5) {
      r.ex.bid = 101.5;
      r.ex.Fill(r.ex.Open("SELL").at(0)->clientOrderId);
    }
    // Only an upper bound, so that the test ends even if STOP never takes hold.
    return cycle < 10;
  };
  r.Run();

  EXPECT_EQ(inWave.state, RunState::kTrading);
  EXPECT_EQ(inWave.cycles, 2);
  EXPECT_EQ(inWave.openEntryOrders, 3);  // the filled level was placed again
  // The scheme of the address is dropped; host and port stay.
  EXPECT_EQ(inWave.host, "127.0.0.1:18080");
  EXPECT_EQ(inWave.pid, static_cast<int64_t>(getpid()));
  EXPECT_GT(inWave.waveStartMs, 0);
  EXPECT_EQ(inWave.waveStartMs, r.bot.TimeFirstOrder);
  // The first entry, 10 USDT at 99, is what the take-profit sells.
  EXPECT_NEAR(inWave.position, 0.101, 1e-9);
  // 99 x 1.01 = 99.99; the tolerance leaves room for rounding by one cent.
  EXPECT_NEAR(inWave.takeProfitPrice, 99 * 1.01, 0.011);
  EXPECT_EQ(inWave.profitAsset, "USDT");
  EXPECT_EQ(inWave.ownWeight, 120);
  EXPECT_EQ(inWave.machineWeight, 2400);
  EXPECT_EQ(inWave.weightLimit, 6000);

  const BotStatus last = ReadStatus(path);
  EXPECT_EQ(last.state, RunState::kStopped);
  // With the wave closed its figures go back to zero, while the profits below are kept.
  EXPECT_EQ(last.waveStartMs, 0);
  EXPECT_EQ(last.openEntryOrders, 0);
  EXPECT_EQ(last.position, 0);
  EXPECT_GT(r.bot.last_profit, 0);
  EXPECT_DOUBLE_EQ(last.lastProfit, r.bot.last_profit);
  EXPECT_DOUBLE_EQ(last.totalProfit, r.bot.total_profit);
  // Equal to the millisecond: the clock did not move between the last write and the end of the
  // run.
  EXPECT_EQ(last.writtenMs, r.rig.clock.UtcMillis());
}

TEST(StatusFile, ShortCountsItsSellEntriesAndItsBuyBack) {
  LoopRig r(kShort);
  BotStatus inWave;
  r.script = [&](int cycle) {
    if (cycle == 2) r.ex.Fill(r.ex.Open("SELL").at(0)->clientOrderId);
    // The script ends the loop in this same call, so the exchange's orders after Run() are still
    // those the file describes.
    if (cycle == 3) inWave = ReadStatus("STATUS/USDT_BTC_SHORT.json");
    return cycle < 3;
  };
  r.Run();
  EXPECT_EQ(inWave.direction, "SHORT");
  EXPECT_EQ(inWave.state, RunState::kTrading);
  EXPECT_EQ(inWave.openEntryOrders, static_cast<int>(r.ex.Open("SELL").size()));
  ASSERT_EQ(r.ex.Open("BUY").size(), 1u);
  EXPECT_DOUBLE_EQ(inWave.takeProfitPrice, r.ex.Open("BUY")[0]->price);
  EXPECT_GT(inWave.position, 0);
  EXPECT_DOUBLE_EQ(inWave.position, r.ex.Open("BUY")[0]->origQty);
  // A SHORT wave sells BTC and buys it back, so what it gains is counted in BTC.
  EXPECT_EQ(inWave.profitAsset, "BTC");
  EXPECT_FALSE(std::filesystem::exists("STATUS/USDT_BTC_LONG.json"));
}

TEST(StatusFile, RefusedFreshStartIsStopped) {
  LoopRig r(kLong);
  // A LONG start with BTC already in hand is refused, and even that start leaves a status file.
  r.ex.btc = 0.5;
  r.Run();
  EXPECT_EQ(ReadStatus("STATUS/USDT_BTC_LONG.json").state, RunState::kStopped);
}

// Counts the one-second waits of the manual pause.
class PauseWatch : public Sleeper {
 public:
  PauseWatch(testing::VirtualClock& clock, const Bot& bot) : clock_(clock), bot_(bot) {}
  void SleepMs(int64_t ms) override {
    // Sleep first, so that callback n sees the clock and the file as they are after n seconds of
    // pause.
    clock_.SleepMs(ms);
    // Waits of other lengths, or outside the manual pause, pass through uncounted.
    if (ms == 1000 && bot_.PAUSE == 1 && onPauseSleep) onPauseSleep(++pauseSleeps);
  }
  int pauseSleeps = 0;
  std::function<void(int)> onPauseSleep;

 private:
  testing::VirtualClock& clock_;
  const Bot& bot_;
};

TEST(StatusFile, PausedBotKeepsItsFileFreshWhileItWaits) {
  LoopRig r(kLong);
  PauseWatch sleeper(r.rig.clock, r.bot);
  r.bot.services.sleeper = &sleeper;
  const std::string path = "STATUS/USDT_BTC_LONG.json";
  std::vector<int64_t> writtenAt;
  sleeper.onPauseSleep = [&](int n) {
    const BotStatus s = ReadStatus(path);
    EXPECT_EQ(s.state, RunState::kPaused) << "after " << n << " s";
    // Keeps a stamp only when it changed: 25 reads shrink to the writes at 0, 10 and 20 s.
    if (writtenAt.empty() || writtenAt.back() != s.writtenMs) writtenAt.push_back(s.writtenMs);
    // The script is not called while the cycle waits, so the pause can only be lifted from here;
    // the loop has to read the settings again during its wait.
    if (n == 25) r.WriteSettings({});
  };
  r.script = [&](int cycle) {
    if (cycle == 2) r.WriteSettings({{"BOT.PAUSE", "1"}});
    return cycle <= 2;
  };
  r.Run();
  EXPECT_EQ(sleeper.pauseSleeps, 25);
  // Written at the start of the pause and every 10 s of it, never a minute apart.
  ASSERT_EQ(writtenAt.size(), 3u);
  EXPECT_EQ(writtenAt[1] - writtenAt[0], 10000);
  EXPECT_EQ(writtenAt[2] - writtenAt[1], 10000);
  // The file was written again once the pause was over. An end by the script is not recorded as a
  // stop.
  EXPECT_EQ(ReadStatus(path).state, RunState::kTrading);
}

TEST(StatusFile, WriteFailureIsReportedOnceAndTradingGoesOn) {
  LoopRig r(kLong);
  // A plain file of that name keeps the folder from being created, so each write of the status
  // fails.
  testing::WriteFile("STATUS", "a file where the folder should be");
  r.script = [&](int cycle) { return cycle <= 3; };
  r.Run();
  // Three full cycles, plus the fourth script call that returned false.
  EXPECT_EQ(r.cycles, 4);
  EXPECT_EQ(r.ex.Open("BUY").size(), 3u);
  int reports = 0;
  for (const auto& line : r.rig.console.Lines())
    if (line.find(" ! ERROR > ") == 0 && line.find("status file") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace vantrel
