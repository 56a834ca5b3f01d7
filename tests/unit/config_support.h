// Helpers shared by the configuration tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/doubles.h"

namespace vantrel::testing {

// The settings file of the USDT-BTC LONG bot a TestRig stands for.
inline constexpr const char* kSettingsPath = "SETTINGS/USDT_BTC_LONG.ini";

// A TestRig working in a fresh temporary folder, which may start with one
// file written into it.
struct FolderRig : TempDir, TestRig {
  FolderRig() = default;
  FolderRig(const std::string& path, const std::string& text) { WriteFile(path, text); }
};

// The one " ! ERROR > " line written, checked for its colour and ending;
// empty when there is none.
inline std::string ErrorLine(const RecordingConsole& console) {
  std::string found;
  for (const auto& p : console.pieces) {
    if (p.text.rfind(" ! ERROR > ", 0) == 0) {
      EXPECT_TRUE(found.empty()) << "second error line: " << p.text;
      EXPECT_EQ(p.textColor, 12) << p.text;
      found = p.text;
    }
  }
  if (!found.empty()) {
    EXPECT_EQ(console.textColor(), 15);
  }
  return found;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace vantrel::testing
