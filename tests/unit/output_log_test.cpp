#include <gtest/gtest.h>

#include <filesystem>

#include "output/output.h"
#include "platform/paths.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::TestRig;

TEST(UrlEncode, Table) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a b", "a%20b"},
      {"line%0Anext", "line%0Anext"},  // already encoded sequences pass
      {"AZaz09%*-._", "AZaz09%*-._"},
      {"+/=#&?", "%2B%2F%3D%23%26%3F"},
      {"\r\n", "%0D%0A"},
      {"\xC3\xA9", "%C3%A9"},  // both bytes of a two-byte UTF-8 character
      {"<b>", "%3Cb%3E"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
}

class LogTest : public ::testing::Test {
 protected:
  LogTest() {
    rig.clock.SetOffsets(180, 180);
    rig.clock.SetLocal(2026, 12, 13, 14, 3, 7);
    rig.clock.Advance(95);
    bot.Log = 1;
  }
  std::string LogText() const { return ReadFile(bot.LogFileName); }

  TempDir dir;
  TestRig rig;
  Bot& bot = rig.bot;
};

TEST_F(LogTest, CreateLogMakesFolderAndEmptiesFile) {
  testing::WriteFile("LOG/run.log", "old");
  CreateLog(bot, "run");
  EXPECT_EQ(bot.LogFileName, std::string("LOG") + kPathSeparator + "run.log");
  EXPECT_TRUE(std::filesystem::is_directory("LOG"));
  EXPECT_EQ(LogText(), "");
}

TEST_F(LogTest, EntryFormatAndSeparator) {
  CreateLog(bot, "run");
  WriteLog(bot, "hello");
  WriteLog(bot, "");
  EXPECT_EQ(LogText(), "14:03:07:095\r\nhello\r\n\r\n" + std::string(50, '-') + "\r\n");
}

TEST_F(LogTest, SwitchedOffWritesNothing) {
  bot.Log = 0;
  CreateLog(bot, "run");
  EXPECT_EQ(bot.LogFileName, "");
  EXPECT_FALSE(std::filesystem::exists("LOG"));
  WriteLog(bot, "x");
  EXPECT_FALSE(std::filesystem::exists("LOG/run.log"));
}

TEST_F(LogTest, LogSwitchedOnLaterGetsItsFileAtFirstEntry) {
  bot.Log = 0;
  CreateLog(bot, "late");
  bot.Log = 1;
  WriteLog(bot, "first");
  EXPECT_EQ(bot.LogFileName, std::string("LOG") + kPathSeparator + "late.log");
  EXPECT_EQ(LogText(), "14:03:07:095\r\nfirst\r\n\r\n");
  WriteLog(bot, "second");  // appends, does not empty the file again
  EXPECT_NE(LogText().find("first"), std::string::npos);
  EXPECT_NE(LogText().find("second"), std::string::npos);
}

TEST_F(LogTest, LogInfoSwitchesAndEmptyText) {
  CreateLog(bot, "run");
  bot.ExtentedInfo = 0;
  LogInfo(bot, "hidden");
  EXPECT_EQ(LogText(), "");
  EXPECT_TRUE(rig.console.pieces.empty());
  WriteLog(bot, "direct");  // WriteLog itself does not depend on ExtentedInfo
  EXPECT_NE(LogText().find("direct"), std::string::npos);

  bot.ExtentedInfo = 1;
  rig.console.Clear();
  LogInfo(bot, "");
  EXPECT_TRUE(rig.console.pieces.empty());
  EXPECT_EQ(LogText().substr(LogText().size() - 52), std::string(50, '-') + "\r\n");

  LogInfo(bot, "Get Trade History ...");
  ASSERT_EQ(rig.console.Lines(), std::vector<std::string>{"  >>>>> Get Trade History ..."});
  EXPECT_EQ(rig.console.pieces.front().textColor, kLightBlue);
  EXPECT_EQ(rig.console.textColor(), kWhite);
}

TEST_F(LogTest, LogErrorWithLineBreak) {
  CreateLog(bot, "run");
  bot.ExtentedErrors = 1;
  bot.ExtentedErrorsTG = 1;
  bot.CheckBoxSendErrorsSilent = 1;
  rig.http.Reply(200, "{}");
  LogError(bot, "first%0Asecond");

  ASSERT_EQ(rig.http.requests.size(), 1u);
  const std::string& url = rig.http.requests[0].url;
  EXPECT_NE(url.find("&disable_notification=true"), std::string::npos) << url;
  EXPECT_TRUE(
      url.ends_with("&text=Bot%20%23USDT-BTC%20LONG%0A%0A%20%20%3E%3E%3E%3E%3E%20first%0Asecond"))
      << url;

  EXPECT_EQ(rig.console.Lines(), (std::vector<std::string>{"  >>>>> first", "second"}));
  for (const auto& piece : rig.console.pieces) {
    if (piece.text.find_first_not_of('\n') != std::string::npos) {
      EXPECT_EQ(piece.textColor, kLightRed);
    }
  }
  EXPECT_EQ(rig.console.textColor(), kWhite);
  EXPECT_EQ(LogText(), "14:03:07:095\r\n  >ERR> first\r\nsecond\r\n\r\n");
}

