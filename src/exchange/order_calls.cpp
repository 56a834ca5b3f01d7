/*
 * Places, replaces, cancels and looks up the bot's orders, and rebuilds the Bot's open-order lists
 * from the exchange. Each request runs through RunRequest, whose hooks turn the JSON answer into
 * an outcome and update the Bot. Orders are recognised by their client id: MakeClientOrderId
 * writes direction, time, side, wave and number into it, and WavePattern reads the same layout
 * back, so the two must change together. TimeFirstOrder ties them to the current wave and has to
 * be set before ids are made or lists are loaded. Placements are sent a second time when the
 * exchange refuses their time stamp.
 */
#include "exchange/order_calls.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "exchange/json_members.h"
#include "exchange/request.h"
#include "exchange/time_sync.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

using nlohmann::json;

// One skeleton row per order call; they differ only in the table's columns.
CallSpec OrderSpec(const char* startLine, int weight, int divisor, const char* method,
                   const char* prefix, const char* label, TimeCheck timeCheck = TimeCheck::kFirst) {
  // The single-order query and the cancel pass TimeCheck::kNone and call SyncNtpTime themselves
  // when they see the time refusal; the other calls here keep the default.
  return CallSpec{
      startLine, weight, divisor, method, true, true, prefix, label, BanRule::kDoublePlus2000,
      timeCheck};
}

// Rounds toward minus infinity where C++ division rounds toward zero: -1500 / 1000 is -1, and the
// correction makes it -2. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A number text in exponent form ("1E-6", "1.5e3") rewritten with a plain
// decimal point, digit for digit; other texts pass unchanged. The exchange
// rejects exponent form in prices and quantities.
std::string PlainDecimal(const std::string& text) {
  const size_t e = text.find_first_of("eE");
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  int exponent = 0;
  const std::string expText = text.substr(e + 1);
  // from_chars does not accept a leading plus, so it is stepped over: "1.5e+3" reads like "1.5e3".
  const char* first = expText.data() + (!expText.empty() && expText[0] == '+' ? 1 : 0);
  const auto [ptr, ec] = std::from_chars(first, expText.data() + expText.size(), exponent);
  // An exponent that is empty, has trailing characters or does not fit an int returns the text
  // untouched.
  if (ec != std::errc() || ptr != expText.data() + expText.size()) return text;
  std::string sign;
  if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
    if (mantissa[0] == '-') sign = "-";
    mantissa.erase(0, 1);
  }
  const size_t point = mantissa.find('.');
  // From here the number is a row of digits plus the position of its point: "1.5" becomes "15"
  // with one integer digit.
  std::string digits = mantissa;
  int intDigits = static_cast<int>(mantissa.size());
  if (point != std::string::npos) {
    digits.erase(point, 1);
    intDigits = static_cast<int>(point);
  }
  // A second point survives the single erase above and is caught here, as is any other stray
  // character.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return text;
  // The exponent merely moves the point. For "1.5e3" the position goes from 1 to 4, two zeros are
  // appended and the result is "1500". For "1E-6" it goes from 1 to -5, five zeros are put in
  // front and the result is "0.000001".
  intDigits += exponent;
  if (intDigits <= 0) {
    digits.insert(0, static_cast<size_t>(-intDigits), '0');
    intDigits = 0;
  } else if (intDigits > static_cast<int>(digits.size())) {
    digits.append(static_cast<size_t>(intDigits) - digits.size(), '0');
  }
  std::string whole = digits.substr(0, static_cast<size_t>(intDigits));
  std::string fraction = digits.substr(static_cast<size_t>(intDigits));
  // For an all-zero whole part the search gives npos, which min turns into the full length; the
  // part is emptied and then written as a single "0".
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  // With nothing but zeros the search gives npos, and npos + 1 wraps to 0, so the whole fraction
  // is erased and no point is written.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return sign + whole + (fraction.empty() ? "" : "." + fraction);
}

// The exchange caps client order ids at 36 characters; a longer one is not ours.
constexpr size_t kLongestClientOrderId = 36;

// The bot's own ids of this wave: the direction letter, 10 digits, S or B,
// the wave text, N and at least one digit (anything may follow). Checked
// character by character: linear in the id, no backtracking, no recursion.
class WavePattern {
 public:
  WavePattern(const Bot& bot, const std::string& directionLetter) {
    std::string wave = std::to_string(bot.TimeFirstOrder);
    // The last three digits are dropped, as MakeClientOrderId does with its wave text: 1234567
    // becomes "1234". Three digits or fewer, such as the 0 of an unset time, leave the wave text
    // empty and the pattern expects the N right after the side letter.
    wave = wave.size() > 3 ? wave.substr(0, wave.size() - 3) : std::string();
    prefix_ = directionLetter.substr(0, 1);
    wave_ = wave + "N";
  }
  bool Matches(const std::string& id) const {
    if (id.size() > kLongestClientOrderId) return false;
    // An id shorter than the prefix compares as unequal, so this needs no length test of its own.
    if (id.compare(0, prefix_.size(), prefix_) != 0) return false;
    size_t i = prefix_.size();
    for (const size_t end = i + 10; i < end; ++i) {
      if (i >= id.size() || !IsDigit(id[i])) return false;
    }
    if (i >= id.size() || (id[i] != 'S' && id[i] != 'B')) return false;
    ++i;
    // compare throws when its start lies beyond the end of the text. It cannot here, because id[i
    // - 1] has just been read and i is at most the length.
    if (id.compare(i, wave_.size(), wave_) != 0) return false;
    i += wave_.size();
    return i < id.size() && IsDigit(id[i]);
  }
  // Where a matching id's order number begins: character 23 for a wave's
  // ids, earlier for one placed before any wave was known.
  size_t NumberStart() const { return prefix_.size() + 11 + wave_.size(); }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string prefix_;
  std::string wave_;
};

