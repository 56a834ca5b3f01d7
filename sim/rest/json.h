// JSON as the exchange writes it: members keep their order.
#pragma once

#include <nlohmann/json.hpp>

namespace sim {

using Json = nlohmann::ordered_json;

}  // namespace sim
