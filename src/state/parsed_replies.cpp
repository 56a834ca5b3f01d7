/*
 * Answers repeated bodies from a per-path store of parsed trees, comparing the full text to decide
 * whether a tree still fits.
 */
#include "state/parsed_replies.h"

namespace vantrel {

std::shared_ptr<const nlohmann::json> ParsedReplies::Parse(const std::string& path,
                                                           const std::string& body) {
  const auto it = byPath_.find(path);
  if (it != byPath_.end() && it->second.body == body) return it->second.json;
  // Parsing comes before the map is changed, so a throw leaves the path's previous entry as it
  // was.
  auto json = std::make_shared<const nlohmann::json>(nlohmann::json::parse(body));
  if (it != byPath_.end()) {
    it->second = Entry{body, json};
  } else {
    byPath_.emplace(path, Entry{body, json});
  }
  return json;
}

std::shared_ptr<const nlohmann::json> ParsedReplies::Find(const std::string& body) const {
  for (const auto& [path, entry] : byPath_) {
    if (entry.body == body) return entry.json;
  }
  return nullptr;
}

}  // namespace vantrel