// Far above any wave's order count, and low enough that counting on from it
// cannot overflow.
constexpr int64_t kLargestOrderNumber = 999999999;

// The number after the id's wave text; a number too large for any wave reads
// as kLargestOrderNumber.
int OrderNumber(const std::string& clientOrderId, size_t start) {
  const std::string text =
      clientOrderId.size() > start ? clientOrderId.substr(start) : std::string();
  // Parsed as 64 bits so that a long number is still recognised as a number. When even that
  // overflows, from_chars has moved ptr past the digits, so the text counts as whole and is capped
  // instead of refused.
  int64_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  const bool whole = !text.empty() && ptr == text.data() + text.size();
  if (whole && ec == std::errc::result_out_of_range) return kLargestOrderNumber;
  // Matches lets anything follow the first digit, so a tail such as "7abc" gets this far. The
  // exception ends the read in LoadOpenOrders, where KeptOrders puts the former lists back.
  if (!whole || ec != std::errc()) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  return static_cast<int>(std::min(n, kLargestOrderNumber));
}

enum class Field {
  kClientOrderId,
  kOrderId,
  kSide,
  kStatus,
  kType,
  kPrice,
  kOrigQty,
  kExecutedQty
};
// One row of a table that fixes both the order in which fields are read and the words they are
// logged with.
struct FieldStep {
  Field field;
  const char* label;
};

// OrderCreate and CancelReplace log the type last as "order_type ";
// LoadOpenOrders reads it fourth as "type ".
constexpr FieldStep kPlacedOrder[] = {{Field::kClientOrderId, "clientOrderId "},
                                      {Field::kOrderId, "orderId "},
                                      {Field::kSide, "side "},
                                      {Field::kStatus, "status "},
                                      {Field::kPrice, "price "},
                                      {Field::kOrigQty, "origQty "},
                                      {Field::kExecutedQty, "executedQty "},
                                      {Field::kType, "order_type "}};
constexpr FieldStep kOpenOrder[] = {{Field::kClientOrderId, "clientOrderId "},
                                    {Field::kOrderId, "orderId "},
                                    {Field::kSide, "side "},
                                    {Field::kType, "type "},
                                    {Field::kStatus, "status "},
                                    {Field::kPrice, "price "},
                                    {Field::kOrigQty, "origQty "},
                                    {Field::kExecutedQty, "executedQty "}};

// Reads the answer field by field in table order, storing a value and then logging it. A missing
// or malformed field throws, with the earlier fields already stored in the order, so callers set
// their own result after this returns.
template <size_t N>
void FillOrder(Bot& bot, OrderData& order, const json& answer, const FieldStep (&steps)[N]) {
  for (const FieldStep& step : steps) {
    std::string shown;
    switch (step.field) {
      case Field::kClientOrderId:
        shown = order.clientOrderId = MemberText(answer, "clientOrderId");
        break;
      case Field::kOrderId:
        shown = order.orderId = MemberText(answer, "orderId");
        break;
      case Field::kSide:
        shown = order.side = MemberText(answer, "side");
        break;
      case Field::kStatus:
        shown = order.status = MemberText(answer, "status");
        break;
      case Field::kType:
        shown = order.type = MemberText(answer, "type");
        break;
      case Field::kPrice:
        order.price = AmountMember(answer, "price");
        shown = PlainText(order.price);
        break;
      case Field::kOrigQty:
        order.origQty = AmountMember(answer, "origQty");
        shown = PlainText(order.origQty);
        break;
      case Field::kExecutedQty:
        order.executedQty = AmountMember(answer, "executedQty");
        shown = PlainText(order.executedQty);
        break;
    }
    LogInfo(bot, step.label + shown);
  }
}

// Grows the side's array by one element; null for a side that is neither.
OrderData* GrowSideArray(Bot& bot, const std::string& side) {
  std::vector<OrderData>* array = side == "BUY"    ? &bot.val1_orderDataArray
                                  : side == "SELL" ? &bot.val2_orderDataArray
                                                   : nullptr;
  if (array == nullptr) return nullptr;
  array->emplace_back();
  LogInfo(bot, std::string(side == "BUY" ? "Buy" : "Sell") + " orders array increased to " +
                   std::to_string(array->size()));
  // The pointer is good until the same array grows again, so it has to be used at once and not
  // kept.
  return &array->back();
}

// Begins with "&", so at least one parameter must stand before it in the query.
std::string Stamp(int64_t ts) {
  return "&recvWindow=5000&timestamp=" + std::to_string(ts);
}

