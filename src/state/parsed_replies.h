// The last answer each request path got, parsed. An idle bot asks the same
// questions every cycle and mostly gets the same bytes back (open orders,
// order and trade history, balances); parsing is a pure function of those
// bytes, so an unchanged answer reuses the tree it produced last time.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace vantrel {

class ParsedReplies {
 public:
  // body parsed as nlohmann::json::parse does, and throwing as it does; a body
  // that fails to parse is not kept. One entry per path, so the memory held
  // is bounded by the few paths the bot asks. The tree is shared, not copied:
  // it stays valid while held even when the path answers again meanwhile.
  std::shared_ptr<const nlohmann::json> Parse(const std::string& path, const std::string& body);

  // The tree kept for exactly these bytes under any path, or null: lets code
  // that reads an answer again skip parsing it a second time.
  std::shared_ptr<const nlohmann::json> Find(const std::string& body) const;

 private:
  struct Entry {
    std::string body;
    std::shared_ptr<const nlohmann::json> json;
  };
  std::map<std::string, Entry, std::less<>> byPath_;
};

}  // namespace vantrel
