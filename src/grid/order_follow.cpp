#include "grid/order_follow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "accounting/profit.h"
#include "exchange/market_calls.h"
#include "exchange/order_calls.h"
#include "exchange/time_sync.h"
#include "grid/console_text.h"
#include "grid/retry.h"
#include "output/output.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

// Passes every request through and keeps the last answer's body, so the
// reason of a kFailed check can be told without changing the order call.
class AnswerWatch : public HttpClient {
 public:
  explicit AnswerWatch(HttpClient* inner) : inner_(inner) {}
  HttpResponse Send(const HttpRequest& request) override {
    HttpResponse response = inner_->Send(request);
    lastBody = response.body;
    return response;
  }
  std::string lastBody;

 private:
  HttpClient* inner_;
};

class SwapHttp {
 public:
  SwapHttp(Bot& bot, HttpClient* with) : bot_(bot), saved_(bot.services.http) {
    bot.services.http = with;
  }
  ~SwapHttp() { bot_.services.http = saved_; }
  SwapHttp(const SwapHttp&) = delete;
  SwapHttp& operator=(const SwapHttp&) = delete;

 private:
  Bot& bot_;
  HttpClient* saved_;
};

std::optional<int64_t> WholeNumber(const std::string& text) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// Exchange order numbers grow with every order, so a smaller one than the
// newest we placed under the id is an order before ours.
bool AnswerIsOlderThanOurs(const Bot& bot, const std::string& clientOrderId,
                           const nlohmann::json& body) {
  if (!body.is_object() || !body.contains("orderId") || !body["orderId"].is_number_integer())
    return false;
  const int64_t answered = body["orderId"].get<int64_t>();
  std::optional<int64_t> ours;
  for (const auto* records : {&bot.val1_orderDataArray, &bot.val2_orderDataArray})
    for (const OrderData& r : *records)
      if (r.clientOrderId == clientOrderId)
        if (const auto n = WholeNumber(r.orderId); n && (!ours || *n > *ours)) ours = n;
  return ours && answered < *ours;
}

}  // namespace

OrderCheck CheckOrderWatched(Bot& bot, const std::string& clientOrderId) {
  AnswerWatch watch(bot.services.http);
  OrderCheck check;
  OrderState state = OrderState::kOther;
  {
    SwapHttp swap(bot, &watch);
    // The same request as CheckOrder, read so that a fill can be told from
    // a cancel; CheckOrder's outcome follows from it.
    state = CheckOrderStatus(bot, clientOrderId);
  }
  switch (state) {
    case OrderState::kFilled:
    case OrderState::kCanceled:
      check.result = CheckOutcome::kDone;
      break;
    case OrderState::kNew:
    case OrderState::kPartiallyFilled:
      check.result = CheckOutcome::kWorking;
      break;
    case OrderState::kOther:
      check.result = CheckOutcome::kFailed;
      break;
  }
  // A 200 answer was parsed by the request already; only another is parsed here.
  const auto kept = bot.replies.Find(watch.lastBody);
  const nlohmann::json body =
      kept ? nlohmann::json() : nlohmann::json::parse(watch.lastBody, nullptr, false);
  const nlohmann::json& answer = kept ? *kept : body;
  // Terminal states the words above leave out: the exchange expired the
  // order (maintenance, self-trade prevention) or never took it. Waiting for
  // them to change would never end.
  if (check.result == CheckOutcome::kFailed && answer.is_object() && answer.contains("status") &&
      answer["status"].is_string()) {
    const std::string word = answer["status"].get<std::string>();
    if (word == "EXPIRED" || word == "EXPIRED_IN_MATCH" || word == "REJECTED")
      check.result = CheckOutcome::kDone;
  }
  check.filled = state == OrderState::kFilled;
  check.unknown = check.result == CheckOutcome::kFailed &&
                  watch.lastBody.find("Order does not exist.") != std::string::npos;
  // The exchange answers with the newest order it shows under the id; one
  // placed again under it (a take-profit) may not show yet, and the answer is
  // then about an older order. Our order is not known yet.
  if (state != OrderState::kOther && AnswerIsOlderThanOurs(bot, clientOrderId, answer)) {
    check.result = CheckOutcome::kFailed;
    check.filled = false;
    check.unknown = true;
  }
  return check;
}

