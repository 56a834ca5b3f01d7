/*
 * Turns doubles, integers and date-times into text or calendar parts and back. The double writers
 * build on std::to_chars and the parsers on std::from_chars after a shared trim, and TruncDecimals
 * goes through both: it writes a text, cuts it and parses the rest. Date-times pass through whole
 * Unix milliseconds in both directions, split into a day count and a time of day. No state is kept
 * between calls.
 */
#include "state/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace vantrel {

double RoundDecimals(double x, int n) {
  const double scale = std::pow(10.0, n);
  const double scaled = x * scale;
  // The half is added away from zero before trunc drops the fraction: -1.25 at one decimal scales
  // to -12.5, becomes -13 and returns -1.3.
  return std::trunc(x >= 0 ? scaled + 0.5 : scaled - 0.5) / scale;
}

double TruncDecimals(double x, int n) {
  // The text is already rounded at the eighth decimal, so 0.999999999 becomes "1.00000000" before
  // any cut, and an n above 8 removes nothing.
  std::string text = FixedText(x, 8);
  const auto point = text.find('.');
  if (point != std::string::npos) {
    if (n >= 1) {
      text.erase(std::min(text.size(), point + 1 + static_cast<size_t>(n)));
    } else {
      const long keep = static_cast<long>(point) + n;
      text.erase(keep > 0 ? static_cast<size_t>(keep) : 0);
    }
  }
  // A cut that takes every digit leaves an empty text or a lone minus, which ParseDouble would
  // answer with an exception.
  if (text.empty() || text == "-") return 0;
  return ParseDouble(text);
}

std::string PlainText(double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";
  char buf[64];
  // One digit before the point and 14 after it make the 15 significant digits. The exponent is
  // read from this text, so a carry from rounding is already in it.
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  std::string sci(buf, res.ptr);
  const auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const std::string sign = x < 0 ? "-" : "";
  // Always the fixed form: a line or a file never shows a number as "2.994E304".
  std::string out;
  if (exponent < 0) {
    // 0.00025 has digits "25" and exponent -4, so three zeros go between the point and the digits.
    out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exponent + 1) {
    // 1200 has digits "12" and exponent 3: four integer places are needed, so two zeros are
    // appended.
    out = digits + std::string((static_cast<size_t>(exponent) + 1) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
          digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return sign + out;
}

std::string FixedText(double x, int n) {
  if (n < 0) n = 0;
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, n);
  // The largest doubles take 309 integer digits, so the buffer runs out only when n asks for about
  // 200 decimals or more.
  if (res.ec != std::errc()) throw std::invalid_argument("number too large to write");
  std::string out(buf, res.ptr);
  // "-0.00" reads as zero; write it without the sign.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

namespace {
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return is dropped at the end only, so a line read from a CRLF file still parses.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}
}  // namespace

double ParseDouble(std::string_view text) {
  std::string_view s = Trim(text);
  // std::from_chars does not accept a leading plus, so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  // The number must use up the whole trimmed text, so "1.5x" fails. from_chars also reads "inf"
  // and "nan", which the finite test turns away.
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size() ||
      !std::isfinite(value)) {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}

int64_t ParseIntOr(std::string_view text, int64_t fallback) {
  std::string_view s = Trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t value = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number outside the int64_t range gives the fallback too.
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return fallback;
  return value;
}

namespace {
// Days from 1970-01-01 to a civil date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}
}  // namespace

DateTimeParts DecodeDateTime(DateTime t) {
  // Whole milliseconds since the epoch of the date-time form, rounded so that
  // values written as days decode to the millisecond they were made from.
  const int64_t ms = std::llround((t - kUnixEpochDays) * kMsPerDay);
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms becomes day -1 with
  // 86399999 ms, which is 23:59:59.999 on 1969-12-31.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  DateTimeParts p;
  CivilFromDays(days, p.year, p.month, p.day);
  p.hour = static_cast<int>(rest / 3600000);
  p.minute = static_cast<int>(rest / 60000 % 60);
  p.second = static_cast<int>(rest / 1000 % 60);
  p.millisecond = static_cast<int>(rest % 1000);
  return p;
}

DateTime EncodeDateTime(const DateTimeParts& p) {
  const int64_t days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
  // The time parts are simply summed, so hour 24 lands on midnight of the next day.
  const int64_t ms =
      days * 86400000 + p.hour * 3600000LL + p.minute * 60000LL + p.second * 1000LL + p.millisecond;
  return UnixMillisToDateTime(ms);
}

DateTime NowLocal(const Clock& clock) {
  return UnixMillisToDateTime(clock.UtcMillis() +
                              static_cast<int64_t>(clock.LocalOffsetMinutes()) * 60000);
}

}  // namespace vantrel