// An order's price or quantity as it is sent. Refuses (throws naming it)
// anything but a finite number above zero and within the exchange's range.
std::string OrderNumberText(const char* name, const std::string& text) {
  double value = 0;
  try {
    value = ParseDouble(text);
  } catch (const std::invalid_argument&) {
    // Text that is no number is treated as zero, so it is refused by the same test and message as
    // a real zero.
    value = 0;
  }
  // The test is phrased so that NaN fails it too.
  if (!(value > 0 && value <= kLargestAmount)) {
    throw std::invalid_argument(std::string("Order ") + name + " \"" + text +
                                "\" is not a number above zero; not sent");
  }
  // What is sent comes from the original text, not from the parsed double, so no digit is changed
  // by rounding.
  return QueryValue(PlainDecimal(text));
}

// The order query's price part: nothing, the price, or price and stop price.
std::string PricePart(const std::string& price, const std::string& stopPrice,
                      const char* timeInForce) {
  // Without a price nothing is added, not even timeInForce, and a stop price given alone is
  // ignored.
  if (price.empty()) return "";
  std::string part = "&price=" + OrderNumberText("price", price);
  if (!stopPrice.empty()) part += "&stopPrice=" + OrderNumberText("stopPrice", stopPrice);
  return part + "&timeInForce=" + timeInForce;
}

bool IsWrongOrderCode(const std::string& code) {
  return code == "-2010" || code == "-2011";
}

bool IsTimeRefusal(const json& body) {
  // The code is compared as text, which works whether the exchange sends it as a number or a
  // string. The presence test comes first because MemberText would throw on a body without a code.
  return body.is_object() && body.contains("code") && MemberText(body, "code") == "-1021";
}

// A placement refused for its time stamp placed nothing, and the refusal has
// already checked the time: send it once more at once with a fresh stamp
// rather than leave the take-profit or entry to the next cycle. Only once, so
// a clock the time servers cannot mend does not spin.
template <class Send>
PlaceResult PlaceWithTimeRetry(Bot& bot, const char* call, Send send) {
  bool refusedForTime = false;
  PlaceResult result = send(refusedForTime);
  // Other results, failures included, are returned as they are; repeating is reserved for the
  // refusal known to have placed nothing.
  if (!refusedForTime) return result;
  const std::string line = std::string(" ") + call +
                           ": time stamp outside the exchange's window; clock checked, "
                           "sending again with a fresh one";
  WriteLine(bot, kYellow, line);
  WriteLog(bot, line);
  refusedForTime = false;
  // send builds its query again, which is where the fresh time stamp comes from. A second refusal
  // is returned to the caller like any other result.
  return send(refusedForTime);
}

// Too small an order. The exchange names the filter NOTIONAL today
// ("Filter failure: NOTIONAL"), MIN_NOTIONAL on symbols that still carry the
// legacy filter; both mean the same to the callers.
bool IsNotionalFailure(const std::string& msg) {
  return msg.find("MIN_NOTIONAL") != std::string::npos ||
         msg.find("Filter failure: NOTIONAL") != std::string::npos;
}

// Sends one placement and reports the time refusal through refusedForTime, leaving the decision to
// repeat to PlaceWithTimeRetry. The hooks write into the local result, so what RunRequest itself
// returns is not needed.
PlaceResult PlaceOrderOnce(Bot& bot, const char* timeInForce, const std::string& type,
                           const std::string& side, const std::string& quantity,
                           const std::string& price, const std::string& stopPrice,
                           const std::string& newClientOrderId, bool& refusedForTime) {
  static const CallSpec kSpec = OrderSpec("Order create ...", 1, 10, "POST",
                                          "Order Create : HTTP Error Code : ", " Order Create");
  // Built inside the request, so a refused number is reported with the label.
  RequestParts parts{"/api/v3/order", [&](int64_t ts) {
                       return "symbol=" + QueryValue(bot.Symbol()) + "&side=" + QueryValue(side) +
                              "&type=" + QueryValue(type) +
                              "&quantity=" + OrderNumberText("quantity", quantity) +
                              PricePart(price, stopPrice, timeInForce) + Stamp(ts) +
                              "&newClientOrderId=" + QueryValue(newClientOrderId);
                     }};
  PlaceResult result;
  CallHooks hooks;
  hooks.onSuccess = [&](const json& body) {
    // An answer without a clientOrderId does not confirm the order, so the result keeps its
    // initial outcome.
    if (!body.is_object() || !body.contains("clientOrderId")) return;
    // The order is tracked first and the outcome set last, so an answer with a broken field is not
    // reported as placed. A side that is neither BUY nor SELL is not tracked, yet still counts as
    // placed.
    if (OrderData* order = GrowSideArray(bot, side)) FillOrder(bot, *order, body, kPlacedOrder);
    result = {PlaceOutcome::kPlaced, MemberText(body, "clientOrderId")};
  };
  hooks.errorLines = [&](const json& body) {
    const bool hasCode = body.is_object() && body.contains("code");
    if (hasCode) LogError(bot, kSpec.errorPrefix + MemberText(body, "code"));
    if (body.is_object() && body.contains("msg")) {
      const std::string msg = MemberText(body, "msg");
      LogError(bot, "Order Create : Error : " + Scrub(bot, msg));
      if (IsNotionalFailure(msg)) result.outcome = PlaceOutcome::kMinNotional;
    }
    // Tested after the message, so one of these codes replaces an outcome of kMinNotional.
    if (hasCode && IsWrongOrderCode(MemberText(body, "code")))
      result.outcome = PlaceOutcome::kWrongOrderId;
    refusedForTime = IsTimeRefusal(body);
  };
  RunRequest(bot, kSpec, parts, hooks);
  return result;
}