bool GoneCounter::Count(const OrderCheck& check, bool cancelConfirmed) {
  if (check.result == CheckOutcome::kFailed && check.unknown) {
    ++unknownInARow_;
  } else {
    unknownInARow_ = 0;
  }
  return unknownInARow_ >= (cancelConfirmed ? 1 : kLimit);
}

void FollowTakeProfit(Bot& bot, const TakeProfitFollow& side) {
  try {
    const auto& c = bot.colors;
    std::vector<std::string>& ids = bot.*side.takeProfitIds;
    LogInfo(bot, side.logLine);
    if (c.spaces == 1) SayEmpty(bot);
    if (c.show_border == 1)
      WritelnInColor(bot, c.check_order_text, c.check_order_background, kDashLine);
    if (ids.empty()) throw std::runtime_error("no take-profit order listed");
    const std::string id = ids.front();

    Backoff backoff(bot.sleeper());
    GoneCounter gone;
    CheckOutcome result = CheckOutcome::kFailed;
    bool filled = false;
    for (;;) {
      const OrderCheck check = CheckOrderWatched(bot, id);
      result = check.result;
      filled = check.filled;
      WriteInColor(bot, c.check_order_text, c.check_order_background, side.checkLabel);
      if (c.check_order_show_ID == 1)
        WriteInColor(bot, c.check_order_text, c.check_order_background, "ID " + id);
      WritelnInColor(bot, c.check_order_text, c.check_order_background,
                     std::string(" : ") + OutcomeWord(result));
      if (result != CheckOutcome::kFailed) break;
      if (gone.Count(check)) {
        LogError(bot, "Order " + id + " does not exist on the exchange: taken as gone");
        result = CheckOutcome::kDone;
        break;
      }
      backoff.Failed();
    }
    if (c.show_border == 1)
      WritelnInColor(bot, c.check_order_text, c.check_order_background, kDashLine);

    if (result == CheckOutcome::kDone) {
      ids.clear();
      side.cancelEntries(bot);
      if (side.reloadBalance) LoadBalance(bot);
      if (bot.val_1_orders.empty() && bot.val_2_orders.empty() && !side.holding(bot)) {
        bot.take_profit_filled = false;
        bot.deposit_exhausted = false;
        bot.deposit_limit_reached = false;
        bot.noDepoNoticeSent = false;
        SetColor(bot, kLightMagenta);
        if (c.spaces == 1) SayEmpty(bot);
        SayPart(bot, side.congrats);
        SetColor(bot, kLightGreen);
        Say(bot, " $$$");
        RepeatUntilOk(bot, [&] { return side.profit(bot); });
        BookProfit(bot);
      } else if (filled) {
        // Entries filled after the take-profit did: the wave has ended, so it
        // buys no further level; the remainder gets its own take-profit, and
        // the wave is booked once that sells.
        bot.take_profit_filled = true;
        Say(bot, " ! The take-profit filled; entries filled after it are sold as a remainder");
      }
    }
    LogInfo(bot, "");
  } catch (const std::exception& e) {
    ReportException(bot, e.what(), side.errorLabel, true);
  }
}

bool ForceCancelTakeProfit(Bot& bot, const std::string& id, const std::string& sideWord) {
  Backoff backoff(bot.sleeper());
  GoneCounter gone;
  const std::string line = " - Order " + sideWord + " cancel ID : " + id;
  for (;;) {
    Say(bot, line);
    // kCancelled also stands for "Unknown order sent.", which is what a
    // cancel meets when the order has just filled: only the check tells.
    const CancelOutcome cancelled = RepeatUntil(
        bot, [&] { return OrderCancel(bot, id); },
        [](CancelOutcome r) {
          return r == CancelOutcome::kCancelled || r == CancelOutcome::kFilled;
        });
    const OrderCheck check = CheckOrderWatched(bot, id);
    const bool filled = cancelled == CancelOutcome::kFilled;
    if (check.result == CheckOutcome::kDone) return check.filled || filled;
    if (gone.Count(check, cancelled == CancelOutcome::kCancelled)) return filled;
    backoff.Failed();
  }
}

SearchResult SearchUntilAnswered(Bot& bot, const std::string& side, const std::string& id,
                                 int64_t sentAt) {
  return RepeatUntil(
      bot,
      [&] {
        Say(bot, " ! Searching " + side + " order ...");
        return SearchOrder(bot, side, id, sentAt);
      },
      [](const SearchResult& r) { return r.outcome != SearchOutcome::kFailed; });
}