TEST_F(LogTest, LogErrorTelegramOnlyWhenConsoleSwitchedOff) {
  CreateLog(bot, "run");
  bot.ExtentedErrors = 0;
  bot.ExtentedErrorsTG = 1;
  rig.http.Reply(200, "{}");
  LogError(bot, "boom");
  EXPECT_EQ(rig.http.requests.size(), 1u);
  EXPECT_TRUE(rig.console.pieces.empty());
  EXPECT_EQ(LogText(), "");

  bot.ExtentedErrorsTG = 0;
  bot.ExtentedErrors = 1;
  LogError(bot, "boom");
  EXPECT_EQ(rig.http.requests.size(), 1u);
  EXPECT_EQ(rig.console.Lines(), std::vector<std::string>{"  >>>>> boom"});
}

int ErrorLines(const TestRig& rig) {
  int n = 0;
  for (const auto& l : rig.console.Lines()) n += l.starts_with(" ! ERROR > ");
  return n;
}

// The log is a record, not a reason to stop trading: a file that can no
// longer be written is reported once (console, and the error notice where it
// is on), never thrown at the caller, and written again once it can be.
TEST_F(LogTest, UnwritableLogIsReportedOnceAndRetried) {
  CreateLog(bot, "run");
  bot.ExtentedInfo = 1;
  bot.ExtentedErrors = 1;
  bot.ExtentedErrorsTG = 1;
  rig.http.fallback = [](const HttpRequest&) { return HttpResponse{200, "{}", {}, "", false}; };
  const auto breakLog = [&] {
    std::filesystem::remove(bot.LogFileName);
    std::filesystem::create_directory(bot.LogFileName);  // the file turned into a folder
  };
  breakLog();
  EXPECT_NO_THROW(WriteLog(bot, "one"));
  EXPECT_NO_THROW(LogInfo(bot, "two"));
  EXPECT_NO_THROW(LogError(bot, "three"));
  EXPECT_NO_THROW(ReportException(bot, "bad", " Get Balance", true));
  EXPECT_EQ(ErrorLines(rig), 2) << rig.console.Text();  // the log's, then the caller's own
  EXPECT_TRUE(rig.console.Lines().front().starts_with(" ! ERROR > Cannot open file"))
      << rig.console.Text();
  int notices = 0;
  for (const auto& r : rig.http.requests)
    notices += r.url.find("Cannot%20open%20file") != std::string::npos;
  EXPECT_EQ(notices, 1);

  std::filesystem::remove(bot.LogFileName);
  WriteLog(bot, "four");
  EXPECT_EQ(LogText(), "14:03:07:095\r\nfour\r\n\r\n");

  // Broken again after it recovered: reported again.
  breakLog();
  WriteLog(bot, "five");
  EXPECT_EQ(ErrorLines(rig), 3) << rig.console.Text();
}

TEST_F(LogTest, LogFolderThatCannotBeMadeIsReportedAndRetried) {
  testing::WriteFile("LOG", "a file where the folder should be");
  EXPECT_NO_THROW(CreateLog(bot, "run"));
  EXPECT_EQ(bot.LogFileName, "");
  EXPECT_NO_THROW(WriteLog(bot, "lost"));
  EXPECT_EQ(ErrorLines(rig), 1) << rig.console.Text();
  std::filesystem::remove("LOG");
  WriteLog(bot, "kept");
  EXPECT_EQ(bot.LogFileName, std::string("LOG") + kPathSeparator + "run.log");
  EXPECT_EQ(LogText(), "14:03:07:095\r\nkept\r\n\r\n");
}

TEST(WriteInColor, MasksAndReturnsToWhiteOnBlack) {
  TestRig rig;
  WriteInColor(rig.bot, 10, 12, "x");
  WritelnInColor(rig.bot, 14 | 128, 9, "y");
  ASSERT_EQ(rig.console.pieces.size(), 3u);
  EXPECT_EQ(rig.console.pieces[0].text, "x");
  EXPECT_EQ(rig.console.pieces[0].textColor, 10);
  EXPECT_EQ(rig.console.pieces[0].background, 4);  // background 12 shows as 4
  EXPECT_EQ(rig.console.pieces[1].textColor, 14 | 128);
  EXPECT_EQ(rig.console.pieces[1].background, 1);
  // The line break is written white on black.
  EXPECT_EQ(rig.console.pieces[2].text, "\n");
  EXPECT_EQ(rig.console.pieces[2].textColor, kWhite);
  EXPECT_EQ(rig.console.pieces[2].background, kBlack);
}

TEST(ReportException, RedLineAndOptionalLogEntry) {
  TempDir dir;
  TestRig rig;
  rig.bot.Log = 1;
  CreateLog(rig.bot, "run");
  ReportException(rig.bot, "bad", " Get History", false);
  EXPECT_EQ(ReadFile(rig.bot.LogFileName), "");
  ReportException(rig.bot, "bad", " Get History", true);
  EXPECT_EQ(rig.console.Lines(),
            (std::vector<std::string>{" ! ERROR > bad Get History", " ! ERROR > bad Get History"}));
  EXPECT_EQ(rig.console.pieces[0].textColor, kLightRed);
  EXPECT_EQ(rig.console.textColor(), kWhite);
  EXPECT_NE(ReadFile(rig.bot.LogFileName).find("\r\n ! ERROR > bad Get History\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vantrel