PlaceResult PlaceOrder(Bot& bot, const char* timeInForce, const std::string& type,
                       const std::string& side, const std::string& quantity,
                       const std::string& price, const std::string& stopPrice,
                       const std::string& newClientOrderId) {
  return PlaceWithTimeRetry(bot, "Order Create", [&](bool& refusedForTime) {
    return PlaceOrderOnce(bot, timeInForce, type, side, quantity, price, stopPrice,
                          newClientOrderId, refusedForTime);
  });
}

// CheckOrder and CheckOrderStatus: one request, two ways to word the answer.
// GET or DELETE /api/v3/order of one order, named by our client id.
RequestParts OrderByIdParts(const Bot& bot, const std::string& clientOrderId) {
  // The query is copied into the builder because both strings this function works from may be gone
  // by the time the builder runs.
  const std::string query =
      "symbol=" + QueryValue(bot.Symbol()) + "&origClientOrderId=" + QueryValue(clientOrderId);
  return RequestParts{"/api/v3/order", [query](int64_t ts) { return query + Stamp(ts); }};
}

// Runs the query once and lets read translate status and fill into the caller's own enum. The
// value passed as failed is returned whenever no status could be read, so it must be the one the
// caller treats as "unknown".
template <class Outcome>
Outcome QueryOrder(Bot& bot, const std::string& clientOrderId, Outcome failed,
                   Outcome (*read)(const std::string& status, bool fullyExecuted)) {
  // A static inside a template exists once per Outcome type, so CheckOrder and CheckOrderStatus
  // have a spec each.
  static CallSpec spec = [] {
    CallSpec s = OrderSpec("Checking order ...", 2, 10, "GET",
                           "Check Order : HTTP Error Code : ", " Check Order", TimeCheck::kNone);
    s.silentOnTransportFailure = true;
    return s;
  }();
  const RequestParts parts = OrderByIdParts(bot, clientOrderId);
  Outcome result = failed;
  auto readBody = [&](const json& body) {
    if (body.is_object() && body.contains("status")) {
      // Exact comparison of doubles works here because equal quantity texts parse to equal values:
      // "0.50000000" on both sides is a full fill.
      const bool done = MemberNumber(body, "origQty") == MemberNumber(body, "executedQty");
      result = read(MemberText(body, "status"), done);
    } else if (body.is_object() && body.contains("msg")) {
      // "Order does not exist." and any other message leave "False".
      if (body.contains("code") && MemberText(body, "code") == "-1021") SyncNtpTime(bot);
    }
  };
  CallHooks hooks;
  hooks.onSuccess = readBody;
  hooks.onRefusal = [&](int status, const json& body) {
    // Only a 400 is read for its body; other refusals leave the failed value.
    if (status == 400) readBody(body);
  };
  RunRequest(bot, spec, parts, hooks);
  return result;
}

// Full execution is tested first and outweighs the status text. A status not listed, such as
// "EXPIRED" on an order that is not completely filled, reads as kFailed and not as done.
CheckOutcome ReadCheck(const std::string& status, bool fullyExecuted) {
  if (fullyExecuted || status == "CANCELED" || status == "FILLED") return CheckOutcome::kDone;
  if (status == "PARTIALLY_FILLED" || status == "NEW") return CheckOutcome::kWorking;
  return CheckOutcome::kFailed;
}

// Separates filled from cancelled, which ReadCheck folds into one answer. An order executed in
// full is kFilled even if its status says otherwise.
OrderState ReadState(const std::string& status, bool fullyExecuted) {
  if (fullyExecuted || status == "FILLED") return OrderState::kFilled;
  if (status == "CANCELED") return OrderState::kCanceled;
  if (status == "PARTIALLY_FILLED") return OrderState::kPartiallyFilled;
  if (status == "NEW") return OrderState::kNew;
  return OrderState::kOther;
}

RequestParts OpenOrdersParts(const Bot& bot) {
  const std::string symbol = QueryValue(bot.Symbol());
  return RequestParts{"/api/v3/openOrders",
                      [symbol](int64_t ts) { return "symbol=" + symbol + Stamp(ts); }};
}

bool InWave(const Bot& bot, const json& order) {
  // The comparison is strict: an order stamped exactly at TimeFirstOrder does not belong to the
  // wave. With TimeFirstOrder at 0, any order with a positive time does.
  return MemberNumber(order, "time") > static_cast<double>(bot.TimeFirstOrder);
}

// The open-order picture as it was before a rebuild; put back unless the
// rebuild read the whole answer, so a broken answer never empties it.
class KeptOrders {
 public:
  // Takes full copies, so it must be created before the first list is cleared.
  explicit KeptOrders(Bot& bot)
      : bot_(bot),
        buyIds_(bot.val_1_orders),
        sellIds_(bot.val_2_orders),
        buys_(bot.val1_orderDataArray),
        sells_(bot.val2_orderDataArray),
        buyCount_(bot.val_1_orders_count),
        sellCount_(bot.val_2_orders_count),
        lastBuyPrice_(bot.lastBuyPrice),
        lastSellPrice_(bot.lastSellPrice) {}
  KeptOrders(const KeptOrders&) = delete;
  KeptOrders& operator=(const KeptOrders&) = delete;
  ~KeptOrders() {
    // Runs on every way out of the hook, including an exception from a JSON reader, and does
    // nothing once Release has been called.
    if (released_) return;
    bot_.val_1_orders = std::move(buyIds_);
    bot_.val_2_orders = std::move(sellIds_);
    bot_.val1_orderDataArray = std::move(buys_);
    bot_.val2_orderDataArray = std::move(sells_);
    bot_.val_1_orders_count = buyCount_;
    bot_.val_2_orders_count = sellCount_;
    bot_.lastBuyPrice = lastBuyPrice_;
    bot_.lastSellPrice = lastSellPrice_;
  }
  // Const, with a mutable flag behind it, because the callers hold this object as a const local.
  void Release() const { released_ = true; }

