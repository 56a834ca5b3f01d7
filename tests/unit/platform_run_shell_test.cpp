#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "output/output.h"
#include "shell/run_shell.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::TestRig;

const char* kPrompt = "+ BOT STOP , PRESS AND KEY TO CLOSE PROGRAMM";

// Shell steps that record their calls; the lock is free unless lockHeld.
struct ShellFixture {
  ShellFixture() {
    rig.clock.SetOffsets(330, 330);
    steps.loadKey = [this](Bot&) { calls.push_back("LoadKey"); };
    steps.loadSettings = [this](Bot&) {
      calls.push_back("LoadSettings");
      return settingsGood;
    };
    steps.acquireInstanceLock = [this](const std::string& name) {
      calls.push_back("lock " + name);
      return lockHeld ? -1 : 7;
    };
    steps.longWorkLoop = [this](Bot&) {
      calls.push_back("LONG");
      if (!failure.empty()) throw std::runtime_error(failure);
    };
    steps.shortWorkLoop = [this](Bot&) { calls.push_back("SHORT"); };
    steps.version = "1.0.0.1";
  }
  int Run(std::vector<std::string> args) { return RunShell(rig.bot, args, steps); }

  TestRig rig;
  ShellSteps steps;
  std::vector<std::string> calls;
  bool lockHeld = false;
  bool settingsGood = true;
  std::string failure;
};

TEST(RunShell, MissingOrEmptyArgumentExitsSilently) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"USDT", "BTC"}, {"USDT", "", "LONG"}, {"", "BTC", "LONG"}, {"USDT", "BTC", ""}};
  for (const auto& args : cases) {
    ShellFixture f;
    EXPECT_EQ(f.Run(args), 0);
    EXPECT_TRUE(f.rig.console.pieces.empty()) << args.size();
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(f.rig.console.title, "");
  }
}

TEST(RunShell, LongRunsItsLoopUnderTheLockThenPrompts) {
  ShellFixture f;
  f.rig.console.input.push_back("");
  EXPECT_EQ(f.Run({"USDT", "BTC", "LONG"}), 0);
  EXPECT_EQ(f.calls,
            (std::vector<std::string>{"LoadKey", "LoadSettings", "lock USDTBTCLONG", "LONG"}));
  EXPECT_EQ(f.rig.bot.val_1, "USDT");
  EXPECT_EQ(f.rig.bot.val_2, "BTC");
  EXPECT_EQ(f.rig.bot.timeZoneHours, 5);  // UTC+5:30
  EXPECT_EQ(f.rig.bot.version, "1.0.0.1");
  EXPECT_EQ(f.rig.bot.instanceMutex, 7);
  EXPECT_EQ(f.rig.console.title, "Vantrel : USDT-BTC : LONG : v. 1.0.0.1");
  const auto lines = f.rig.console.Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " Automated Trading Bot for Binance");
  EXPECT_TRUE(lines[2].starts_with(" ") && lines[2].size() > 1);
  EXPECT_TRUE(lines[3].starts_with(" ") && lines[3].size() > 1);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], kPrompt);
  EXPECT_EQ(f.rig.console.pieces[0].textColor, kLightCyan);
  EXPECT_EQ(f.rig.console.pieces[2].textColor, kYellow);
  EXPECT_TRUE(f.rig.console.input.empty());  // the one line was read
  EXPECT_EQ(f.rig.console.textColor(), kWhite);
}

TEST(RunShell, DirectionWordDecidesTheLoop) {
  struct Case {
    const char* word;
    const char* loop;
  } cases[] = {{"SHORT", "SHORT"}, {"long", nullptr}, {"Short", nullptr}, {"BOTH", nullptr}};
  for (const auto& c : cases) {
    ShellFixture f;
    EXPECT_EQ(f.Run({"USDT", "BTC", c.word}), 0);
    const bool ran = f.calls.back() == "LONG" || f.calls.back() == "SHORT";
    if (c.loop) {
      EXPECT_EQ(f.calls.back(), c.loop) << c.word;
    } else {
      EXPECT_FALSE(ran) << c.word;
    }
    EXPECT_EQ(f.rig.console.Lines().back(), kPrompt) << c.word;
  }
}

TEST(RunShell, SecondInstanceExitsAfterBannerAndTitle) {
  ShellFixture f;
  f.lockHeld = true;
  EXPECT_EQ(f.Run({"USDT", "BTC", "LONG"}), 0);
  EXPECT_EQ(f.calls.back(), "lock USDTBTCLONG");
  EXPECT_EQ(f.rig.console.title, "Vantrel : USDT-BTC : LONG : v. 1.0.0.1");
  EXPECT_EQ(f.rig.console.Lines().size(), 5u);  // the banner only
  EXPECT_EQ(f.rig.console.Text().find(kPrompt), std::string::npos);
}

