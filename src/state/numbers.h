// Number and date texts. Every conversion between numbers and text goes
// through here and never through the machine's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace vantrel {

// x rounded to n decimals, halves away from zero.
double RoundDecimals(double x, int n);

// x cut (not rounded) to n decimals through its 8-decimal fixed-point text.
double TruncDecimals(double x, int n);

// Up to 15 significant digits, no trailing zeros, always in fixed form
// (1E-6 gives "0.000001"; never exponent form).
std::string PlainText(double x);

// Exactly n digits after the point, never exponent form (n <= 0: no point).
std::string FixedText(double x, int n);

// A number text with a decimal point (blanks around it allowed, exponent
// allowed). Throws std::invalid_argument naming the text when it is not one.
double ParseDouble(std::string_view text);

// A whole number text; fallback when the text is not one ("5x", "", "yes").
int64_t ParseIntOr(std::string_view text, int64_t fallback);

struct DateTimeParts {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

DateTimeParts DecodeDateTime(DateTime t);
DateTime EncodeDateTime(const DateTimeParts& p);

// Local wall-clock time now, as days since 1899-12-30.
DateTime NowLocal(const Clock& clock);

}  // namespace vantrel
