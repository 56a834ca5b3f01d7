// Amounts in exchange-sim: exact, 8 fractional digits (the exchange's asset
// precision), so balances stay exact after any number of fills.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// Exact decimal with 8 fractional digits, stored as a scaled 64-bit integer.
class Decimal {
 public:
  static constexpr int kScale = 8;
  static constexpr int64_t kOne = 100000000;

  constexpr Decimal() = default;
  static constexpr Decimal FromUnits(int64_t units) {
    Decimal d;
    d.units_ = units;
    return d;
  }
  static constexpr Decimal FromInt(int64_t whole) { return FromUnits(whole * kOne); }
  // Nearest decimal to a double (for the random walk and configs only).
  static Decimal FromDouble(double value);
  // Accepts the exchange's decimal syntax ^[0-9]{1,20}(\.[0-9]{1,20})?$ and an
  // optional leading '-' (configs, admin). Fails on more than 8 significant
  // fractional digits (trailing zeros are fine) or overflow.
  static std::optional<Decimal> Parse(std::string_view text);

  int64_t units() const { return units_; }
  double ToDouble() const;
  // Fixed text with `decimals` digits (0..8), e.g. "30000.00000000".
  std::string ToString(int decimals = kScale) const;
  // Shortest plain text, e.g. "0.001", "5", "30000.5".
  std::string ToPlainString() const;

  bool IsZero() const { return units_ == 0; }
  bool IsNegative() const { return units_ < 0; }
  // True when this is a whole multiple of `step` (step 0 → true).
  bool IsMultipleOf(Decimal step) const;
  // Number of significant fractional digits (0..8).
  int FractionDigits() const;

  enum class Round { kDown, kHalfUp, kUp };  // kDown/kUp: toward -inf/+inf
  // this × other, rounded to 8 digits.
  Decimal Mul(Decimal other, Round mode = Round::kHalfUp) const;
  // this ÷ other, rounded to 8 digits; other must not be zero.
  Decimal Div(Decimal other, Round mode = Round::kHalfUp) const;
  // Rounds down (toward -inf) to a multiple of `step` (step 0 → unchanged).
  Decimal FloorTo(Decimal step) const;

  friend Decimal operator+(Decimal a, Decimal b) { return FromUnits(a.units_ + b.units_); }
  friend Decimal operator-(Decimal a, Decimal b) { return FromUnits(a.units_ - b.units_); }
  Decimal operator-() const { return FromUnits(-units_); }
  Decimal& operator+=(Decimal b) {
    units_ += b.units_;
    return *this;
  }
  Decimal& operator-=(Decimal b) {
    units_ -= b.units_;
    return *this;
  }
  // clang-tidy reads the defaulted comparison's literal 0 as a null pointer.
  friend auto operator<=>(Decimal a, Decimal b) = default;  // NOLINT(modernize-use-nullptr)

 private:
  int64_t units_ = 0;
};

}  // namespace sim