PlaceResult FindUnconfirmedTakeProfit(Bot& bot, const std::string& side, const std::string& id,
                                      int64_t sentAt, double price) {
  const SearchResult found = SearchUntilAnswered(bot, side, id, sentAt);
  if (!found.found()) return PlaceResult{PlaceOutcome::kUnconfirmed, ""};
  Say(bot, " ! Found " + side + " order ID : " + found.id +
               " price: " + FixedText(price, bot.tickSize_precision));
  return PlaceResult{PlaceOutcome::kPlaced, found.id};
}

bool RefusedButPlaced(Bot& bot, const std::string& side, const std::string& id, int64_t sentAt) {
  const SearchResult found = RepeatUntil(
      bot, [&] { return SearchOrder(bot, side, id, sentAt); },
      [](const SearchResult& r) { return r.outcome != SearchOutcome::kFailed; });
  return found.found() && found.id == id;
}

void LoadBalance(Bot& bot) {
  RepeatUntilOk(bot, [&] { return GetBalance(bot); });
}

namespace {

// Whether an order the open-order list left out is working all the same: the
// list can lag behind an order just placed. Only a look-up by id that finds
// it closed, or that does not know it GoneCounter's limit of times in a row,
// lets it go.
bool StillWorking(Bot& bot, const std::string& id) {
  Backoff backoff(bot.sleeper());
  GoneCounter gone;
  for (;;) {
    const OrderCheck check = CheckOrderWatched(bot, id);
    if (check.result == CheckOutcome::kWorking) return true;
    if (check.result == CheckOutcome::kDone || gone.Count(check)) return false;
    if (!check.unknown) CountApiFailure(bot);
    backoff.Failed();
  }
}

}  // namespace

void CheckOpenOrdersUntilOk(Bot& bot) {
  std::vector<std::string>& ids = bot.strategy == "LONG" ? bot.val_1_orders : bot.val_2_orders;
  const std::vector<std::string> before = ids;
  Backoff backoff(bot.sleeper());
  while (!CheckOpenOrders(bot)) {
    CountApiFailure(bot);
    backoff.Failed();
  }
  const std::vector<std::string> shown = ids;
  auto listed = [](const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  // The orders the bot knew keep their places; new ones (a resume) follow.
  ids.clear();
  for (const std::string& id : before)
    if (listed(shown, id) || StillWorking(bot, id)) ids.push_back(id);
  for (const std::string& id : shown)
    if (!listed(before, id)) ids.push_back(id);
}

void EraseRecord(Bot& bot, const std::string& id, const std::string& side, const char* lengthText) {
  auto& records = side == "BUY" ? bot.val1_orderDataArray : bot.val2_orderDataArray;
  const int index = FindOrderIndex(bot, id, side);
  if (index >= 0) records.erase(records.begin() + index);
  LogInfo(bot, lengthText + std::to_string(records.size()));
}

int64_t WaveStartStamp(Bot& bot) {
  const int64_t current = RequestTimestamp(bot);
  int64_t stamp = current;
  while (stamp <= current) {
    const int64_t now = bot.clock().UtcMillis() + std::llround(bot.timeDelta * kMsPerDay);
    bot.sleeper().SleepMs(std::max<int64_t>(1, current + 1000 - now));
    stamp = RequestTimestamp(bot);
  }
  return stamp;
}

const OrderData* FirstListedRecord(const Bot& bot, const std::vector<std::string>& ids,
                                   const std::string& side) {
  if (ids.empty()) return nullptr;
  const int i = FindOrderIndex(bot, ids.front(), side);
  if (i < 0) return nullptr;
  return &(side == "BUY" ? bot.val1_orderDataArray
                         : bot.val2_orderDataArray)[static_cast<size_t>(i)];
}

std::string QuantityText(const Bot& bot, double quantity) {
  std::string text = PlainText(quantity);
  if (text.find('E') != std::string::npos) text = FixedText(quantity, 15);
  const size_t point = text.find('.');
  if (point == std::string::npos) return text;
  const int decimals = bot.stepSize_precision;
  if (decimals >= 1) {
    const size_t end = point + static_cast<size_t>(decimals) + 1;
    if (end < text.size()) text.erase(end);
  } else {
    text.erase(point);
  }
  return text;
}

double HeldValueLong(const Bot& bot) {
  return TruncDecimals(bot.val_2_balans * bot.bidPrice, bot.minNotional_precision);
}

bool HoldingLong(const Bot& bot) {
  return HeldValueLong(bot) >= bot.minNotional;
}

}  // namespace vantrel
