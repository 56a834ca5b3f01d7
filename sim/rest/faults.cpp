/*
 * Picks the fault, if any, that a request meets. Scheduled faults wait in a queue that Take
 * searches from the front, using up their counts; the seeded random share gets its turn only when
 * none of them fits.
 */
#include "rest/faults.h"

namespace sim {
namespace {

const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kStatus:
      return "status";
    case FaultKind::kDelay:
      return "delay";
    case FaultKind::kDrop:
      return "drop";
    case FaultKind::kMalformedJson:
      return "malformed";
    case FaultKind::kLostAfterAccept:
      return "lost";
    case FaultKind::kHiddenNewOrder:
      return "hidden";
  }
  return "unknown";
}

}  // namespace

bool OrderOnly(FaultKind kind) {
  return kind == FaultKind::kLostAfterAccept || kind == FaultKind::kHiddenNewOrder;
}

void FaultSchedule::Add(const Fault& fault) {
  // Keeps every queued count at one or more, which Take relies on when it counts down.
  if (fault.count > 0) pending_.push_back(fault);
}

void FaultSchedule::SetRandom(double rate, uint64_t seed, const Fault& faultTemplate) {
  randomRate_ = rate;
  randomTemplate_ = faultTemplate;
  // Reseeding restarts the draws, so repeating the call repeats the sequence.
  generator_.seed(seed);
}

void FaultSchedule::Clear() {
  pending_.clear();
  // A zero rate is enough to stop random faults; the template stays, so State still reports its
  // kind.
  randomRate_ = 0;
}

std::optional<Fault> FaultSchedule::Take(const std::string& path, bool placesOrder) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (!it->path.empty() && it->path != path) continue;
    if (OrderOnly(it->kind) && !placesOrder) continue;
    // Copied first, because erasing destroys the entry. The copy keeps the count from before this
    // use.
    Fault fault = *it;
    if (--it->count <= 0) pending_.erase(it);
    return fault;
  }
  if (randomRate_ <= 0) return std::nullopt;
  // Requests the template cannot apply to return before the draw, so they do not shift the random
  // sequence.
  if (!randomTemplate_.path.empty() && randomTemplate_.path != path) return std::nullopt;
  if (OrderOnly(randomTemplate_.kind) && !placesOrder) return std::nullopt;
  // Integer draw: the same seed gives the same faults with any standard library.
  constexpr uint64_t kScale = 1000000;
  // A rate of 0.25 hits when the remainder is below 250000.
  if (generator_() % kScale < static_cast<uint64_t>(randomRate_ * kScale)) return randomTemplate_;
  return std::nullopt;
}

nlohmann::json FaultSchedule::State() const {
  nlohmann::json list = nlohmann::json::array();
  for (const Fault& fault : pending_) {
    list.push_back({{"kind", KindName(fault.kind)},
                    {"count", fault.count},
                    {"path", fault.path},
                    {"status", fault.status},
                    {"delayMs", fault.delayMs},
                    {"drop", fault.drop}});
  }
  return {{"pending", list},
          {"randomRate", randomRate_},
          {"randomKind", KindName(randomTemplate_.kind)}};
}

std::string Malformed(const std::string& body) {
  // Halving one byte would leave an empty body, so a lone brace is sent; ten bytes become the
  // first five.
  if (body.size() < 2) return "{";
  return body.substr(0, body.size() / 2);
}

}  // namespace sim
