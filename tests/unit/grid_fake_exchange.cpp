/*
 * Plays the exchange in memory: it takes the rig's HTTP requests, keeps orders, trades and two
 * balances, and answers in the JSON shape of the Binance REST API. A request is logged, then
 * offered to the hook and the one-time faults, and only then reaches the endpoint code that
 * changes state. Funds are taken when an order is placed, the other currency is credited when it
 * fills, and a cancel gives back the unfilled rest, so a test can check balances at any point.
 * Small helpers at the end set up a bot, build configuration text and compare the bot's records
 * with the orders held here.
 */
#include "grid_fake_exchange.h"

#include <gtest/gtest.h>

#include <cmath>

#include "state/numbers.h"

namespace vantrel::testing {

namespace {

using nlohmann::json;

// Splits a query or form body at & and at the first = of each part. Nothing is percent-decoded, a
// part without = is dropped and a repeated key keeps its last value. For "a=1&b=2" the first part
// ends at 3, the next starts at 4 and ends at 7, and position 8 is past the size and ends the
// loop; empty text ends after one pass.
std::map<std::string, std::string> Params(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(pos, end - pos);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    pos = end + 1;
  }
  return out;
}

// Amounts travel as strings with eight decimals, as in the real API, so the bot's number parsing
// is exercised too.
std::string Num(double x) {
  return FixedText(x, 8);
}

HttpResponse Answer(int status, const json& body) {
  HttpResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// A refusal is HTTP 400 with a code and msg body; the bot gets its reason from there.
HttpResponse Refuse(int code, const std::string& msg) {
  return Answer(400, json{{"code", code}, {"msg", msg}});
}

}  // namespace

// The handler keeps a pointer to this object, so the fake must outlive the requests sent through
// the rig and must not be moved.
FakeExchange::FakeExchange(TestRig& rig) : rig_(rig) {
  rig.bot.SECRET = "test-secret";
  rig.http.fallback = [this](const HttpRequest& r) { return Handle(r); };
}

// Client ids come back within a wave (every take-profit is number 0): the
// newest order of an id is the one meant.
FakeExchange::Order* FakeExchange::Find(const std::string& id) {
  // The result points into orders and is good only until another order is added.
  for (auto it = orders.rbegin(); it != orders.rend(); ++it)
    if (it->clientOrderId == id) return &*it;
  return nullptr;
}

// An empty side selects both. The result keeps the order of placing, which ExpectEntriesMatch
// relies on.
std::vector<const FakeExchange::Order*> FakeExchange::Open(const std::string& side) const {
  std::vector<const Order*> out;
  for (const auto& o : orders)
    if ((o.status == "NEW" || o.status == "PARTIALLY_FILLED") && (side.empty() || o.side == side))
      out.push_back(&o);
  return out;
}

// Stages a send that reached the exchange although the bot is told it is a duplicate. The client
// id is not known beforehand, so first must come with an empty one; the next POST supplies it, and
// the queued answer then refuses that same POST.
void FakeExchange::TakeFirstOrderThenRefuseAsDuplicate(Order first, bool filled) {
  answerOnce.insert(
      {"POST /api/v3/order", {400, R"({"code":-2010,"msg":"Duplicate order sent."})"}});
  // Reserves the funds as Place would, but without a balance check.
  if (first.side == "BUY")
    usdt -= first.price * first.origQty;
  else
    btc -= first.origQty;
  // An index stays valid when orders grows, where a pointer or reference might not.
  const size_t index = orders.size();
  orders.push_back(first);
  // inner copies the current handler before it is replaced, so requests still reach Handle. The
  // wrapper stays installed, but acts once: after that the id is no longer empty.
  rig_.http.fallback = [this, index, filled, inner = rig_.http.fallback](const HttpRequest& r) {
    Order& o = orders[index];
    if (o.clientOrderId.empty() && r.method == "POST") {
      // 17 is the length of "newClientOrderId=". The rest of the body is taken as the id, so it
      // has to be the last parameter.
      o.clientOrderId = r.body.substr(r.body.find("newClientOrderId=") + 17);
      o.time = rig_.clock.UtcMillis();
      // Comes after the id is set, because Fill looks the order up by it.
      if (filled) Fill(o.clientOrderId);
    }
    return inner(r);
  };
}

// Counts requests as "METHOD /path", including those that were made to fail, since the log is
// written before any fault applies.
int FakeExchange::Count(const std::string& methodPath) const {
  int n = 0;
  for (const auto& c : calls) n += c == methodPath;
  return n;
}

// A quantity of 0 fills what is left, and an unknown id is ignored. The trade is booked at the
// order's own price, not at bid or ask, and without commission.
void FakeExchange::Fill(const std::string& id, double qty) {
  Order* o = Find(id);
  if (o == nullptr) return;
  if (qty == 0) qty = o->origQty - o->executedQty;
  o->executedQty += qty;
  // The tolerance absorbs rounding in partial fills: 0.7 + 0.1 gives slightly less than 0.8 in
  // doubles, and the order would otherwise stay partly filled.
  o->status = o->executedQty >= o->origQty - 1e-12 ? "FILLED" : "PARTIALLY_FILLED";
  // Only the received side is booked, as Place already took the other. Buying 0.1 at 100 costs 10
  // USDT on placing and adds 0.1 BTC here.
  if (o->side == "BUY")
    btc += qty;
  else
    usdt += qty * o->price;
  trades_.push_back(json{{"symbol", "BTCUSDT"},
                         {"id", nextTradeId_++},
                         {"orderId", o->orderId},
                         {"price", Num(o->price)},
                         {"qty", Num(qty)},
                         {"quoteQty", Num(qty * o->price)},
                         {"commission", "0.00000000"},
                         {"commissionAsset", "BNB"},
                         {"time", rig_.clock.UtcMillis() + 1},
                         {"isBuyer", o->side == "BUY"},
                         {"isMaker", true},
                         {"isBestMatch", true}});
}

// Gives back what the unfilled part had reserved: a buy of 0.5 at 100 with 0.2 filled returns 30
// USDT. It leaves the status alone, so the caller must set it, or a second release would credit
// the amount again.
void FakeExchange::Release(Order& o) {
  const double rest = o.origQty - o.executedQty;
  if (o.side == "BUY")
    usdt += rest * o.price;
  else
    btc += rest;
}

// Cancels without a request, as if done by hand on the exchange: nothing appears in calls, and the
// bot can learn of it only by asking. Use it on an open order, as the rest is paid back whatever
// the status.
void FakeExchange::CancelOutside(const std::string& id) {
  Order* o = Find(id);
  if (o == nullptr) return;
  Release(*o);
  o->status = "CANCELED";
}

// The doubled m in cummulativeQuoteQty is the API's own spelling. The field is the filled quantity
// times the order's price.
json FakeExchange::Describe(const Order& o) const {
  return json{{"symbol", "BTCUSDT"},
              {"orderId", o.orderId},
              {"clientOrderId", o.clientOrderId},
              {"price", Num(o.price)},
              {"origQty", Num(o.origQty)},
              {"executedQty", Num(o.executedQty)},
              {"status", o.status},
              {"type", "LIMIT"},
              {"side", o.side},
              {"time", o.time},
              {"updateTime", o.time},
              {"timeInForce", "GTC"},
              {"cummulativeQuoteQty", Num(o.executedQty * o.price)},
              {"origClientOrderId", o.clientOrderId}};
}

// The checks run before any change, so a refused order leaves balances and list untouched. A
// missing parameter throws from at() instead of being answered.
HttpResponse FakeExchange::Place(const std::map<std::string, std::string>& q) {
  Order o;
  o.clientOrderId = q.at("newClientOrderId");
  o.side = q.at("side");
  o.price = ParseDouble(q.at("price"));
  o.origQty = ParseDouble(q.at("quantity"));
  o.time = rig_.clock.UtcMillis() + 1;
  if (o.origQty * o.price < ParseDouble(minNotional))
    return Refuse(-1013, "Filter failure: NOTIONAL MIN_NOTIONAL");
  // An id is blocked only while its newest order is live; once that is filled or cancelled, the id
  // may be used again.
  if (Find(o.clientOrderId) && (Find(o.clientOrderId)->status == "NEW" ||
                                Find(o.clientOrderId)->status == "PARTIALLY_FILLED"))
    return Refuse(-2010, "Duplicate order sent.");
  const double need = o.side == "BUY" ? o.origQty * o.price : o.origQty;
  // A reference, so the deduction below lands in the real balance: USDT for a buy, BTC for a sell.
  double& have = o.side == "BUY" ? usdt : btc;
  // The small slack keeps an order for exactly the whole balance from failing on rounding.
  if (need > have + 1e-9)
    return Refuse(-2010, "Account has insufficient balance for requested action.");
  have -= need;
  o.orderId = nextOrderId_++;
  orders.push_back(o);
  // A sell at or below the bid, or a buy at or above the ask, could trade at once: with a bid of
  // 99, a sell at 99 crosses and one at 99.01 rests.
  const bool crosses = o.side == "SELL" ? o.price <= bid : o.price >= ask;
  if (fillMarketable && crosses) Fill(o.clientOrderId);
  // Described after the possible fill, so the answer already carries the final status and executed
  // quantity.
  return Answer(200, Describe(orders.back()));
}

HttpResponse FakeExchange::Cancel(const std::map<std::string, std::string>& q) {
  Order* o = Find(q.at("origClientOrderId"));
  // The newest order of that id is the one a cancel reaches.
  for (auto& each : orders)
    if (each.clientOrderId == q.at("origClientOrderId")) o = &each;
  if (o == nullptr || (o->status != "NEW" && o->status != "PARTIALLY_FILLED"))
    return Refuse(-2011, "Unknown order sent.");
  Release(*o);
  o->status = "CANCELED";
  // Built before the rename: the cancel answer shows the id that was asked for, while later
  // queries find the order under its new name only.
  json answer = Describe(*o);
  if (renameCancelled) o->clientOrderId = "cancel" + std::to_string(o->orderId);
  return Answer(200, answer);
}

HttpResponse FakeExchange::CancelReplace(const std::map<std::string, std::string>& q) {
  Order* old = nullptr;
  for (auto& each : orders)
    if (each.clientOrderId == q.at("cancelOrigClientOrderId")) old = &each;
  if (old == nullptr || (old->status != "NEW" && old->status != "PARTIALLY_FILLED"))
    return Answer(400, json{{"code", -2022}, {"msg", "Order cancel-replace failed."}});
  // The cancel comes first, so its freed funds can pay for the new order and its id can be used
  // again.
  Release(*old);
  old->status = "CANCELED";
  const json cancelled = Describe(*old);  // before the new order may move the list
  const HttpResponse placed = Place(q);
  // The cancel is not undone when placing fails: status 409 means the old order is gone and there
  // is no new one. The reason given by Place is not passed on.
  if (placed.status != 200)
    return Answer(409, json{{"code", -2021}, {"msg", "Order cancel-replace partially failed."}});
  return Answer(200, json{{"cancelResult", "SUCCESS"},
                          {"newOrderResult", "SUCCESS"},
                          {"cancelResponse", cancelled},
                          {"newOrderResponse", json::parse(placed.body)}});
}

// The request is carried out in full before its answer is dropped, so an order may exist although
// the caller sees a timeout. With failOnce, by contrast, the request never takes effect.
HttpResponse FakeExchange::Handle(const HttpRequest& request) {
  HttpResponse response = Route(request);
  if (auto it = loseAnswerOnce.find(calls.back()); it != loseAnswerOnce.end()) {
    loseAnswerOnce.erase(it);
    HttpResponse lost;
    lost.status = 500;
    lost.transportFailed = true;
    lost.error = "Operation timed out";
    return lost;
  }
  return response;
}

HttpResponse FakeExchange::Route(const HttpRequest& request) {
  // "/sapi/" does not contain "/api/", so the second search is needed for those paths.
  const size_t start = request.url.find("/api/") != std::string::npos ? request.url.find("/api/")
                                                                      : request.url.find("/sapi/");
  const size_t mark = request.url.find('?', start);
  const std::string path =
      request.url.substr(start, mark == std::string::npos ? std::string::npos : mark - start);
  const std::string key = request.method + " " + path;
  calls.push_back(key);
  // Runs before the one-time faults are looked up, so the hook can still queue one for this very
  // request, or fill an order just ahead of it.
  if (beforeRequest) beforeRequest(key);
  if (auto it = failOnce.find(key); it != failOnce.end()) {
    failOnce.erase(it);
    HttpResponse r;
    r.status = 500;
    r.transportFailed = true;
    r.error = "Connection reset";
    return r;
  }
  // A prepared answer is used up by one request and bypasses the endpoint code, so no state
  // changes.
  if (auto it = answerOnce.find(key); it != answerOnce.end()) {
    HttpResponse r;
    r.status = it->second.first;
    r.body = it->second.second;
    answerOnce.erase(it);
    return r;
  }
  // GET carries its parameters in the URL, the other methods in the body, DELETE included.
  const auto q =
      Params(request.method == "GET" && mark != std::string::npos ? request.url.substr(mark + 1)
                                                                  : request.body);
  // Reserved funds are already missing from free, but are not reported as locked.
  if (path == "/api/v3/account")
    return Answer(
        200, json{{"balances",
                   json::array({json{{"asset", "USDT"}, {"free", Num(usdt)}, {"locked", "0"}},
                                json{{"asset", "BTC"}, {"free", Num(btc)}, {"locked", "0"}}})}});
  if (path == "/api/v3/depth")
    return Answer(200, json{{"bids", json::array({json::array({Num(bid), "1.0"})})},
                            {"asks", json::array({json::array({Num(ask), "1.0"})})}});
  if (path == "/api/v3/ticker/24hr")
    return Answer(200, json{{"priceChangePercent", Num(priceChangePercent)},
                            {"volume", Num(volume)},
                            {"weightedAvgPrice", Num(weightedAvgPrice)}});
  if (path == "/api/v3/exchangeInfo")
    return Answer(
        200,
        json{{"symbols", json::array({json{
                             {"symbol", "BTCUSDT"},
                             {"filters", json::array({json{{"filterType", "PRICE_FILTER"},
                                                           {"minPrice", "0.01000000"},
                                                           {"maxPrice", "1000000.00000000"},
                                                           {"tickSize", tickSize}},
                                                      json{{"filterType", "LOT_SIZE"},
                                                           {"minQty", minQty},
                                                           {"maxQty", "9000.00000000"},
                                                           {"stepSize", stepSize}},
                                                      json{{"filterType", "NOTIONAL"},
                                                           {"minNotional", minNotional}}})}}})}});
  if (path == "/sapi/v1/asset/tradeFee")
    return Answer(200, json::array({json{{"symbol", "BTCUSDT"},
                                         {"makerCommission", makerFee},
                                         {"takerCommission", takerFee}}}));
  if (path == "/api/v3/klines") {
    // Open, high, low and close share one value, so each candle is flat; the times and volumes are
    // fillers.
    json candles = json::array();
    for (double c : closes)
      candles.push_back(
          json::array({0, Num(c), Num(c), Num(c), Num(c), "1", 0, "1", 1, "1", "1", "0"}));
    return Answer(200, candles);
  }
  if (path == "/api/v3/order" && request.method == "POST") return Place(q);
  if (path == "/api/v3/order" && request.method == "DELETE") return Cancel(q);
  if (path == "/api/v3/order" && request.method == "GET") {
    const Order* o = nullptr;
    // Walks the whole list and keeps the last match, so the newest visible order of an id wins.
    for (auto& each : orders) {
      if (each.clientOrderId != q.at("origClientOrderId")) continue;
      if (auto hidden = hiddenFor.find(each.orderId);
          hidden != hiddenFor.end() && hidden->second > 0) {
        // Each query that meets the hidden order uses up one count: with 2, two queries miss it
        // and the third finds it. Until then an older order of the same id may be returned
        // instead.
        --hidden->second;
        continue;
      }
      o = &each;
    }
    if (o == nullptr) return Refuse(-2013, "Order does not exist.");
    return Answer(200, Describe(*o));
  }
  if (path == "/api/v3/order/cancelReplace") return CancelReplace(q);
  if (path == "/api/v3/openOrders" || path == "/api/v3/allOrders") {
    const bool open = path == "/api/v3/openOrders";
    json list = json::array();
    for (const auto& o : orders) {
      // lagging hides an order from the open list only, while listLag below hides it from both
      // lists.
      if (open && (!(o.status == "NEW" || o.status == "PARTIALLY_FILLED") ||
                   lagging.contains(o.clientOrderId)))
        continue;
      if (auto lag = listLag.find(o.clientOrderId); lag != listLag.end() && lag->second > 0)
        continue;
      list.push_back(Describe(o));
    }
    // Counted down once per answered list, after it is built, so a value of 1 leaves the order out
    // of exactly one list.
    for (auto& [id, left] : listLag)
      if (left > 0) --left;
    return Answer(200, list);
  }
  if (path == "/api/v3/myTrades") return Answer(200, trades_);
  // Names the path, so a request this fake does not serve is easy to spot.
  return Answer(404, json{{"code", -1000}, {"msg", "unknown path " + path}});
}

// Sets the limits directly, without an exchangeInfo request. Each precision has to match its step:
// 0.01 has two decimals, 0.001 three.
void UseDefaultLimits(Bot& bot) {
  bot.tickSize = 0.01;
  bot.tickSize_precision = 2;
  bot.stepSize = 0.001;
  bot.minQty = 0.001;
  bot.stepSize_precision = 3;
  bot.minNotional = 5;
  bot.minNotional_precision = 2;
  bot.minPrice = 0.01;
}

void UseSmallGrid(Bot& bot) {
  bot.OPEN_ORDERS = 3;
  bot.FIRST_STEP = 1;
  bot.ORDERS_STEP = 1;
  bot.RELOAD_ORDERS = 2;
  bot.DEPOSIT_ORDER = 10;
  bot.DEPOSIT_LIMIT = 100;
}

// Keys in extra are "section.key", split at the first dot; they replace or add to base, which is a
// copy, so the caller's map is unchanged. Sections and keys come out sorted, not in the order
// written.
std::string IniText(std::map<std::string, std::map<std::string, std::string>> base,
                    const std::map<std::string, std::string>& extra) {
  for (const auto& [key, value] : extra) {
    const auto dot = key.find('.');
    base[key.substr(0, dot)][key.substr(dot + 1)] = value;
  }
  std::string text;
  for (const auto& [section, keys] : base) {
    text += "[" + section + "]\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\n";
  }
  return text;
}

// Compares ids in order, not just as a set, so the bot's two lists must run parallel to the
// exchange's.
void ExpectEntriesMatch(const FakeExchange& ex, const Bot& bot, const std::string& side,
                        const std::string& what) {
  const bool buy = side == "BUY";
  std::vector<std::string> open;
  double value = 0;
  for (const auto* o : ex.Open(side)) {
    open.push_back(o->clientOrderId);
    // Buys are summed in quote currency, sells in base quantity, both over the original quantity,
    // so a partial fill does not lower the expected total.
    value += buy ? o->price * o->origQty : o->origQty;
  }
  EXPECT_EQ(buy ? bot.val_1_orders : bot.val_2_orders, open) << what;
  const auto& records = buy ? bot.val1_orderDataArray : bot.val2_orderDataArray;
  // Must stop here on a mismatch, as the loop below indexes records by the size of open. It leaves
  // only this helper, not the calling test.
  ASSERT_EQ(records.size(), open.size()) << what;
  for (size_t i = 0; i < open.size(); ++i)
    EXPECT_EQ(records[i].clientOrderId, open[i]) << what << " record " << i;
  EXPECT_NEAR(bot.totalinorder, value, 1e-9) << what;
}

bool Said(const TestRig& rig, const std::string& text) {
  return rig.console.Text().find(text) != std::string::npos;
}

// The text is sought in the raw URL, so it has to be passed already encoded. A request counts
// once, however often the text occurs in it.
int Notices(const TestRig& rig, const std::string& encodedText) {
  int n = 0;
  for (const auto& r : rig.http.requests)
    n += r.url.find("/sendMessage") != std::string::npos &&
         r.url.find(encodedText) != std::string::npos;
  return n;
}

}  // namespace vantrel::testing
