/*
 * Looks up a member of a JSON object and returns it as a whole number or a flag, with Member doing
 * the lookup and WrongKind raising the error for an unsuitable value.
 */
#include "accounting/reply_fields.h"

#include <stdexcept>
#include <string>

#include "state/numbers.h"

namespace vantrel {

namespace {

const nlohmann::json& Member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) throw std::runtime_error("reply entry is not an object");
  const auto it = object.find(key);
  if (it == object.end()) {
    throw std::runtime_error(std::string("Member \"") + key + "\" not found");
  }
  return *it;
}

[[noreturn]] void WrongKind(const char* key, const char* expected) {
  throw std::runtime_error(std::string("Member \"") + key + "\" is not " + expected);
}

}  // namespace

int64_t IntegerMember(const nlohmann::json& object, const char* key) {
  const auto& v = Member(object, key);
  // Unsigned values are tested first because is_number_integer is true for them as well, and
  // reading one above INT64_MAX as int64_t would turn it into a wrong number.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) WrongKind(key, "a whole number in range");
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    // INT64_MIN marks a text that did not parse, so a text holding exactly that value is refused
    // too.
    const int64_t parsed = ParseIntOr(v.get_ref<const std::string&>(), INT64_MIN);
    if (parsed != INT64_MIN) return parsed;
  }
  WrongKind(key, "a whole number");
}

bool BoolMember(const nlohmann::json& object, const char* key) {
  const auto& v = Member(object, key);
  if (!v.is_boolean()) WrongKind(key, "true or false");
  return v.get<bool>();
}

}  // namespace vantrel