 private:
  Bot& bot_;
  std::vector<std::string> buyIds_, sellIds_;
  std::vector<OrderData> buys_, sells_;
  int buyCount_, sellCount_;
  double lastBuyPrice_, lastSellPrice_;
  mutable bool released_ = false;
};

void PrintOpenCounts(Bot& bot, const char* headline) {
  WriteLine(bot, kWhite, headline);
  // The totals come from the id lists, not from the order arrays or the _count fields, which
  // CheckOpenOrders leaves untouched.
  WriteLine(bot, kWhite, " Open Buy : " + std::to_string(bot.val_1_orders.size()));
  WriteLine(bot, kWhite, " Open Sell : " + std::to_string(bot.val_2_orders.size()));
}

}  // namespace

// The switch has no default, so a compiler can warn when an enumerator is added without a word.
// The empty text after it covers values outside the enum.
const char* OutcomeWord(PlaceOutcome outcome) {
  switch (outcome) {
    case PlaceOutcome::kPlaced:
      return "Placed";
    case PlaceOutcome::kUnconfirmed:
      return "No";
    case PlaceOutcome::kReplaceFailed:
      return "Failed";
    case PlaceOutcome::kOldCancelled:
      return "Canceled";
    case PlaceOutcome::kMinNotional:
      return "MIN_NOTIONAL";
    case PlaceOutcome::kWrongOrderId:
      return "WRONG_ORDER_ID";
  }
  return "";
}

const char* OutcomeWord(SearchOutcome outcome) {
  switch (outcome) {
    case SearchOutcome::kFound:
      return "Found";
    // "No" means the exchange answered and had nothing to offer, "False" that the search itself
    // did not succeed.
    case SearchOutcome::kNone:
      return "No";
    case SearchOutcome::kFailed:
      return "False";
  }
  return "";
}

const char* OutcomeWord(CancelOutcome outcome) {
  switch (outcome) {
    case CancelOutcome::kCancelled:
      // The words of a cancel answer whether the order was cancelled, hence "True" and "False",
      // with the two fill states spelled out because they call for different handling.
      return "True";
    case CancelOutcome::kFilled:
      return "FILLED";
    case CancelOutcome::kPartiallyFilled:
      return "PARTIALLY_FILLED";
    case CancelOutcome::kFailed:
      return "False";
  }
  return "";
}

const char* OutcomeWord(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::kWorking:
      // The words answer "is it still working?", so a filled or cancelled order reads "No".
      return "Yes";
    case CheckOutcome::kDone:
      return "No";
    case CheckOutcome::kFailed:
      return "False";
  }
  return "";
}

const char* OutcomeWord(OrderState state) {
  switch (state) {
    case OrderState::kNew:
      return "NEW";
    case OrderState::kPartiallyFilled:
      return "PARTIALLY_FILLED";
    case OrderState::kFilled:
      return "FILLED";
    case OrderState::kCanceled:
      return "CANCELED";
    case OrderState::kOther:
      return "False";
  }
  return "";
}

// Gives one text for both cases, the order id or the outcome word. Code that has to tell them
// apart should ask placed() and not compare texts.
std::string ResultText(const PlaceResult& result) {
  return result.placed() ? result.id : OutcomeWord(result.outcome);
}

std::string ResultText(const SearchResult& result) {
  return result.found() ? result.id : OutcomeWord(result.outcome);
}

std::string MakeClientOrderId(const Bot& bot, const std::string& direction, const std::string& side,
                              const std::string& wave, const std::string& number) {
  std::string padded = number;
  // Pads to three digits: "7" becomes "007" and "42" becomes "042", while "1234" stays. An empty
  // number stays empty and gives an id that WavePattern rejects, since it wants a digit after the
  // N.
  if (number.size() == 1) padded = "00" + number;
  if (number.size() == 2) padded = "0" + number;
  // startTime is local wall-clock time; the id carries its true UTC seconds.
  const int64_t localMs = std::llround((bot.startTime - kUnixEpochDays) * kMsPerDay);
  // The offset is positive east of UTC: at two hours ahead it is 120 minutes, and 7200000 ms are
  // subtracted.
  const int64_t utcMs = localMs - static_cast<int64_t>(bot.clock().LocalOffsetMinutes()) * 60000;
  // For "LONG", "SELL", wave "1234567" and number "7" the id is L, ten digits of seconds, S, 1234,
  // N007. With a ten-digit wave that makes 26 characters, within the limit of 36 that WavePattern
  // enforces.
  return direction.substr(0, 1) + std::to_string(FloorDiv(utcMs, 1000)) + side.substr(0, 1) +
         (wave.size() > 3 ? wave.substr(0, wave.size() - 3) : std::string()) + "N" + padded;
}

