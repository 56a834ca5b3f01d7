/*
 * Turns the raw query string and form body of a request into decoded name/value pairs and hands
 * them out as checked values. Parse cuts each part at '&' and '=', decodes the pieces and merges
 * the two lists; after that the object is read through const accessors. The typed readers reach
 * Find through Required or Text, so absence and emptiness are settled before syntax is looked at.
 * A value that breaks a rule is thrown as an ApiError.
 */
#include "rest/params.h"

#include <algorithm>
#include <charconv>

#include "rest/api_error.h"

namespace sim {
namespace {

// Quoted in error messages and not run as a regular expression; IsDecimalText does the matching by
// hand, so the two have to change together.
constexpr const char* kDecimalRange = "^([0-9]{1,20})(\\.[0-9]{1,20})?$";
constexpr const char* kIntegerRange = "^[0-9]{1,20}$";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty pieces are skipped and a piece without '=' becomes a name with an empty value: "a=1&&b"
// gives a="1" and b="". Splitting comes before decoding, so an encoded %26 or %3D stays inside its
// name or value.
std::vector<std::pair<std::string, std::string>> SplitForm(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string_view name = pair.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      pairs.emplace_back(UrlDecode(name), UrlDecode(value));
    }
    start = end + 1;
  }
  return pairs;
}

ApiError Illegal(const std::string& name, const char* range) {
  return BadRequest(-1100, "Illegal characters found in parameter '" + name +
                               "'; legal range is '" + range + "'.");
}

ApiError Mandatory(const std::string& name) {
  return BadRequest(
      -1102, "Mandatory parameter '" + name + "' was not sent, was empty/null, or malformed.");
}

}  // namespace

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // Both hex digits must lie inside the text. A '%' without them is copied as it stands: "%41"
      // becomes "A", while "%4" stays "%4".
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

Params Params::Parse(std::string_view query, std::string_view body) {
  Params params;
  auto fromQuery = SplitForm(query);
  auto fromBody = SplitForm(body);
  std::set<std::string> seen;
  for (const auto* part : {&fromQuery, &fromBody}) {
    // A name repeated within one part is an error, even with equal values; a name that appears
    // once in each part is not. Names are compared after decoding.
    std::set<std::string> inPart;
    for (const auto& [name, value] : *part) {
      if (!inPart.insert(name).second) {
        throw BadRequest(-1101, "Duplicate values for a parameter detected.");
      }
      // The query is walked first, so a body value whose name is already in `seen` is dropped
      // here.
      if (seen.insert(name).second) params.values_.emplace_back(name, value);
    }
  }
  return params;
}

bool Params::Has(const std::string& name) const {
  return Find(name) != nullptr;
}

const std::string* Params::Find(const std::string& name) const {
  for (const auto& [key, value] : values_) {
    if (key == name) return &value;
  }
  return nullptr;
}

void Params::CheckAllRead(const std::set<std::string>& known) const {
  size_t read = 0;
  // Names in values_ are unique and count() gives 0 or 1, so the sum equals the size exactly when
  // each sent name is known.
  for (const auto& entry : values_) read += known.count(entry.first);
  if (read != values_.size()) {
    throw BadRequest(-1104, "Not all sent parameters were read; read '" + std::to_string(read) +
                                "' parameter(s) but was sent '" + std::to_string(values_.size()) +
                                "'.");
  }
}

// The reference points into values_, so it must not outlive this Params.
const std::string& Params::Required(const std::string& name) const {
  const std::string* value = Find(name);
  if (value == nullptr || value->empty()) throw Mandatory(name);
  return *value;
}

std::optional<std::string> Params::Text(const std::string& name) const {
  const std::string* value = Find(name);
  if (value == nullptr) return std::nullopt;
  if (value->empty()) throw Mandatory(name);
  return *value;
}

std::optional<std::string> Params::Decimal(const std::string& name) const {
  auto value = Text(name);
  if (value && !IsDecimalText(*value)) throw Illegal(name, kDecimalRange);
  return value;
}

std::string Params::RequiredDecimal(const std::string& name) const {
  const std::string& value = Required(name);
  if (!IsDecimalText(value)) throw Illegal(name, kDecimalRange);
  return value;
}

std::optional<int64_t> Params::Integer(const std::string& name) const {
  auto value = Text(name);
  if (!value) return std::nullopt;
  int64_t number = 0;
  const char* end = value->data() + value->size();
  // from_chars reports values beyond int64_t, such as 9223372036854775808, and the check on `ptr`
  // catches trailing characters. The digit test is still needed for "-0", which parses to 0 and so
  // passes the sign check.
  auto [ptr, ec] = std::from_chars(value->data(), end, number);
  if (value->size() > 20 || ec != std::errc() || ptr != end || number < 0 ||
      !std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw Illegal(name, kIntegerRange);
  }
  return number;
}

std::optional<bool> Params::Bool(const std::string& name) const {
  auto value = Text(name);
  if (!value) return std::nullopt;
  if (*value == "true") return true;
  if (*value == "false") return false;
  throw Illegal(name, "true, false");
}

// Needs 1 to 20 digits before the dot and, if there is a dot, 1 to 20 after it. So "1.", ".5" and
// "-1" fail, and "1.2.3" fails because the fraction "2.3" holds a dot.
bool IsDecimalText(std::string_view text) {
  size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 20 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole)) return false;
  return dot == std::string_view::npos || digits(text.substr(dot + 1));
}

// Expects text that IsDecimalText accepts, since it checks no digits itself. "1.500" gives 1 and
// "1.000" gives 0.
int SignificantDecimals(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 0;
  std::string_view fraction = text.substr(dot + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  return static_cast<int>(fraction.size());
}

}  // namespace sim
