// Two ways to write one answer layout: JsonText writes the text straight into
// a string, JsonTree builds the Json the admin API and the rarer routes use.
// A layout written once as a template over either gives the same bytes from
// both: JsonText's text equals Dump of JsonTree's tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rest/json.h"

namespace sim {

// The text as the REST layer sends a tree: compact, UTF-8 as is, invalid
// bytes replaced.
std::string Dump(const Json& body);

// Whether a member of this name holds a time stamp the client may ask for in
// microseconds.
bool IsTimeField(std::string_view key);

// Every time stamp member times 1000 (klines: elements 0 and 6 of each row).
void TimesToMicroseconds(Json& value, bool isKlines);

class JsonText {
 public:
  // `micros`: time stamp members are written in microseconds, as
  // TimesToMicroseconds would turn them.
  explicit JsonText(std::string& out, bool micros = false) : out_(out), micros_(micros) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void Str(std::string_view value);
  void Int(int64_t value);
  void Bool(bool value);

  void Str(std::string_view key, std::string_view value) {
    Key(key);
    Str(value);
  }
  void Int(std::string_view key, int64_t value) {
    Key(key);
    Int(value);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    Bool(value);
  }

 private:
  void Separate();

  std::string& out_;
  bool micros_;
  bool needComma_ = false;
  bool timeKey_ = false;
};

class JsonTree {
 public:
  void BeginObject() { Open(Json::object()); }
  void EndObject() { open_.pop_back(); }
  void BeginArray() { Open(Json::array()); }
  void EndArray() { open_.pop_back(); }
  void Key(std::string_view key) { key_.assign(key); }

  void Str(std::string_view value) { Place(std::string(value)); }
  void Int(int64_t value) { Place(value); }
  void Bool(bool value) { Place(value); }

  void Str(std::string_view key, std::string_view value) {
    Key(key);
    Str(value);
  }
  void Int(std::string_view key, int64_t value) {
    Key(key);
    Int(value);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    Bool(value);
  }

  Json Take() { return std::move(root_); }

 private:
  Json& Place(Json value);
  void Open(Json value) { open_.push_back(&Place(std::move(value))); }

  Json root_;
  // The containers still open, outermost first. Only the innermost grows, so
  // the pointers stay valid.
  std::vector<Json*> open_;
  std::string key_;
};

}  // namespace sim
