#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "config/ini_file.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Saving again and again must neither lose nor repeat the operator's comments.
TEST(IniFile, CommentsSurviveRepeatedSavesExactlyOnce) {
  const char* files[] = {
      "; head\n[A]\n; before x\nx=1\n; tail\n",    "[A]\nx=1\n\n; tail one\n# tail two\n\n",
      "[A]\nx=1\n[B]\n; only a comment under B\n", "; nothing but a comment\n",
      "[A]\r\nx=1\r\n; tail with CRLF\r\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    TempDir dir;
    WriteFile("f.ini", file);
    std::string first;
    for (int round = 0; round < 3; ++round) {
      IniFile ini;
      ini.Load("f.ini");
      ini.Set("SAVE", "price", std::to_string(round));
      ini.SaveAtomic("f.ini");
      const std::string text = ReadFile("f.ini");
      if (round == 0) first = text;
      for (const char* comment :
           {"; head", "; before x", "; tail", "# tail two", "; only a comment under B",
            "; nothing but a comment", "; tail with CRLF"}) {
        if (std::string(file).find(comment) != std::string::npos) {
          EXPECT_EQ(Count(text, comment), 1u) << comment << " in round " << round << ":\n" << text;
        }
      }
      EXPECT_EQ(Count(text, "price="), 1u) << text;
    }
    IniFile ini;
    ini.Load("f.ini");
    EXPECT_EQ(ini.Get("A", "x").value_or(""),
              std::string(file).find("x=1") != std::string::npos ? "1" : "");
    EXPECT_EQ(ini.Get("SAVE", "price"), "2");
  }
}

TEST(IniFile, SaveThroughALinkReplacesTheLinkedFile) {
  TempDir dir;
  WriteFile("shared/real.ini", "[A]\nx=1\n");
  std::filesystem::create_directory("SETTINGS");
  std::error_code noLinks;
  std::filesystem::create_symlink("../shared/real.ini", "SETTINGS/link.ini", noLinks);
  if (noLinks) GTEST_SKIP() << "no symbolic links on this system: " << noLinks.message();
  IniFile ini;
  ini.Load("SETTINGS/link.ini");
  ini.Set("A", "x", "2");
  ini.SaveAtomic("SETTINGS/link.ini");
  EXPECT_TRUE(std::filesystem::is_symlink("SETTINGS/link.ini"));
  EXPECT_EQ(ReadFile("shared/real.ini"), "[A]\nx=2\n");
}

// The operator's edit that lands between the bot's read and its write must
// not be undone: a save that asks for it leaves a changed file alone.
TEST(IniFile, SaveIfUnchangedLeavesAnEditMadeSinceTheReadAlone) {
  struct Case {
    const char* what;
    bool renamed;  // written aside and renamed, or rewritten in place
  };
  for (Case c : {Case{"replaced by rename", true}, Case{"rewritten in place", false}}) {
    TempDir dir;
    WriteFile("s.ini", "[SETTINGS]\nSTOP=0\n[SAVE]\nlast_profit=0\n");
    IniFile ini;
    ini.Load("s.ini");
    const std::string edited = "[SETTINGS]\nSTOP=1\n[SAVE]\nlast_profit=0\n\n";
    if (c.renamed) {
      WriteFile("edit.tmp", edited);
      std::filesystem::rename("edit.tmp", "s.ini");
    } else {
      WriteFile("s.ini", edited);
    }
    ini.Set("SAVE", "last_profit", "5");
    EXPECT_FALSE(ini.SaveAtomic("s.ini", -1, true)) << c.what;
    EXPECT_EQ(ReadFile("s.ini"), edited) << c.what;
    EXPECT_FALSE(std::filesystem::exists("s.ini.tmp")) << c.what;
    // Read again, the same save goes through and keeps the edit.
    ini.Load("s.ini");
    ini.Set("SAVE", "last_profit", "5");
    EXPECT_TRUE(ini.SaveAtomic("s.ini", -1, true)) << c.what;
    EXPECT_EQ(ini.Get("SETTINGS", "STOP"), "1") << c.what;
    EXPECT_NE(ReadFile("s.ini").find("last_profit=5"), std::string::npos) << c.what;
  }
}

