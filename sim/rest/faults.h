// Faults the tests schedule: the next N requests (optionally to one path), or
// a seeded random share of all requests.
#pragma once

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>

#include "rest/rest_api.h"

namespace sim {

class FaultSchedule {
 public:
  void Add(const Fault& fault);
  void SetRandom(double rate, uint64_t seed, const Fault& faultTemplate);
  void Clear();

  // The fault this request meets, if any; uses up one of its count. Kinds
  // that only make sense for new orders pass over other requests untouched.
  std::optional<Fault> Take(const std::string& path, bool placesOrder);

  nlohmann::json State() const;

 private:
  std::deque<Fault> pending_;
  double randomRate_ = 0;
  Fault randomTemplate_;
  std::mt19937_64 generator_;
};

// Only for requests that place a new order.
bool OrderOnly(FaultKind kind);

// A JSON text cut short, so no parser accepts it.
std::string Malformed(const std::string& body);

}  // namespace sim
