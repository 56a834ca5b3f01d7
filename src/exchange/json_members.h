// Readers of the exchange's JSON answers. Each throws naming the member when
// it is missing or not of the kind asked for, so a rewritten answer fails the
// call (and is reported by its handler) instead of reading as zero or nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vantrel {

// The member itself; throws naming it when missing.
const nlohmann::json& Member(const nlohmann::json& object, const char* name);
// A list answer, or a member that must be a list; anything else (null, an
// object) throws, so a rewritten answer never reads as "nothing there".
const nlohmann::json& ListAnswer(const nlohmann::json& body);
const nlohmann::json& MemberList(const nlohmann::json& object, const char* name);
// A JSON value read as a number: numbers as they are, strings converted
// without the locale; anything else throws.
double ToNumber(const nlohmann::json& value);

// The text of a JSON member as the exchange wrote it: a string as is, a
// number or boolean in its JSON form. Throws naming the member when missing
// or when it is null, an object or a list.
std::string MemberText(const nlohmann::json& object, const char* name);
// The member read as a number (strings are converted without the locale).
double MemberNumber(const nlohmann::json& object, const char* name);

// Exchange numbers the bot computes orders from (prices, filter sizes):
// finite and in (0, kLargestExchangeNumber]. Throws naming the member.
inline constexpr double kLargestExchangeNumber = 1e9;
double PositiveMember(const nlohmann::json& object, const char* name);
// Balances and order amounts: finite and in [0, kLargestAmount].
inline constexpr double kLargestAmount = 1e15;
double AmountMember(const nlohmann::json& object, const char* name);

}  // namespace vantrel
