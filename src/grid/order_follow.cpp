#include "grid/order_follow.h"

#include "exchange/order_calls.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

// Passes every request through and keeps the last answer's body, so the
// reason of a "False" can be told without changing the order call.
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

}  // namespace

OrderCheck CheckOrderWatched(Bot& bot, const std::string& clientOrderId) {
  AnswerWatch watch(bot.services.http);
  OrderCheck check;
  {
    SwapHttp swap(bot, &watch);
    check.result = CheckOrder(bot, clientOrderId);
  }
  check.unknown =
      check.result == "False" && watch.lastBody.find("Order does not exist.") != std::string::npos;
  return check;
}

bool GoneCounter::Count(const OrderCheck& check) {
  if (check.result == "False" && check.unknown) {
    ++unknownInARow_;
  } else {
    unknownInARow_ = 0;
  }
  return unknownInARow_ >= kLimit;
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

bool HoldingLong(const Bot& bot) { return HeldValueLong(bot) >= bot.minNotional; }

}  // namespace vantrel
