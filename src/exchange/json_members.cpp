/*
 * Turns members of a parsed JSON answer into text, numbers and lists, throwing std::runtime_error
 * when the shape or range is wrong. The readers build on one another: Member finds the value,
 * ToNumber converts it, and PositiveMember and AmountMember add the range. References returned
 * here point into the caller's JSON, which has to outlive them.
 */
#include "exchange/json_members.h"

#include <stdexcept>
#include <string>

#include "state/numbers.h"

namespace vantrel {

namespace {

// A short piece of a value for an error line; a hostile answer can be huge.
std::string Excerpt(const nlohmann::json& value) {
  std::string text = value.dump();
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return text;
}

std::runtime_error WrongType(const char* name, const nlohmann::json& value) {
  return std::runtime_error(std::string("Member \"") + name +
                            "\" has the wrong type: " + Excerpt(value));
}

std::runtime_error OutOfRange(const char* name, double value) {
  return std::runtime_error(std::string("Member \"") + name +
                            "\" out of range: " + FixedText(value, 8));
}

}  // namespace

const nlohmann::json& Member(const nlohmann::json& object, const char* name) {
  // contains has to come first: operator[] on a const object has no defined result for a missing
  // name.
  if (!object.is_object() || !object.contains(name)) {
    throw std::runtime_error(std::string("Member \"") + name + "\" not found");
  }
  return object[name];
}

const nlohmann::json& ListAnswer(const nlohmann::json& body) {
  if (!body.is_array()) throw std::runtime_error("Answer is not a list: " + Excerpt(body));
  return body;
}

const nlohmann::json& MemberList(const nlohmann::json& object, const char* name) {
  const nlohmann::json& v = Member(object, name);
  if (!v.is_array()) throw WrongType(name, v);
  return v;
}

double ToNumber(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return ParseDouble(value.get<std::string>());
  throw std::runtime_error("Not a number: " + value.dump());
}

std::string MemberText(const nlohmann::json& object, const char* name) {
  const nlohmann::json& v = Member(object, name);
  if (v.is_string()) return v.get<std::string>();
  // Without this test a null would come back as the text "null".
  if (v.is_null() || v.is_structured()) throw WrongType(name, v);
  return v.dump();
}

double MemberNumber(const nlohmann::json& object, const char* name) {
  return ToNumber(Member(object, name));
}

double PositiveMember(const nlohmann::json& object, const char* name) {
  const double x = MemberNumber(object, name);
  // Written as a negated "in range" test so that NaN, which fails both comparisons, is refused
  // along with zero and infinity.
  if (!(x > 0 && x <= kLargestExchangeNumber)) throw OutOfRange(name, x);
  return x;
}

double AmountMember(const nlohmann::json& object, const char* name) {
  const double x = MemberNumber(object, name);
  // Zero passes here, unlike in PositiveMember: a free balance of 0 is a normal answer.
  if (!(x >= 0 && x <= kLargestAmount)) throw OutOfRange(name, x);
  return x;
}

}  // namespace vantrel
