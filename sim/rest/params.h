// Request parameters as the exchange reads them: query string and form body,
// the query's value winning where a name is in both.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

std::string UrlDecode(std::string_view text);

class Params {
 public:
  // Throws ApiError -1101 when one part repeats a name.
  static Params Parse(std::string_view query, std::string_view body);

  bool Has(const std::string& name) const;
  // nullptr when absent.
  const std::string* Find(const std::string& name) const;
  size_t Count() const { return values_.size(); }

  // -1104 when a sent name is not in `known`.
  void CheckAllRead(const std::set<std::string>& known) const;

  // Mandatory parameters: -1102 when absent or empty.
  const std::string& Required(const std::string& name) const;
  // Optional text: nullopt when absent; -1102 when sent empty.
  std::optional<std::string> Text(const std::string& name) const;
  // Decimal text "123.45": -1100 on bad syntax.
  std::optional<std::string> Decimal(const std::string& name) const;
  std::string RequiredDecimal(const std::string& name) const;
  // Unsigned integers: -1100 on bad syntax.
  std::optional<int64_t> Integer(const std::string& name) const;
  // "true"/"false": -1100 otherwise.
  std::optional<bool> Bool(const std::string& name) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

bool IsDecimalText(std::string_view text);
// Fraction digits of a decimal text, not counting trailing zeros.
int SignificantDecimals(std::string_view text);

}  // namespace sim
