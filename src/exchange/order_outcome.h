// What the order calls come back with. Callers branch on the enumerators (a
// mistyped word would compile and take the other branch); the words the
// console, log and notices show come from OutcomeWord alone.
#pragma once

#include <string>

namespace vantrel {

// OrderCreate, OrderCreateIOC and CancelReplace.
enum class PlaceOutcome {
  kPlaced,         // the order stands; the result's id names it
  kUnconfirmed,    // "No": no answer that confirms it (it may stand all the same)
  kReplaceFailed,  // "Failed": cancel-replace cancelled nothing and placed nothing
  kOldCancelled,   // "Canceled": cancel-replace cancelled the old order only
  kMinNotional,    // "MIN_NOTIONAL": too small an order
  kWrongOrderId,   // "WRONG_ORDER_ID": refused (-2010, -2011)
};

struct PlaceResult {
  PlaceOutcome outcome = PlaceOutcome::kUnconfirmed;
  std::string id;  // set with kPlaced only
  bool placed() const { return outcome == PlaceOutcome::kPlaced; }
  bool operator==(const PlaceResult&) const = default;
};

// SearchOrder.
enum class SearchOutcome {
  kFound,   // the result's id names the order
  kNone,    // "No"
  kFailed,  // "False": the look-up itself failed
};

struct SearchResult {
  SearchOutcome outcome = SearchOutcome::kFailed;
  std::string id;  // set with kFound only
  bool found() const { return outcome == SearchOutcome::kFound; }
  bool operator==(const SearchResult&) const = default;
};

// OrderCancel.
enum class CancelOutcome {
  kCancelled,        // "True": cancelled, or unknown to the exchange
  kFilled,           // "FILLED"
  kPartiallyFilled,  // "PARTIALLY_FILLED"
  kFailed,           // "False"
};

// CheckOrder.
enum class CheckOutcome {
  kWorking,  // "Yes"
  kDone,     // "No": filled, fully executed or cancelled
  kFailed,   // "False": the check failed or the order is unknown
};

// CheckOrderStatus. An exchange status the bot does not follow reads kOther.
enum class OrderState {
  kNew,              // "NEW"
  kPartiallyFilled,  // "PARTIALLY_FILLED"
  kFilled,           // "FILLED"
  kCanceled,         // "CANCELED"
  kOther,            // "False": the check failed, or any other status
};

const char* OutcomeWord(PlaceOutcome outcome);
const char* OutcomeWord(SearchOutcome outcome);
const char* OutcomeWord(CancelOutcome outcome);
const char* OutcomeWord(CheckOutcome outcome);
const char* OutcomeWord(OrderState state);

// The id when there is one, else the outcome's word.
std::string ResultText(const PlaceResult& result);
std::string ResultText(const SearchResult& result);

}  // namespace vantrel