bool MatchesWavePattern(const Bot& bot, char directionLetter, const std::string& clientOrderId) {
  // Builds the pattern anew for each id; the loops in this code construct one and reuse it.
  return WavePattern(bot, std::string(1, directionLetter)).Matches(clientOrderId);
}

PlaceResult OrderCreate(Bot& bot, const std::string& type, const std::string& side,
                        const std::string& quantity, const std::string& price,
                        const std::string& stopPrice, const std::string& newClientOrderId) {
  // GTC keeps the unfilled part of a priced order on the book. PricePart leaves the word out when
  // there is no price.
  return PlaceOrder(bot, "GTC", type, side, quantity, price, stopPrice, newClientOrderId);
}

PlaceResult OrderCreateIOC(Bot& bot, const std::string& type, const std::string& side,
                           const std::string& quantity, const std::string& price,
                           const std::string& stopPrice, const std::string& newClientOrderId) {
  // IOC takes what can be filled at once and drops the rest, so a placed result does not mean that
  // an order is still open.
  return PlaceOrder(bot, "IOC", type, side, quantity, price, stopPrice, newClientOrderId);
}

namespace {

// Cancels one order and places another in a single request. As with PlaceOrderOnce, the hooks fill
// the local result and refusedForTime tells the caller whether a second attempt makes sense.
PlaceResult CancelReplaceOnce(Bot& bot, const std::string& type, const std::string& side,
                              const std::string& quantity, const std::string& price,
                              const std::string& stopPrice, const std::string& cancelClientOrderId,
                              const std::string& newClientOrderId, bool& refusedForTime) {
  static const CallSpec kSpec =
      OrderSpec("Order cancel & create ...", 1, 10, "POST",
                "Order cancelCreate : HTTP Error Code : ", " Order Create");
  RequestParts parts{
      "/api/v3/order/cancelReplace", [&](int64_t ts) {
        // STOP_ON_FAILURE makes the exchange skip the new order when the cancel fails, so the old
        // and the new order are not left open side by side.
        return "symbol=" + QueryValue(bot.Symbol()) + "&side=" + QueryValue(side) +
               "&type=" + QueryValue(type) + "&cancelReplaceMode=STOP_ON_FAILURE&quantity=" +
               OrderNumberText("quantity", quantity) + PricePart(price, stopPrice, "GTC") +
               Stamp(ts) + "&cancelOrigClientOrderId=" + QueryValue(cancelClientOrderId) +
               "&newClientOrderId=" + QueryValue(newClientOrderId);
      }};
  PlaceResult result;
  CallHooks hooks;
  hooks.onSuccess = [&](const json& body) {
    if (!body.is_object() || !body.contains("cancelResult")) return;
    // Both halves must have succeeded. Anything else leaves the tracked order alone and the result
    // at its initial outcome.
    if (MemberText(body, "cancelResult") != "SUCCESS" ||
        MemberText(body, "newOrderResult") != "SUCCESS") {
      return;
    }
    const json& placed = Member(body, "newOrderResponse");
    std::vector<OrderData>* array = side == "BUY"    ? &bot.val1_orderDataArray
                                    : side == "SELL" ? &bot.val2_orderDataArray
                                                     : nullptr;
    if (array != nullptr) {
      // The new order replaces the last one tracked; with none tracked it is
      // kept rather than written past the end.
      if (array->empty()) array->emplace_back();
      // Reset before filling, so no value of the cancelled order can remain in the entry.
      array->back() = OrderData{};
      FillOrder(bot, array->back(), placed, kPlacedOrder);
    }
    // The id is taken from the exchange's answer, not from the argument, so the result names the
    // order the exchange confirmed.
    result = {PlaceOutcome::kPlaced, MemberText(placed, "clientOrderId")};
  };
  hooks.errorLines = [&](const json& body) {
    const bool hasMsg = body.is_object() && body.contains("msg");
    const std::string msg = hasMsg ? MemberText(body, "msg") : std::string();
    if (hasMsg) {
      // The messages for a complete and a partial failure differ by the word "partially" in the
      // middle, so neither search text is found in the other. Partial failure is reported as
      // kOldCancelled: the old order is gone and no new one stands in its place.
      if (msg.find("Order cancel-replace failed.") != std::string::npos) {
        result.outcome = PlaceOutcome::kReplaceFailed;
      } else if (IsNotionalFailure(msg)) {
        result.outcome = PlaceOutcome::kMinNotional;
      } else if (msg.find("Order cancel-replace partially failed.") != std::string::npos) {
        result.outcome = PlaceOutcome::kOldCancelled;
      }
    }
    if (body.is_object() && body.contains("code")) {
      const std::string code = MemberText(body, "code");
      LogError(bot, kSpec.errorPrefix + code);
      if (hasMsg) LogError(bot, "Order cancelCreate : Error : " + Scrub(bot, msg));
      // Comes after the message tests and therefore overrides the outcome they chose.
      if (IsWrongOrderCode(code)) result.outcome = PlaceOutcome::kWrongOrderId;
    }
    refusedForTime = IsTimeRefusal(body);
  };
  RunRequest(bot, kSpec, parts, hooks);
  return result;
}

}  // namespace