TEST(IniFile, MissingFileReadsEmptyAndValuesPassThroughAsText) {
  TempDir dir;
  IniFile ini;
  ini.Load("none.ini");
  EXPECT_EQ(ini.Get("A", "x"), std::nullopt);
  WriteFile("v.ini", "[A]\nempty=\nspaced =  a b \nutf=Привет\n");
  ini.Load("v.ini");
  EXPECT_EQ(ini.Get("A", "empty"), "");
  EXPECT_EQ(ini.Get("A", "spaced"), "a b");
  EXPECT_EQ(ini.Get("A", "utf"), "Привет");
  EXPECT_EQ(ini.Get("a", "EMPTY"), "");  // names ignore case, as Windows INI files do
}

// One IniFile loaded again and again, as the settings are every cycle: each
// load shows the file as it is now, whatever the previous load kept.
TEST(IniFile, EachLoadShowsTheFileAsItIsNow) {
  TempDir dir;
  IniFile ini;
  const auto value = [&] { return ini.Get("A", "x").value_or("(none)"); };
  WriteFile("r.ini", "[A]\nx=1\n");
  ini.Load("r.ini");
  EXPECT_EQ(value(), "1");
  WriteFile("r.ini", "[A]\nx=2\n");  // same size, rewritten in place
  ini.Load("r.ini");
  EXPECT_EQ(value(), "2");
  ini.Set("A", "x", "edited");
  ini.Load("r.ini");  // same bytes as the last load: the edit is dropped
  EXPECT_EQ(value(), "2");
  ini.Load("r.ini/below");  // a path through a file names nothing
  EXPECT_EQ(value(), "(none)");
  ini.Load("r.ini");
  EXPECT_EQ(value(), "2");
  std::filesystem::remove("r.ini");
  ini.Load("r.ini");
  EXPECT_EQ(value(), "(none)");
  std::filesystem::create_directory("r.ini");
  WriteFile("r.ini/inner", "x");
  EXPECT_THROW(
      {
        try {
          ini.Load("r.ini");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Cannot read file \"r.ini\"");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(value(), "(none)");
  std::filesystem::remove_all("r.ini");
  WriteFile("r.ini", "[A]\nx=2\n");  // the bytes of an earlier load come back
  ini.Load("r.ini");
  EXPECT_EQ(value(), "2");
}

// A file replaced by the same bytes is still another file: a save that must
// not undo someone else's write holds back until the file is read again, and
// a read of unchanged bytes still notes which file it read.
TEST(IniFile, SameBytesUnderANewFileStillHoldBackTheSave) {
  TempDir dir;
  const std::string text = "[SAVE]\nlast_profit=0\n";
  const auto replaceWithSameBytes = [&] {
    WriteFile("other.tmp", text);
    std::filesystem::rename("other.tmp", "s.ini");
  };
  WriteFile("s.ini", text);
  IniFile ini;
  ini.Load("s.ini");
  replaceWithSameBytes();
  ini.Set("SAVE", "last_profit", "5");
  EXPECT_FALSE(ini.SaveAtomic("s.ini", -1, true));
  EXPECT_EQ(ReadFile("s.ini"), text);
  ini.Load("s.ini");
  replaceWithSameBytes();
  ini.Load("s.ini");
  EXPECT_EQ(ini.Get("SAVE", "last_profit"), "0");
  ini.Set("SAVE", "last_profit", "5");
  EXPECT_TRUE(ini.SaveAtomic("s.ini", -1, true));
  EXPECT_NE(ReadFile("s.ini").find("last_profit=5"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
