// A small in-memory exchange behind the HTTP double, for the order operation
// and work loop tests: balances, one order book top, limit orders that fill
// only when a test says so, trades from those fills, and scripted faults.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/doubles.h"

namespace vantrel::testing {

class FakeExchange {
 public:
  struct Order {
    std::string clientOrderId;
    int64_t orderId = 0;
    std::string side;
    double price = 0;
    double origQty = 0;
    double executedQty = 0;
    std::string status = "NEW";
    int64_t time = 0;
  };

  // Wires the rig's HTTP double to this exchange; signs with a secret so no
  // key file is needed.
  explicit FakeExchange(TestRig& rig);

  double usdt = 1000, btc = 0;  // free balances
  double bid = 100, ask = 100.01;
  double priceChangePercent = 0, volume = 1000, weightedAvgPrice = 100;
  std::vector<double> closes = {100, 99, 100, 99, 100};  // klines, for the RSI
  std::string tickSize = "0.01000000", minQty = "0.00100000", stepSize = "0.00100000";
  std::string minNotional = "5.00000000";
  std::string makerFee = "0", takerFee = "0";

  // A limit order that crosses the book top fills at once, as on the exchange.
  bool fillMarketable = false;
  // Some exchanges file a cancelled order under the cancel request's id, so
  // the original id no longer finds it.
  bool renameCancelled = false;

  // Orders the open-order list leaves out for now (it lags behind the
  // engine); a look-up by id still finds them.
  std::set<std::string> lagging;
  // orderId -> how many more look-ups by id miss the order (a new order the
  // exchange's queries do not show yet); they answer with the newest order
  // under the id that they do show.
  std::map<int64_t, int> hiddenFor;
  // clientOrderId -> how many more order lists (open and all orders) leave
  // the order out.
  std::map<std::string, int> listLag;

  // Called with each request's "METHOD path" before it is handled, so a test
  // can script faults around a given request.
  std::function<void(const std::string&)> beforeRequest;
  std::vector<Order> orders;
  // Requests to these "METHOD path" keys fail at transport level, once per entry.
  std::multiset<std::string> failOnce;
  // "METHOD path" -> {status, body} answered once instead of the normal answer.
  std::multimap<std::string, std::pair<int, std::string>> answerOnce;
  // Requests to these keys are carried out, but their answer is lost.
  std::multiset<std::string> loseAnswerOnce;

  Order* Find(const std::string& clientOrderId);
  std::vector<const Order*> Open(const std::string& side) const;
  // Executes qty of the order at its price (the whole rest when qty is 0).
  void Fill(const std::string& clientOrderId, double qty = 0);
  // Cancelled by someone else.
  void CancelOutside(const std::string& clientOrderId);
  int Count(const std::string& methodPath) const;

  std::vector<std::string> calls;  // "METHOD path" of every request

  // The next order request reaches the exchange unseen (its answer lost) and
  // the retry is refused with "Duplicate order sent.": the exchange holds
  // `first`, under that request's id and time, filled at once when `filled`.
  // Its funds are taken from the free balance.
  void TakeFirstOrderThenRefuseAsDuplicate(Order first, bool filled);

 private:
  HttpResponse Handle(const HttpRequest& request);
  HttpResponse Route(const HttpRequest& request);
  nlohmann::json Describe(const Order& o) const;
  HttpResponse Place(const std::map<std::string, std::string>& q);
  HttpResponse Cancel(const std::map<std::string, std::string>& q);
  HttpResponse CancelReplace(const std::map<std::string, std::string>& q);
  void Release(Order& o);

  TestRig& rig_;
  int64_t nextOrderId_ = 1000;
  int64_t nextTradeId_ = 1;
  nlohmann::json trades_ = nlohmann::json::array();
};

// The trade limits GetLimit reads from a FakeExchange's default filters.
void UseDefaultLimits(Bot& bot);
// The small grid most order tests start from: three 10 USDT (SHORT: BTC
// limit set by the test) orders, the first 1 % from the price, 1 % apart,
// reload at 2 %, a deposit limit of 100.
void UseSmallGrid(Bot& bot);

// The text of a settings file: base sections with their keys, overridden or
// added to by extra ("SECTION.KEY" -> value).
std::string IniText(std::map<std::string, std::map<std::string, std::string>> base,
                    const std::map<std::string, std::string>& extra);

// The bot's picture of its entry orders matches the exchange: the listed ids
// (side "BUY": val_1_orders, "SELL": val_2_orders) are the open orders of that
// side in placement order, each with its record, and totalinorder is their
// value (BUY: price x quantity; SELL: the quantity). Only for a wave without
// fills.
void ExpectEntriesMatch(const FakeExchange& ex, const Bot& bot, const std::string& side,
                        const std::string& what);

// Whether the rig's console shows text; how many Telegram notices carried
// encodedText.
bool Said(const TestRig& rig, const std::string& text);
int Notices(const TestRig& rig, const std::string& encodedText);

}  // namespace vantrel::testing
