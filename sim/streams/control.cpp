/*
 * Turns the text of a control message into a ControlRequest or a ControlError, and writes results
 * and errors back as JSON text. ParseControl checks syntax, object shape, id, unknown members,
 * method and params in that order, and the first check that fails decides the answer. Errors found
 * after the id has passed carry it, earlier ones carry null.
 */
#include "streams/control.h"

#include <cctype>

#include "streams/stream_name.h"

namespace sim::streams {

namespace {

using json = nlohmann::ordered_json;

// "line L column C" of a byte offset, both counted from 1.
std::string Where(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  // The column printed is the number of characters passed on the current line: for "{}" and offset
  // 2 the counter ends at 3 and 2 is printed. Right after a newline it is 0.
  return "line " + std::to_string(line) + " column " + std::to_string(column - 1);
}

// Just past the string value of "method" in the raw text; its end when not found.
size_t AfterMethodValue(std::string_view text) {
  size_t key = text.find("\"method\"");
  if (key == std::string_view::npos) return text.size();
  // The 8 skips the key with its two quotes. If no colon follows, the inner find gives npos, the
  // outer one then finds nothing either, and the end of the text is returned.
  size_t open = text.find('"', text.find(':', key + 8));
  if (open == std::string_view::npos) return text.size();
  for (size_t i = open + 1; i < text.size(); ++i) {
    // Skips the escaped character, so that \" inside the value does not end it.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// Accepts null, integers of either sign, and strings of up to 36 ASCII letters and digits in the
// default locale. The empty string passes; one hyphen is enough to refuse a string.
bool ValidId(const json& id) {
  if (id.is_null() || id.is_number_integer()) return true;
  if (!id.is_string()) return false;
  const std::string& s = id.get_ref<const std::string&>();
  if (s.size() > 36) return false;
  for (char c : s) {
    // isalnum is undefined for negative values, so the cast is needed for bytes above 127 where
    // char is signed.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

ControlError Invalid(std::string msg, json id = nullptr) {
  return ControlError{2, "Invalid request: " + std::move(msg), std::move(id)};
}

}  // namespace

std::variant<ControlRequest, ControlError> ParseControl(std::string_view text) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::parse_error& e) {
    // The parser counts bytes from 1 and Where prints how many characters precede its offset, so
    // an error at byte 5 of a one-line text is reported as column 5. A byte of 0 is treated as 1.
    const size_t at = e.byte > 0 ? e.byte - 1 : 0;
    return ControlError{3, "Invalid JSON: expected value at " + Where(text, at + 1), nullptr};
  }
  if (!j.is_object()) return Invalid("expected a JSON object at " + Where(text, text.size()));

  json id = nullptr;
  if (j.contains("id")) {
    id = j["id"];
    // An unsigned integer past int64 is no id the exchange takes either.
    if (!ValidId(id) || (id.is_number_unsigned() && id.get<uint64_t>() > INT64_MAX)) {
      return Invalid("request ID must be an unsigned integer");
    }
  }
  // Runs before the method is looked at, so a message with both an unknown member and a bad method
  // is answered with this error.
  for (const auto& [key, value] : j.items()) {
    if (key != "method" && key != "params" && key != "id")
      return Invalid("too many parameters", id);
  }
  if (!j.contains("method")) {
    return Invalid("missing field `method` at " + Where(text, text.size()), id);
  }
  const json& method = j["method"];
  // A method that is not a string is quoted as its JSON text, so 5 ends in the unknown variant
  // error below as `5`.
  const std::string name = method.is_string() ? method.get<std::string>() : method.dump();
  ControlRequest r;
  r.id = id;
  if (name == "SUBSCRIBE") {
    r.method = ControlMethod::kSubscribe;
  } else if (name == "UNSUBSCRIBE") {
    r.method = ControlMethod::kUnsubscribe;
  } else if (name == "LIST_SUBSCRIPTIONS") {
    r.method = ControlMethod::kList;
  } else if (name == "SET_PROPERTY") {
    r.method = ControlMethod::kSetProperty;
  } else if (name == "GET_PROPERTY") {
    r.method = ControlMethod::kGetProperty;
  } else {
    return Invalid("unknown variant `" + name +
                       "`, expected one of `SUBSCRIBE`, `UNSUBSCRIBE`, `LIST_SUBSCRIPTIONS`, "
                       "`SET_PROPERTY`, `GET_PROPERTY` at " +
                       Where(text, AfterMethodValue(text)),
                   id);
  }

  // Missing params and an explicit null are treated alike from here on.
  const json params = j.contains("params") ? j["params"] : json();
  if (!params.is_null() && !params.is_array()) return Invalid("params must be an array", id);
  switch (r.method) {
    // The contents of the array are not looked at for this method.
    case ControlMethod::kList:
      return r;
    case ControlMethod::kSubscribe:
    case ControlMethod::kUnsubscribe:
      if (params.is_null()) return Invalid("missing field `params`", id);
      // One bad name refuses the whole message, and the streams gathered so far are discarded with
      // r. An empty array passes and gives a request with no streams.
      for (const json& p : params) {
        if (!p.is_string() || !ParseStreamName(p.get<std::string>())) {
          return Invalid("invalid stream name " + p.dump(), id);
        }
        r.streams.push_back(p.get<std::string>());
      }
      return r;
    case ControlMethod::kSetProperty:
    case ControlMethod::kGetProperty: {
      // SET_PROPERTY takes a name and a value, as in ["combined", true], and GET_PROPERTY the name
      // alone. Surplus entries are refused before the name is compared, so an unknown property
      // with too many entries gets code 2, not 0.
      const size_t want = r.method == ControlMethod::kSetProperty ? 2 : 1;
      if (params.is_null() || params.empty() || !params[0].is_string()) {
        return Invalid("property name must be a string", id);
      }
      if (params.size() > want) return Invalid("too many parameters", id);
      if (params[0].get<std::string>() != "combined")
        return ControlError{0, "Unknown property", id};
      if (want == 2) {
        if (params.size() < 2 || !params[1].is_boolean()) {
          return ControlError{1, "Invalid value type: expected Boolean", id};
        }
        r.combined = params[1].get<bool>();
      }
      return r;
    }
  }
  return r;
}

std::string ResultText(const json& result, const json& id) {
  json out;
  out["result"] = result;
  out["id"] = id;
  // An indent of -1 writes one compact line. The replace handler substitutes U+FFFD for invalid
  // UTF-8, where the default handler would throw.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ErrorText(const ControlError& error) {
  json out;
  out["error"] = {{"code", error.code}, {"msg", error.msg}};
  out["id"] = error.id;
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace sim::streams
