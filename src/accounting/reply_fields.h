// Members of the exchange's JSON replies that the readers of json_members.h
// (MemberText, MemberNumber) do not cover: whole numbers such as trade times,
// and true/false flags. A missing member or a value of the wrong kind throws,
// naming the member, so the caller's handler reports which part was wrong.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

namespace vantrel {

int64_t IntegerMember(const nlohmann::json& object, const char* key);
bool BoolMember(const nlohmann::json& object, const char* key);

}  // namespace vantrel