PlaceResult CancelReplace(Bot& bot, const std::string& type, const std::string& side,
                          const std::string& quantity, const std::string& price,
                          const std::string& stopPrice, const std::string& cancelClientOrderId,
                          const std::string& newClientOrderId) {
  // Both attempts name the same order to cancel and the same new id; only the time stamp differs.
  return PlaceWithTimeRetry(bot, "Order cancelCreate", [&](bool& refusedForTime) {
    return CancelReplaceOnce(bot, type, side, quantity, price, stopPrice, cancelClientOrderId,
                             newClientOrderId, refusedForTime);
  });
}

CancelOutcome OrderCancel(Bot& bot, const std::string& clientOrderId) {
  static const CallSpec kSpec =
      OrderSpec("Order Canceling ...", 1, 100, "DELETE",
                "Order Cancel : HTTP Error Code : ", " Order Cancel", TimeCheck::kNone);
  const RequestParts parts = OrderByIdParts(bot, clientOrderId);
  CancelOutcome result = CancelOutcome::kFailed;
  CallHooks hooks;
  hooks.onSuccess = [&](const json& body) {
    if (!body.is_object() || !body.contains("origClientOrderId")) return;
    // The status is read first and the executed quantity may then overrule it. For a cancelled
    // order of 10, nothing executed stays kCancelled, 4 executed becomes kPartiallyFilled and 10
    // becomes kFilled, so the caller learns that it holds a position.
    if (MemberText(body, "status") == "CANCELED") result = CancelOutcome::kCancelled;
    const double executed = MemberNumber(body, "executedQty");
    if (MemberNumber(body, "origQty") == executed) {
      result = CancelOutcome::kFilled;
    } else if (executed > 0) {
      result = CancelOutcome::kPartiallyFilled;
    }
  };
  hooks.onRefusal = [&](int status, const json& body) {
    // Other refusals leave kFailed, since they do not tell whether the order still exists.
    if (status != 400) return;
    const std::string code = MemberText(body, "code");
    const std::string msg = MemberText(body, "msg");
    // Prepares the clock for a later attempt; this cancel is not sent again and returns kFailed
    // unless the message says otherwise.
    if (code == "-1021") SyncNtpTime(bot);
    // Unknown to the exchange: the order is gone, which is what the caller wanted.
    if (msg == "Unknown order sent.") result = CancelOutcome::kCancelled;
  };
  RunRequest(bot, kSpec, parts, hooks);
  return result;
}

CheckOutcome CheckOrder(Bot& bot, const std::string& clientOrderId) {
  // kFailed is returned when no status was obtained, which callers must not confuse with kDone:
  // the order may still be working.
  return QueryOrder(bot, clientOrderId, CheckOutcome::kFailed, ReadCheck);
}

OrderState CheckOrderStatus(Bot& bot, const std::string& clientOrderId) {
  // Here kOther stands both for a query that failed and for a status ReadState does not list.
  return QueryOrder(bot, clientOrderId, OrderState::kOther, ReadState);
}

// Looks for an order of this wave and side that the Bot's id list does not yet end with. The
// result is kFound with its id, or kNone when there is none or it is already the last one known.
SearchResult SearchOrder(Bot& bot, const std::string& side) {
  static const CallSpec kSpec = OrderSpec("Searching Order ...", 3, 10, "GET",
                                          "Search Order : HTTP Error Code : ", " Search Order");
  SearchResult result;
  CallHooks hooks;
  hooks.onSuccess = [&](const json& body) {
    const json& orders = ListAnswer(body);
    // Set after ListAnswer, so an answer that is not a list keeps the initial outcome and does not
    // read as "nothing there".
    result = {SearchOutcome::kNone, ""};
    const WavePattern pattern(bot, bot.strategy.substr(0, 1));
    const bool buy = side == "BUY";
    const std::vector<std::string>& listed = buy ? bot.val_1_orders : bot.val_2_orders;
    // Walks from the end of the list and stops at the first order that passes the filters; earlier
    // ones are not considered.
    for (auto it = orders.rbegin(); it != orders.rend(); ++it) {
      const json& order = *it;
      if (!InWave(bot, order)) continue;
      const std::string id = MemberText(order, "clientOrderId");
      if (!pattern.Matches(id)) continue;
      if (MemberText(order, "side") != side) continue;
      if (listed.empty()) {
        result = {SearchOutcome::kFound, id};
      } else if (id == listed.back()) {
        WriteLine(bot, kWhite, " !" + listed.back() + (buy ? " = " : "=") + id);
      } else {
        WriteLine(bot, kWhite, " !" + listed.back() + (buy ? " <> " : "<>") + id);
        result = {SearchOutcome::kFound, id};
      }
      break;
    }
  };
  RunRequest(bot, kSpec, OpenOrdersParts(bot), hooks);
  return result;
}

