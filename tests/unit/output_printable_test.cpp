#include <gtest/gtest.h>

#include "output/printable.h"

namespace vantrel {
namespace {

TEST(PrintableText, DropsControlsKeepsTextAndLineBreaks) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text 1.5 %0A", "plain text 1.5 %0A"},
      {"\x1b]0;title\x07\x1b[2Jrest", "]0;title[2Jrest"},
      {"a\nb\r\nc\td", "a\nb\r\nc\td"},
      {"over\rwrite", "overwrite"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"del\x7f", "del"},
      {"csi\xc2\x9b"
       "31m",
       "csi31m"},
      {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac"},  // UTF-8 kept
      {"end\xc2", "end\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantrel
