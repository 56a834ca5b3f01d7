/*
 * Builds JSON answers either by dumping a tree or by appending text call by call. JsonText
 * remembers just two things between calls: whether a comma is due and whether the next value
 * belongs to a time stamp key. JsonTree instead places each value under the innermost open
 * container, using the last key given. Neither checks nesting, so callers must pair Begin with End
 * and give a key before each object member.
 */
#include "rest/json_writer.h"

#include <array>
#include <charconv>

namespace sim {
namespace {

// Printable ASCII other than the quote and the backslash: written as is by
// nlohmann's dump too, so these need no escaping.
bool Plain(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

void WriteString(std::string& out, std::string_view text) {
  if (Plain(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Escapes and invalid UTF-8 are rare (client order ids); nlohmann writes
  // them, so the replacement of bad bytes cannot differ from a dumped tree.
  out += Dump(Json(std::string(text)));
}

}  // namespace

// An indent of -1 gives the compact form; without the replace handler nlohmann would throw on
// invalid UTF-8.
std::string Dump(const Json& body) {
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool IsTimeField(std::string_view key) {
  static constexpr std::array<std::string_view, 7> kTimeFields = {
      "serverTime", "transactTime", "workingTime", "time", "updateTime", "openTime", "closeTime"};
  for (std::string_view field : kTimeFields)
    if (key == field) return true;
  return false;
}

void TimesToMicroseconds(Json& value, bool isKlines) {
  if (isKlines && value.is_array()) {
    for (Json& kline : value) {
      for (size_t index : {size_t{0}, size_t{6}}) {
        if (kline.is_array() && kline.size() > index && kline[index].is_number_integer()) {
          kline[index] = kline[index].get<int64_t>() * 1000;
        }
      }
    }
    return;
  }
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (IsTimeField(key) && member.is_number_integer()) {
        member = member.get<int64_t>() * 1000;
      } else {
        // A time-named member that is not an integer is searched like the others; rows count as
        // klines at the top level only.
        TimesToMicroseconds(member, false);
      }
    }
  } else if (value.is_array()) {
    for (Json& item : value) TimesToMicroseconds(item, false);
  }
}

void JsonText::Separate() {
  if (needComma_) out_ += ',';
  needComma_ = false;
  timeKey_ = false;
}

void JsonText::BeginObject() {
  Separate();
  out_ += '{';
}

void JsonText::EndObject() {
  out_ += '}';
  needComma_ = true;
}

void JsonText::BeginArray() {
  Separate();
  out_ += '[';
}

void JsonText::EndArray() {
  out_ += ']';
  needComma_ = true;
}

// Separate clears timeKey_, so the flag is set last; no comma is due after the colon.
void JsonText::Key(std::string_view key) {
  Separate();
  WriteString(out_, key);
  out_ += ':';
  timeKey_ = micros_ && IsTimeField(key);
}

void JsonText::Str(std::string_view value) {
  Separate();
  WriteString(out_, value);
  needComma_ = true;
}

void JsonText::Int(int64_t value) {
  // Must come before Separate, which clears timeKey_. With micros, 1700000000000 becomes
  // 1700000000000000.
  if (timeKey_) value *= 1000;
  Separate();
  std::array<char, 24> digits{};
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out_.append(digits.data(), end);
  needComma_ = true;
}

void JsonText::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
}

Json& JsonTree::Place(Json value) {
  if (open_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  Json& parent = *open_.back();
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    return parent.back();
  }
  // A repeated key replaces the earlier member here, while JsonText would write it twice.
  Json& member = parent[key_];
  member = std::move(value);
  return member;
}

}  // namespace sim
