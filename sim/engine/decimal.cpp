/*
 * Does the exact arithmetic and text conversion behind Decimal, on integers that count units of
 * 10^-8. Mul, Div and FloorTo share DivRound, which works in 128 bits, then return to 64 bits; Mul
 * and Div saturate through Clamp, while Parse refuses text that does not fit. ToString cuts
 * digits, and ToPlainString trims its result.
 */
#include "engine/decimal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace sim {
namespace {

__extension__ typedef __int128 Wide;

constexpr int64_t kMaxUnits = INT64_MAX;

// Integer division of a wide value with the chosen rounding.
Wide DivRound(Wide num, Wide den, Decimal::Round mode) {
  // A positive divisor leaves the quotient's sign to num alone, which the rounding cases below
  // test.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // C++ division truncates toward zero, so the modes correct from there. For -7 / 2, q is -3 and r
  // is -1: kDown gives -4, kUp -3, and kHalfUp -4, since halves go away from zero.
  Wide q = num / den;
  Wide r = num % den;
  if (r == 0) return q;
  switch (mode) {
    case Decimal::Round::kDown:
      return num < 0 ? q - 1 : q;
    case Decimal::Round::kUp:
      return num < 0 ? q : q + 1;
    case Decimal::Round::kHalfUp: {
      Wide twice = (r < 0 ? -r : r) * 2;
      if (twice >= den) return num < 0 ? q - 1 : q + 1;
      return q;
    }
  }
  return q;
}

// The range is symmetric, leaving out INT64_MIN, so a clamped value can be negated without
// overflow.
int64_t Clamp(Wide v) {
  if (v > kMaxUnits) return kMaxUnits;
  if (v < -kMaxUnits) return -kMaxUnits;
  return static_cast<int64_t>(v);
}

}  // namespace

Decimal Decimal::FromDouble(double value) {
  return FromUnits(static_cast<int64_t>(std::llround(value * static_cast<double>(kOne))));
}

std::optional<Decimal> Decimal::Parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 20) return std::nullopt;
  if (dot != std::string_view::npos && (frac.empty() || frac.size() > 20)) return std::nullopt;
  for (char c : whole)
    if (c < '0' || c > '9') return std::nullopt;
  for (char c : frac)
    if (c < '0' || c > '9') return std::nullopt;
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  if (frac.size() > static_cast<size_t>(kScale)) return std::nullopt;
  Wide units = 0;
  for (char c : whole) {
    units = units * 10 + (c - '0');
    if (units > kMaxUnits / kOne) return std::nullopt;
  }
  units *= kOne;
  Wide scale = kOne / 10;
  for (char c : frac) {
    // For "1.05" units starts at 100000000; the 0 adds nothing and the 5 adds 5 × 1000000, giving
    // 105000000.
    units += (c - '0') * scale;
    scale /= 10;
  }
  if (units > kMaxUnits) return std::nullopt;
  return FromUnits(static_cast<int64_t>(negative ? -units : units));
}

double Decimal::ToDouble() const {
  return static_cast<double>(units_) / static_cast<double>(kOne);
}

std::string Decimal::ToString(int decimals) const {
  if (decimals < 0) decimals = 0;
  if (decimals > kScale) decimals = kScale;
  int64_t div = 1;
  for (int i = decimals; i < kScale; ++i) div *= 10;
  // Cut (not rounded) digits beyond `decimals`; callers pass values already on
  // the grid they print.
  int64_t v = units_ / div;
  bool negative = v < 0;
  // Adding 1 before negating keeps INT64_MIN from overflowing.
  uint64_t mag = negative ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string out = negative ? "-" : "";
  out += std::to_string(mag / scale);
  if (decimals > 0) {
    std::string frac = std::to_string(mag % scale);
    out += '.';
    // Restores the leading zeros to_string loses: 1.05 at two decimals leaves 5, printed as 05.
    out.append(static_cast<size_t>(decimals) - frac.size(), '0');
    out += frac;
  }
  return out;
}

std::string Decimal::ToPlainString() const {
  // Full scale guarantees a point, where the trimming stops, so 100 keeps its own zeros.
  std::string text = ToString(kScale);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

bool Decimal::IsMultipleOf(Decimal step) const {
  if (step.units_ == 0) return true;
  return units_ % step.units_ == 0;
}

int Decimal::FractionDigits() const {
  int64_t frac = units_ % kOne;
  if (frac < 0) frac = -frac;
  if (frac == 0) return 0;
  int digits = kScale;
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  return digits;
}

Decimal Decimal::Mul(Decimal other, Round mode) const {
  // The product carries 16 fractional digits; dividing by kOne brings it back to 8.
  Wide product = static_cast<Wide>(units_) * other.units_;
  return FromUnits(Clamp(DivRound(product, kOne, mode)));
}

Decimal Decimal::Div(Decimal other, Round mode) const {
  if (other.units_ == 0) return Decimal();
  // Scaling the dividend first keeps 8 digits in the quotient: 1 / 3 becomes 10^16 / (3 × 10^8),
  // or 33333333 units.
  Wide num = static_cast<Wide>(units_) * kOne;
  return FromUnits(Clamp(DivRound(num, other.units_, mode)));
}

Decimal Decimal::FloorTo(Decimal step) const {
  if (step.units_ <= 0) return *this;
  return FromUnits(static_cast<int64_t>(DivRound(units_, step.units_, Round::kDown)) * step.units_);
}

}  // namespace sim