// Looks up one order by its exact id and starts tracking it when it is open or was executed since
// filledSince, in milliseconds. Wave and pattern play no part, as the id is already known.
SearchResult SearchOrder(Bot& bot, const std::string& side, const std::string& clientOrderId,
                         int64_t filledSince) {
  static const CallSpec kSpec = OrderSpec("Searching Order ...", 4, 10, "GET",
                                          "Search Order : HTTP Error Code : ", " Search Order");
  const RequestParts parts = OrderByIdParts(bot, clientOrderId);
  SearchResult result;
  CallHooks hooks;
  hooks.onSuccess = [&](const json& body) {
    if (!body.is_object() || !body.contains("status")) return;
    const std::string status = MemberText(body, "status");
    const bool open = status == "NEW" || status == "PARTIALLY_FILLED";
    // The exchange takes a time stamp at most 1000 ms ahead of its clock, so
    // an order the request created is no older than its stamp less that.
    const bool executedSince =
        !open && body.contains("time") && MemberNumber(body, "executedQty") > 0 &&
        MemberNumber(body, "time") + 1000 >= static_cast<double>(filledSince);
    // An order on the other side is treated as absent even though the id matched.
    if (MemberText(body, "side") != side || !(open || executedSince)) {
      result.outcome = SearchOutcome::kNone;
      return;
    }
    // Tracked before the result is set, so a malformed field does not end as kFound.
    if (OrderData* order = GrowSideArray(bot, side)) FillOrder(bot, *order, body, kPlacedOrder);
    result = {SearchOutcome::kFound, clientOrderId};
  };
  hooks.onRefusal = [&](int status, const json& body) {
    // This code is taken as the exchange saying that it has no such order, a definite answer.
    // Other refusals keep the initial outcome, so the caller can tell "not there" from "not
    // known".
    if (status == 400 && body.is_object() && body.contains("code") &&
        MemberText(body, "code") == "-2013") {
      result.outcome = SearchOutcome::kNone;
    }
  };
  RunRequest(bot, kSpec, parts, hooks);
  return result;
}

// Refreshes the id list of the strategy's entry side alone, BUY ids for LONG and SELL ids for
// SHORT. The order arrays, the counts and the last prices stay as they are; LoadOpenOrders is the
// one that rebuilds those.
bool CheckOpenOrders(Bot& bot) {
  static const CallSpec kSpec =
      OrderSpec("Check Open Orders ...", 3, 10, "GET",
                "Load Open Orders : HTTP Error Code : ", " Load Open Orders");
  CallHooks hooks;
  hooks.onSuccess = [&](const json& body) {
    const json& orders = ListAnswer(body);
    const bool isLong = bot.strategy == "LONG";
    // Has to stand before the clear below, or there would be nothing to put back if an order in
    // the answer cannot be read.
    const KeptOrders kept(bot);
    (isLong ? bot.val_1_orders : bot.val_2_orders).clear();
    const WavePattern pattern(bot, bot.strategy.substr(0, 1));
    for (const json& order : orders) {
      if (!InWave(bot, order)) continue;
      const std::string id = MemberText(order, "clientOrderId");
      if (!pattern.Matches(id)) continue;
      const std::string status = MemberText(order, "status");
      if (status != "NEW" && status != "PARTIALLY_FILLED") continue;
      const std::string side = MemberText(order, "side");
      if (side == "BUY" && isLong) bot.val_1_orders.push_back(id);
      if (side == "SELL" && bot.strategy == "SHORT") bot.val_2_orders.push_back(id);
    }
    // Reached only when the loop has read the entire answer; from here the new list stands.
    kept.Release();
    PrintOpenCounts(bot, " >>>>> Checking all orders complete");
  };
  return RunRequest(bot, kSpec, OpenOrdersParts(bot), hooks);
}

// Rebuilds both sides from the exchange's list: ids, order data, next numbers and last prices. The
// pattern uses the direction passed in and not bot.strategy, so the caller decides whose orders
// are loaded.
bool LoadOpenOrders(Bot& bot, const std::string& direction) {
  static const CallSpec kSpec =
      OrderSpec("Load Open Orders ...", 3, 10, "GET",
                "Load Open Orders : HTTP Error Code : ", " Load Open Orders");
  CallHooks hooks;
  hooks.onSuccess = [&](const json& body) {
    const json& orders = ListAnswer(body);
    const KeptOrders kept(bot);
    bot.val_1_orders.clear();
    bot.val_2_orders.clear();
    bot.val1_orderDataArray.clear();
    bot.val2_orderDataArray.clear();
    // Counts restart at 0, so a side without open orders ends at 0. The last prices are not reset
    // and keep their former values in that case.
    bot.val_1_orders_count = 0;
    bot.val_2_orders_count = 0;
    const WavePattern pattern(bot, direction.substr(0, 1));
    for (const json& order : orders) {
      if (!InWave(bot, order)) continue;
      const std::string side = MemberText(order, "side");
      // Also guards the dereference further down: GrowSideArray returns null for any other side.
      if (side != "BUY" && side != "SELL") continue;
      const std::string id = MemberText(order, "clientOrderId");
      if (!pattern.Matches(id)) continue;
      const bool buy = side == "BUY";
      (buy ? bot.val_1_orders : bot.val_2_orders).push_back(id);
      (buy ? bot.lastBuyPrice : bot.lastSellPrice) = AmountMember(order, "price");
      FillOrder(bot, *GrowSideArray(bot, side), order, kOpenOrder);
      // The count becomes the highest order number plus one, whatever the list order: numbers 3
      // and 1 give 4. This makes it the next free number even when lower orders have been filled.
      // The cap in OrderNumber keeps n + 1 within an int.
      const int n = OrderNumber(id, pattern.NumberStart());
      int& count = buy ? bot.val_1_orders_count : bot.val_2_orders_count;
      if (n + 1 >= count) count = n + 1;
    }
    kept.Release();
    PrintOpenCounts(bot, " >>>>> Load all orders complete");
  };
  return RunRequest(bot, kSpec, OpenOrdersParts(bot), hooks);
}

}  // namespace vantrel
