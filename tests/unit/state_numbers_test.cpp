/*
 * Pins down the exact results of the number helpers, the date encoding and the order and trade
 * lookups, mostly by comparing literal inputs with literal outputs. The tests are independent of
 * each other. The lookup tests fill a rig's bot arrays by hand, while the locale test changes
 * process-wide state and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <sstream>

#include "state/bot.h"
#include "state/numbers.h"
#include "support/doubles.h"

namespace vantrel {
namespace {

// The expected texts carry at most 15 significant digits: 0.1 + 0.2 is stored as
// 0.30000000000000004 but must read "0.3", and 1.0 / 3 stops after fifteen threes.
TEST(PlainText, Table) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0, "0"},
      {0.5, "0.5"},
      {-0.5, "-0.5"},
      {0.00001, "0.00001"},
      {0.000001, "0.000001"},
      {0.0000015, "0.0000015"},
      {1e14, "100000000000000"},
      {1e15, "1000000000000000"},
      {123.456, "123.456"},
      {30000, "30000"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {-1.5e20, "-150000000000000000000"},
      {99999999999999.9, "99999999999999.9"},
      {1e-20, "0.00000000000000000001"},
      {1.25e-9, "0.00000000125"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainText(c.x), c.text) << c.x;
  // Never exponent form, however far out the number lies.
  for (double x : {2.994e304, -1e300, 4.9e-300}) {
    const std::string text = PlainText(x);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << x << " -> " << text;
    // Reading the text back must give the same number within gtest's tolerance of 4 ULPs, so zeros
    // lost or added in a text of some 300 digits would show here.
    EXPECT_DOUBLE_EQ(ParseDouble(text), x) << text;
  }
}

// A negative number that rounds to zero loses its sign: -0.0001 at 2 decimals is "0.00", not
// "-0.00".
TEST(FixedText, Table) {
  struct Case {
    double x;
    int n;
    const char* text;
  } cases[] = {
      {0.00001, 8, "0.00001000"}, {1e-6, 8, "0.00000100"},
      {30000, 2, "30000.00"},     {1.5, 0, "2"},
      {-0.0001, 2, "0.00"},       {1e20, 1, "100000000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedText(c.x, c.n), c.text) << c.x << " " << c.n;
}

// Half-to-even rounding would turn 2.5 into 2 and -2.5 into -2, so the first two checks tell the
// two rules apart.
TEST(RoundDecimals, HalvesAwayFromZero) {
  EXPECT_DOUBLE_EQ(RoundDecimals(2.5, 0), 3);
  EXPECT_DOUBLE_EQ(RoundDecimals(-2.5, 0), -3);
  EXPECT_DOUBLE_EQ(RoundDecimals(1.234, 2), 1.23);
  EXPECT_DOUBLE_EQ(RoundDecimals(1.235, 2), 1.24);
  EXPECT_DOUBLE_EQ(RoundDecimals(-1.2351, 3), -1.235);
}

// The cut goes toward zero: -1.239 becomes -1.23, where a floor would give -1.24.
TEST(TruncDecimals, CutsNotRounds) {
  EXPECT_DOUBLE_EQ(TruncDecimals(1.239, 2), 1.23);
  EXPECT_DOUBLE_EQ(TruncDecimals(-1.239, 2), -1.23);
  EXPECT_DOUBLE_EQ(TruncDecimals(9.99, 0), 9);
  EXPECT_DOUBLE_EQ(TruncDecimals(5, 3), 5);
  EXPECT_DOUBLE_EQ(TruncDecimals(0.123456789, 8), 0.12345679);  // the 8-decimal text rounds
}

struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ParseNumbers, PointWhateverTheLocale) {
  // A decimal-comma locale must not change how texts read or are written. The
  // C library's locale turns to commas only where such a locale is installed;
  // the C++ one always does, through its own facet.
  const std::string savedC = std::setlocale(LC_ALL, nullptr);
  // The new locale owns the facet and deletes it with its last copy, so the test must not.
  const std::locale savedCpp = std::locale::global(std::locale(std::locale(), new CommaPoint));
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name)) break;
  }
  // A stream takes the global locale when it is constructed, so the probe has to come after the
  // switch.
  std::ostringstream probe;
  probe << 0.5;
  EXPECT_EQ(probe.str(), "0,5");  // the comma locale is really in force

  EXPECT_DOUBLE_EQ(ParseDouble("0.5"), 0.5);
  EXPECT_THROW(ParseDouble("0,5"), std::invalid_argument);
  EXPECT_EQ(PlainText(0.5), "0.5");
  EXPECT_EQ(PlainText(1e-6), "0.000001");
  EXPECT_EQ(FixedText(0.5, 2), "0.50");
  EXPECT_DOUBLE_EQ(TruncDecimals(1.239, 2), 1.23);

  // Installing a named C++ locale also resets the C library's locale, so the saved C locale is
  // restored last.
  std::locale::global(savedCpp);
  std::setlocale(LC_ALL, savedC.c_str());
}

TEST(ParseNumbers, StrictDoublesLenientFallbackInts) {
  EXPECT_DOUBLE_EQ(ParseDouble(" 1.5 "), 1.5);
  EXPECT_DOUBLE_EQ(ParseDouble("1E-6"), 1e-6);
  // Trailing characters are refused, not ignored, and "nan" is refused although strtod would
  // accept it.
  for (const char* bad : {"", "abc", "0,5", "1.5x", "nan"}) {
    EXPECT_THROW(ParseDouble(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(ParseIntOr("5", 7), 5);
  EXPECT_EQ(ParseIntOr("-3", 7), -3);
  EXPECT_EQ(ParseIntOr("5x", 7), 7);
  EXPECT_EQ(ParseIntOr("", 7), 7);
  EXPECT_EQ(ParseIntOr("1.0", 7), 7);
}

// All seven parts differ, so two swapped fields cannot go unnoticed.
TEST(DateTime, RoundTripsThroughParts) {
  DateTimeParts p{2026, 12, 13, 14, 3, 7, 95};
  const DateTimeParts q = DecodeDateTime(EncodeDateTime(p));
  EXPECT_EQ(q.year, 2026);
  EXPECT_EQ(q.month, 12);
  EXPECT_EQ(q.day, 13);
  EXPECT_EQ(q.hour, 14);
  EXPECT_EQ(q.minute, 3);
  EXPECT_EQ(q.second, 7);
  EXPECT_EQ(q.millisecond, 95);
  EXPECT_DOUBLE_EQ(EncodeDateTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
}

TEST(FindOrderIndex, Cases) {
  testing::TestRig rig;
  Bot& bot = rig.bot;
  // "111" is the first row's orderId and the second row's clientOrderId; the third row's empty
  // clientOrderId is what a search for "" could wrongly hit.
  bot.val1_orderDataArray = {{"111", "a", "BUY"}, {"222", "111", "BUY"}, {"333", "", "BUY"}};
  bot.val2_orderDataArray = {{"444", "s", "SELL"}};
  EXPECT_EQ(FindOrderIndex(bot, "111", "BUY"), 0);  // orderId of 0 beats clientOrderId of 1
  EXPECT_EQ(FindOrderIndex(bot, "a", "BUY"), 0);
  EXPECT_EQ(FindOrderIndex(bot, "333", "BUY"), 2);
  EXPECT_EQ(FindOrderIndex(bot, "", "BUY"), -1);   // an empty id never matches
  EXPECT_EQ(FindOrderIndex(bot, "A", "BUY"), -1);  // case-sensitive
  EXPECT_EQ(FindOrderIndex(bot, "s", "SELL"), 0);
  EXPECT_EQ(FindOrderIndex(bot, "s", "sell"), 0);  // anything but "BUY" is the SELL side
  EXPECT_EQ(FindOrderIndex(bot, "a", "SELL"), -1);
  bot.val2_orderDataArray.clear();
  EXPECT_EQ(FindOrderIndex(bot, "s", "SELL"), -1);
}

// Id "7" stands at 0 and 2, and the lower index must win.
TEST(FindTradeIndex, FindsFirstMatchingTrade) {
  testing::TestRig rig;
  OrderData o;
  o.trades = {{"7"}, {"8"}, {"7"}};
  rig.bot.val1_orderDataArray = {o};
  EXPECT_EQ(FindTradeIndex(rig.bot, 0, "7", "BUY"), 0);
  EXPECT_EQ(FindTradeIndex(rig.bot, 0, "8", "BUY"), 1);
  EXPECT_EQ(FindTradeIndex(rig.bot, 0, "9", "BUY"), -1);
}

}  // namespace
}  // namespace vantrel
