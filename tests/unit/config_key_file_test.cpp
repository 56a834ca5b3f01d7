/*
 * These tests check how API keys are encoded, stored and loaded, using a real API.ini on disk.
 * EncodeLic and DecodeLic are tried first on strings alone. After that WriteKeyFile and LoadKey
 * are run against the file, and DecodeApiKey turns what LoadKey left in the bot back into the key.
 * The paths are relative, so each file test makes a TempDir or FolderRig before it touches
 * API.ini.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "config/key_file.h"
#include "config_support.h"
#include "output/output.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::EndsWith;
using testing::ErrorLine;
using testing::FolderRig;
using testing::ReadFile;
using testing::TempDir;
using testing::TestRig;
using testing::WriteFile;

// The length matters: 64 characters are 21 groups of three and one byte over, which the
// short-last-group test depends on.
const std::string kKey = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
const std::string kSecret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";

// Comparing the result with the input shows whether the input held any character outside the
// base64 alphabet.
std::string LicAlphabetOnly(const std::string& lic) {
  std::string out;
  for (char c : lic) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') out += c;
  }
  return out;
}

TEST(Lic, RoundTripsAndStoresNoPlainKey) {
  // Lengths 1, 2 and 3 cover each kind of padding. The last entry passes its length, 7, because it
  // starts with a NUL that would otherwise end the string at once.
  const std::string keys[] = {
      "", "a", "ab", "abc", "exactly-22-characters!", kKey, std::string("\x00\xff\x80 key", 7)};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    const std::string lic = EncodeLic(key);
    EXPECT_EQ(DecodeLic(lic), key);
    EXPECT_EQ(lic.size() % 4, 0u);
    EXPECT_EQ(LicAlphabetOnly(lic), lic);
    // A key of up to three characters could turn up in the encoded text by chance, so only longer
    // ones are searched for.
    if (key.size() > 3) {
      EXPECT_EQ(lic.find(key), std::string::npos);
    }
  }
}

TEST(Lic, DecodingSkipsForeignCharactersAndDropsAShortLastGroup) {
  // The 64 bytes become 22 groups of four, 88 symbols. Cut to 86, only 21 full groups remain, and
  // they give 63 bytes.
  const std::string lic = EncodeLic(kKey);
  ASSERT_EQ(kKey.size() % 3, 1u);  // so the last group is "XY=="
  // Line breaks, blanks and other stray characters do not count.
  std::string noisy;
  // Noise goes in after symbols 0, 5, 10 and so on, so it also lands inside groups of four and not
  // just between them.
  for (size_t i = 0; i < lic.size(); ++i) {
    noisy += lic[i];
    if (i % 5 == 0) noisy += " \r\n!*-_.";
  }
  EXPECT_EQ(DecodeLic(noisy), kKey);
  // Without its padding the last group has two symbols and yields nothing.
  EXPECT_EQ(DecodeLic(lic.substr(0, lic.size() - 2)), kKey.substr(0, kKey.size() - 1));
  EXPECT_EQ(DecodeLic("!!!"), "");
  EXPECT_EQ(DecodeLic(""), "");
}

TEST(KeyFile, WrittenPrivateReadBackAndOtherSectionsKept) {
  TempDir dir;
  WriteFile("API.ini", "; my notes\n[OTHER]\nx=1\n[API]\nSECRET=old\nLIC=old\n");
  ::chmod("API.ini", 0644);
  WriteFile("API.ini.tmp", "stale");  // a leftover must not pass its mode on
  ::chmod("API.ini.tmp", 0644);
  WriteKeyFile("API.ini", kKey, kSecret);

  struct stat st {};
  ASSERT_EQ(::stat("API.ini", &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists("API.ini.tmp"));
  const std::string text = ReadFile("API.ini");
  EXPECT_NE(text.find("; my notes"), std::string::npos);
  EXPECT_NE(text.find("x=1"), std::string::npos);
  EXPECT_EQ(text.find(kKey), std::string::npos);

  TestRig rig;
  LoadKey(rig.bot);
  EXPECT_EQ(rig.bot.SECRET, kSecret);
  EXPECT_EQ(DecodeApiKey(rig.bot), kKey);
  EXPECT_EQ(rig.console.Text(), "");  // mode 0600: no warning
}

TEST(LoadKey, WarnsWhenOthersCanReadAndNeverShowsTheKeys) {
  FolderRig rig("API.ini", "[API]\nSECRET=" + kSecret + "\nLIC=" + EncodeLic(kKey) + "\n");
  ::chmod("API.ini", 0644);
  // With ExtentedInfo set the "Loading Keys ..." line is printed; the tests that leave it alone
  // expect an empty console.
  rig.bot.ExtentedInfo = 1;
  rig.bot.Log = 1;
  CreateLog(rig.bot, "keys");
  LoadKey(rig.bot);
  const std::string console = rig.console.Text();
  EXPECT_NE(console.find("Loading Keys ..."), std::string::npos);
  EXPECT_NE(console.find("chmod 600 API.ini"), std::string::npos) << console;
  const std::string log = ReadFile("LOG/keys.log");
  for (const std::string& shown : {console, log}) {
    EXPECT_EQ(shown.find(kSecret), std::string::npos);
    EXPECT_EQ(shown.find(kKey), std::string::npos);
    EXPECT_EQ(shown.find(EncodeLic(kKey)), std::string::npos);
  }
}

TEST(LoadKey, MissingFileOrKeysLeaveThemEmptyWithoutAWord) {
  FolderRig rig;
  LoadKey(rig.bot);
  EXPECT_EQ(rig.bot.SECRET, "");
  EXPECT_EQ(DecodeApiKey(rig.bot), "");
  // The mode is set to 0600 before loading, since the warning about readable files would break the
  // empty-console check at the end.
  WriteFile("API.ini", "[API]\nSECRET=s\n");
  ::chmod("API.ini", 0600);
  LoadKey(rig.bot);
  EXPECT_EQ(rig.bot.SECRET, "s");
  EXPECT_EQ(rig.bot.LIC, "");
  EXPECT_EQ(rig.console.Text(), "");
}

TEST(LoadKey, UnreadableFileIsReportedAndKeepsTheKeys) {
  FolderRig rig;
  // A folder in place of the file makes the read fail even for root, whom permission bits would
  // not stop.
  std::filesystem::create_directory("API.ini");
  rig.bot.SECRET = kSecret;
  LoadKey(rig.bot);
  const std::string error = ErrorLine(rig.console);
  EXPECT_TRUE(EndsWith(error, " LoadKey")) << error;
  EXPECT_EQ(error.find(kSecret), std::string::npos);
  EXPECT_EQ(rig.bot.SECRET, kSecret);
}

}  // namespace
}  // namespace vantrel