TEST(RunShell, FailureIsReportedNotifiedAndPrompted) {
  for (int silent : {0, 1}) {
    ShellFixture f;
    f.failure = "boom";
    f.rig.bot.CheckBoxStopBotSilent = silent;
    f.rig.bot.CheckBoxStopBot = 0;  // the failure notice goes out regardless
    f.rig.http.Reply(200, "{}");
    EXPECT_EQ(f.Run({"USDT", "BTC", "LONG"}), 0);
    const auto lines = f.rig.console.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], " ! ERROR > boom BOT FAILED ");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), kPrompt);
    bool red = false;
    for (const auto& p : f.rig.console.pieces)
      red |= p.text.find("boom") != std::string::npos && p.textColor == kLightRed;
    EXPECT_TRUE(red);
    ASSERT_EQ(f.rig.http.requests.size(), 1u);
    const std::string& url = f.rig.http.requests[0].url;
    EXPECT_TRUE(url.ends_with("&text=Bot%20USDT-BTC%20LONG%0A%0ABOT%20FAILED%3A%20boom")) << url;
    EXPECT_NE(url.find(silent ? "disable_notification=true" : "disable_notification=false"),
              std::string::npos)
        << url;
  }
}

TEST(RunShell, FailureWhileLoadingStillPromptsAndUnreachableTelegramIsSurvived) {
  ShellFixture f;
  f.steps.loadSettings = [](Bot&) -> bool { throw std::runtime_error("disk gone"); };
  f.rig.http.FailTransport("Couldn't connect to server (host api.telegram.org)");
  EXPECT_EQ(f.Run({"USDT", "BTC", "LONG"}), 0);
  const std::string text = f.rig.console.Text();
  EXPECT_NE(text.find(" ! ERROR > disk gone BOT FAILED \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Telegramm send error : "), std::string::npos) << text;
  EXPECT_EQ(f.rig.console.Lines().back(), kPrompt);
  EXPECT_EQ(f.rig.console.title, "");  // the failure came before the title
}

TEST(RunShell, RefusedSettingsDoNotStartTheBot) {
  ShellFixture f;
  f.settingsGood = false;
  EXPECT_EQ(f.Run({"USDT", "BTC", "LONG"}), 0);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"LoadKey", "LoadSettings"}));
  const std::string text = f.rig.console.Text();
  EXPECT_NE(text.find(" ! ERROR > Settings refused BOT FAILED \n"), std::string::npos) << text;
  EXPECT_EQ(f.rig.console.Lines().back(), kPrompt);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

using testing::TestRig;

TEST(RunShell, TheRequestBudgetServesTheWorkLoopOnly) {
  for (const bool fails : {false, true}) {
    ShellFixture f;
    RequestBudget* made = nullptr;
    RequestBudget* seen = nullptr;
    f.steps.requestBudget = [&](Bot&) {
      auto budget = std::make_unique<RequestBudget>(std::make_shared<MemoryBudgetStore>(), "A");
      made = budget.get();
      return budget;
    };
    f.steps.longWorkLoop = [&](Bot& bot) {
      seen = bot.services.budget;
      if (fails) throw std::runtime_error("loop failed");
    };
    f.Run({"USDT", "BTC", "LONG"});
    EXPECT_NE(seen, nullptr) << fails;
    EXPECT_EQ(seen, made) << fails;
    EXPECT_EQ(f.rig.bot.services.budget, nullptr) << fails;
  }
}

TEST(RunShell, SharedBudgetSettingsFromTheEnvironment) {
  TestRig rig;
  rig.bot.val_2 = "ETH";
  setenv("VANTREL_SHARED_BUDGET", "off", 1);
  EXPECT_EQ(MakeSharedBudget(rig.bot), nullptr);
  EXPECT_NE(rig.console.Text().find("Request budget: off"), std::string::npos);
  unsetenv("VANTREL_SHARED_BUDGET");
  for (const char* bad : {"0", "101", "half"}) {
    setenv("VANTREL_ORDER_SHARE", bad, 1);
    EXPECT_THROW(MakeSharedBudget(rig.bot), std::runtime_error) << bad;
  }
  setenv("VANTREL_ORDER_SHARE", "50", 1);
  const auto budget = MakeSharedBudget(rig.bot);
  unsetenv("VANTREL_ORDER_SHARE");
  ASSERT_NE(budget, nullptr);
  EXPECT_EQ(budget->Id().rfind("ETHUSDT-LONG-", 0), 0u) << budget->Id();
}

}  // namespace
}  // namespace vantrel
