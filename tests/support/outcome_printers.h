// Order call outcomes printed by their words in test failure messages.
#pragma once

#include <ostream>

#include "exchange/order_outcome.h"
#include "state/records.h"

namespace vantrel {

// GoogleTest finds PrintTo through the namespace of the printed type, so these overloads have to
// stay in vantrel; elsewhere a failed comparison would fall back to the default printing.
inline void PrintTo(PlaceOutcome o, std::ostream* os) {
  *os << OutcomeWord(o);
}
inline void PrintTo(SearchOutcome o, std::ostream* os) {
  *os << OutcomeWord(o);
}
inline void PrintTo(CancelOutcome o, std::ostream* os) {
  *os << OutcomeWord(o);
}
inline void PrintTo(CheckOutcome o, std::ostream* os) {
  *os << OutcomeWord(o);
}
inline void PrintTo(OrderState o, std::ostream* os) {
  *os << OutcomeWord(o);
}
inline void PrintTo(GridFill f, std::ostream* os) {
  *os << '"' << GridFillWord(f) << '"';
}
// The id is quoted so that an empty one still shows after the word.
inline void PrintTo(const PlaceResult& r, std::ostream* os) {
  *os << OutcomeWord(r.outcome) << " \"" << r.id << '"';
}
inline void PrintTo(const SearchResult& r, std::ostream* os) {
  *os << OutcomeWord(r.outcome) << " \"" << r.id << '"';
}

// Shorthands for expected results.
inline PlaceResult Placed(const std::string& id) {
  return {PlaceOutcome::kPlaced, id};
}
inline PlaceResult NotPlaced(PlaceOutcome o) {
  // Pairs the outcome with an empty id, so a comparison that includes the id also requires that
  // none was returned.
  return {o, ""};
}
inline SearchResult Found(const std::string& id) {
  return {SearchOutcome::kFound, id};
}
inline SearchResult NotFound(SearchOutcome o) {
  return {o, ""};
}

}  // namespace vantrel
