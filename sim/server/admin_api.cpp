// Test control on its own loopback port. Requests and answers are JSON;
// decimals may be sent as strings or numbers and come back as strings.
#include <functional>
#include <stdexcept>

#include "http_front.h"
#include "report/report_svg.h"
#include "rest/wire_json.h"
#include "sntp_server.h"

namespace sim::server {

namespace {

using Json = nlohmann::ordered_json;

// An admin request that cannot be carried out: status and JSON answer.
struct AdminError {
  int status;
  Json body;
};

// Returns the error instead of throwing it, so that call sites read `throw BadInput(...)` and the
// end of the path is plain there. Route turns it into a 400 with {"error": message}.
AdminError BadInput(const std::string& message) {
  return {400, Json{{"error", message}}};
}

// Keeps the engine's own HTTP status and its {"code","msg"} body, so a rejection looks different
// from BadInput's {"error"} and a test can tell the two apart.
AdminError FromEngine(const EngineError& e) {
  return {e.http, ErrorJson(e)};
}

// An empty body counts as {}, which lets GET, DELETE and field-less POST requests through. Parsing
// runs with exceptions off: broken text comes back as a discarded value and gets the same 400 as
// an array or a bare scalar.
Json BodyOf(const httplib::Request& req) {
  if (req.body.empty()) return Json::object();
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw BadInput("the body must be a JSON object");
  return body;
}

// A member that is absent or null gives nullopt, while one of the wrong type is an error and is
// not ignored. OptDecimal, OptInt and OptBool keep the same rule. `contains` has to come first,
// because operator[] on a const object must not be given a missing key.
std::optional<std::string> OptText(const Json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  if (!body[name].is_string()) throw BadInput(std::string("'") + name + "' must be a string");
  return body[name].get<std::string>();
}

// An empty string is refused just like a missing member, so callers can rely on at least one
// character.
std::string Text(const Json& body, const char* name) {
  auto v = OptText(body, name);
  if (!v || v->empty()) throw BadInput(std::string("'") + name + "' is required");
  return *v;
}

// Strings and numbers go through the same parser. A JSON number is first written back as text, so
// 0.1 reaches Decimal::Parse as "0.1" and not as its long binary expansion.
std::optional<Decimal> OptDecimal(const Json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  const Json& v = body[name];
  std::optional<Decimal> d;
  if (v.is_string())
    d = Decimal::Parse(v.get<std::string>());
  else if (v.is_number())
    d = Decimal::Parse(v.dump());
  // `d` is still empty both for text that does not parse and for other JSON types such as true or
  // [], so one message covers both.
  if (!d) throw BadInput(std::string("'") + name + "' must be a decimal with at most 8 decimals");
  return d;
}

Decimal RequiredDecimal(const Json& body, const char* name) {
  auto d = OptDecimal(body, name);
  if (!d) throw BadInput(std::string("'") + name + "' is required");
  return *d;
}

std::optional<int64_t> OptInt(const Json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  // Judged by how the number is written: 5 passes, 5.0 is a floating-point value in JSON terms and
  // is refused.
  if (!body[name].is_number_integer()) {
    throw BadInput(std::string("'") + name + "' must be a whole number");
  }
  return body[name].get<int64_t>();
}

std::optional<bool> OptBool(const Json& body, const char* name) {
  if (!body.contains(name) || body[name].is_null()) return std::nullopt;
  if (!body[name].is_boolean()) throw BadInput(std::string("'") + name + "' must be true or false");
  return body[name].get<bool>();
}

// The account a request is about: "apiKey", else the first account.
std::string AccountKey(Simulator& sim, const Json& body) {
  // A key that was sent but is unknown is an error. Falling back to the first account here would
  // change the wrong account without a sign.
  if (auto key = OptText(body, "apiKey")) {
    if (!sim.engine.FindAccount(*key)) throw BadInput("no account with that apiKey");
    return *key;
  }
  const auto keys = sim.engine.ApiKeys();
  if (keys.empty()) throw BadInput("the exchange has no account");
  return keys.front();
}

// The symbol sent is not checked here; that is left to the engine call that uses it. The default
// takes the first symbol, so the engine must have at least one.
std::string SymbolOr(Simulator& sim, const Json& body) {
  if (auto s = OptText(body, "symbol")) return *s;
  return sim.engine.Symbols().front().symbol;
}

Json TopJson(const std::string& symbol, const BookTop& top) {
  return Json{{"symbol", symbol},
              {"bid", top.bid.ToString()},
              {"ask", top.ask.ToString()},
              {"last", top.last.ToString()}};
}

// Exact, case-sensitive match against the admin API's own short names, for instance "lost" for
// kLostAfterAccept. A name not in the table is a 400.
FaultKind ParseFaultKind(const std::string& kind) {
  static const std::pair<const char*, FaultKind> kKinds[] = {
      {"status", FaultKind::kStatus},
      {"delay", FaultKind::kDelay},
      {"drop", FaultKind::kDrop},
      {"malformed", FaultKind::kMalformedJson},
      {"lost", FaultKind::kLostAfterAccept},
      {"hidden", FaultKind::kHiddenNewOrder},
  };
  for (const auto& [name, value] : kKinds) {
    if (kind == name) return value;
  }
  throw BadInput("'kind' must be status, delay, drop, malformed, lost or hidden");
}

// Starts from Fault's own defaults and overwrites just the members that were sent, so 'kind' is
// the one required member. Both the scheduled and the random fault routes read their body with
// this.
Fault ParseFault(const Json& body) {
  Fault f;
  f.kind = ParseFaultKind(Text(body, "kind"));
  if (auto v = OptInt(body, "count")) {
    if (*v < 1) throw BadInput("'count' must be at least 1");
    f.count = static_cast<int>(*v);
  }
  if (auto v = OptText(body, "path")) f.path = *v;
  if (auto v = OptInt(body, "status")) {
    if (*v < 100 || *v > 599) throw BadInput("'status' must be an HTTP status");
    f.status = static_cast<int>(*v);
  }
  // A string is taken as it stands and any other JSON value as its text: {"body":{"code":-1}}
  // gives {"code":-1}. As this asks only `contains`, an explicit null is not skipped but becomes
  // the text null.
  if (body.contains("body")) {
    f.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
  }
  if (auto v = OptInt(body, "delayMs")) {
    if (*v < 0) throw BadInput("'delayMs' must not be negative");
    f.delayMs = *v;
  }
  if (auto v = OptBool(body, "drop")) f.drop = *v;
  if (auto v = OptInt(body, "retryAfter")) {
    if (*v < 0) throw BadInput("'retryAfter' must not be negative");
    f.retryAfterSeconds = *v;
  }
  return f;
}

using AdminHandler = std::function<Json(Simulator&, const Json& body, int64_t nowMs)>;

// Registers one JSON route. The handler is copied into the server, but `sim` is held by reference
// and must outlive it. Handlers report failure by throwing; the wrapper turns AdminError into its
// own status and other standard exceptions into 500.
void Route(httplib::Server& server, Simulator& sim, const char* method, const char* path,
           const AdminHandler& handler) {
  auto wrapped = [&sim, handler](const httplib::Request& req, httplib::Response& res) {
    Json answer;
    int status = 200;
    try {
      // Checked before the body is parsed, so a remote caller gets 403 whatever it sent.
      if (!IsLoopback(req.remote_addr)) throw AdminError{403, Json{{"error", "loopback only"}}};
      const Json body = BodyOf(req);
      // Taken after parsing and held until the try block ends, so handlers may use the engine, the
      // REST layer and the feed freely and must not lock sim.mu again. The time is read under the
      // lock, so a request that had to wait gets the time at which it really runs.
      std::lock_guard lock(sim.mu);
      answer = handler(sim, body, sim.rest.ExchangeTime(Simulator::WallMs()));
      sim.AfterChange();
    } catch (const AdminError& e) {
      status = e.status;
      answer = e.body;
    } catch (const std::exception& e) {
      status = 500;
      answer = Json{{"error", e.what()}};
    }
    res.status = status;
    res.set_content(answer.dump(), "application/json");
  };
  const std::string m = method;
  // Any method name other than GET and POST is registered as DELETE.
  if (m == "GET")
    server.Get(path, wrapped);
  else if (m == "POST")
    server.Post(path, wrapped);
  else
    server.Delete(path, wrapped);
}

// Writes an unset value as null instead of leaving it out, so every message in the list has the
// same members.
Json OrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json TelegramJson(const std::vector<TelegramMessage>& messages) {
  Json list = Json::array();
  for (const TelegramMessage& m : messages) {
    list.push_back(Json{{"message_id", m.messageId},
                        {"date", m.time},
                        {"token", m.token},
                        {"chat_id", m.chatId},
                        {"disable_notification", OrNull(m.disableNotification)},
                        {"parse_mode", OrNull(m.parseMode)},
                        {"text", m.text}});
  }
  return list;
}

// Gives null when no SNTP server is running, so /admin/state has its "ntp" member either way.
Json NtpJson(const Simulator& sim) {
  if (sim.sntp == nullptr) return nullptr;
  return Json{{"port", sim.sntp->Port()},
              {"offsetMs", sim.sntp->OffsetMs()},
              {"silent", sim.sntp->Silent()},
              {"answered", sim.sntp->Answered()}};
}

}  // namespace

// Handlers get the simulator as a parameter and run under sim.mu, which Route holds for them. The
// report route at the end is registered without Route and does its own checking and locking.
void InstallAdminRoutes(httplib::Server& server, Simulator& sim) {
  Route(server, sim, "GET", "/admin/state", [](Simulator& s, const Json&, int64_t now) {
    // The snapshot comes first because it builds the object; the members that do not belong to the
    // engine are then added to it.
    Json state = SnapshotJson(s.engine, now);
    state["rest"] = s.rest.ControlState(now);
    state["clockShiftMs"] = s.rest.ClockShiftMs();
    state["ntp"] = NtpJson(s);
    state["telegramCount"] = s.telegram.size();
    state["streams"] = s.feed.Subscribers();
    return state;
  });

  Route(server, sim, "GET", "/admin/ledger", [](Simulator& s, const Json&, int64_t) {
    // Made an array explicitly: a default Json is null, and an empty ledger has to come back as
    // [].
    Json list = Json::array();
    for (const LedgerEntry& e : s.engine.Ledger()) {
      list.push_back(LedgerEntryJson(e));
    }
    return list;
  });

  Route(server, sim, "POST", "/admin/price", [](Simulator& s, const Json& b, int64_t now) {
    const std::string symbol = SymbolOr(s, b);
    auto top = s.engine.SetPrice(symbol, RequiredDecimal(b, "price"), now);
    if (!top) throw FromEngine(top.error());
    return TopJson(symbol, *top);
  });

  Route(server, sim, "POST", "/admin/freeze", [](Simulator& s, const Json&, int64_t now) {
    s.engine.FreezePaths(now);
    // Answers with the engine's own time after the freeze, not with the request's time.
    return Json{{"frozen", true}, {"time", s.engine.Now()}};
  });

  Route(server, sim, "POST", "/admin/price/script", [](Simulator& s, const Json& b, int64_t now) {
    const std::string symbol = SymbolOr(s, b);
    if (!b.contains("moves") || !b["moves"].is_array()) throw BadInput("'moves' must be an array");
    std::vector<std::pair<int64_t, Decimal>> moves;
    // The whole list is checked before the engine sees any of it. With moves at 0 ms and -5 ms the
    // second one gives a 400 and the first is not queued either.
    for (const Json& move : b["moves"]) {
      if (!move.is_object()) throw BadInput("each move is {\"afterMs\":N,\"price\":\"P\"}");
      auto after = OptInt(move, "afterMs");
      if (!after || *after < 0) throw BadInput("each move needs 'afterMs' >= 0");
      moves.emplace_back(*after, RequiredDecimal(move, "price"));
    }
    if (auto e = s.engine.ScriptPrices(symbol, moves, now)) throw FromEngine(*e);
    return Json{{"symbol", symbol}, {"queued", moves.size()}};
  });

  Route(server, sim, "POST", "/admin/fill", [](Simulator& s, const Json& b, int64_t now) {
    // AccountKey and SymbolOr are left out on purpose of the lookup here: an apiKey or symbol that
    // was not sent is not replaced by the first one. A missing qty reaches the engine as no value.
    auto order = s.engine.FillOrder(Text(b, "clientOrderId"), OptDecimal(b, "qty"),
                                    OptText(b, "apiKey").value_or(""),
                                    OptText(b, "symbol").value_or(""), now);
    if (!order) throw FromEngine(order.error());
    return OrderJson(*order);
  });

  Route(server, sim, "POST", "/admin/cancel", [](Simulator& s, const Json& b, int64_t now) {
    // Takes the same three identifying members as /admin/fill, again without filling in the first
    // account or symbol.
    auto order =
        s.engine.CancelOrderExternally(Text(b, "clientOrderId"), OptText(b, "apiKey").value_or(""),
                                       OptText(b, "symbol").value_or(""), now);
    if (!order) throw FromEngine(order.error());
    return OrderJson(*order);
  });

  Route(server, sim, "POST", "/admin/balance", [](Simulator& s, const Json& b, int64_t) {
    const std::string key = AccountKey(s, b);
    const std::string asset = Text(b, "asset");
    const Decimal free = RequiredDecimal(b, "free");
    // Zero is allowed, so a test can empty an asset.
    if (free.IsNegative()) throw BadInput("'free' must not be negative");
    if (auto e = s.engine.SetBalance(key, asset, free)) throw FromEngine(*e);
    // Read back from the engine, since this route sets only the free part and the answer shows the
    // locked part as well.
    const auto [f, l] = s.engine.Balance(key, asset);
    return Json{{"asset", asset}, {"free", f.ToString()}, {"locked", l.ToString()}};
  });

  Route(server, sim, "POST", "/admin/fees", [](Simulator& s, const Json& b, int64_t) {
    const std::string key = AccountKey(s, b);
    // Members that were not sent go to the engine as nullopt, and all three settings travel in one
    // call, so one refusal covers them together.
    if (auto e = s.engine.SetFeeMode(key, OptBool(b, "payFeesInBnb"), OptDecimal(b, "makerRate"),
                                     OptDecimal(b, "takerRate"))) {
      throw FromEngine(*e);
    }
    // Looked up again to answer with the settings now in force. The pointer can be used unchecked
    // because AccountKey found the key under the same lock.
    const AccountConfig* a = s.engine.FindAccount(key);
    return Json{{"payFeesInBnb", a->payFeesInBnb},
                {"makerRate", a->makerRate.ToString()},
                {"takerRate", a->takerRate.ToString()}};
  });

  Route(server, sim, "POST", "/admin/account", [](Simulator& s, const Json& b, int64_t) {
    // Starts from AccountConfig's defaults. The account is added only after every member has been
    // read, so a bad one leaves the engine untouched.
    AccountConfig a;
    a.apiKey = Text(b, "apiKey");
    a.secret = OptText(b, "secret").value_or("");
    a.rsaPublicKeyPem = OptText(b, "rsaPublicKey").value_or("");
    if (a.secret.empty() && a.rsaPublicKeyPem.empty()) {
      throw BadInput("an account needs 'secret' or 'rsaPublicKey'");
    }
    if (b.contains("balances")) {
      if (!b["balances"].is_object()) throw BadInput("'balances' must be an object");
      for (const auto& [asset, value] : b["balances"].items()) {
        // Looks the value up again by name so that RequiredDecimal does the checking and names the
        // asset: {"USDT":null} gives "'USDT' is required".
        a.balances[asset] = RequiredDecimal(b["balances"], asset.c_str());
      }
    }
    if (auto v = OptDecimal(b, "makerRate")) a.makerRate = *v;
    if (auto v = OptDecimal(b, "takerRate")) a.takerRate = *v;
    if (auto v = OptBool(b, "payFeesInBnb")) a.payFeesInBnb = *v;
    if (auto v = OptBool(b, "canTrade")) a.canTrade = *v;
    s.engine.AddAccount(a);
    return Json{{"apiKey", a.apiKey}};
  });

  Route(server, sim, "POST", "/admin/rate-limit", [](Simulator& s, const Json& b, int64_t) {
    // Works on a copy of the current limits and sets it as a whole, so members that were not sent
    // keep their present values, and a bad member changes nothing.
    RateLimitConfig limits = s.rest.RateLimits();
    if (auto v = OptInt(b, "weightPerMinute")) {
      if (*v < 1) throw BadInput("'weightPerMinute' must be at least 1");
      limits.weightPerMinute = static_cast<int>(*v);
    }
    if (auto v = OptInt(b, "ordersPer10Seconds")) limits.ordersPer10Seconds = static_cast<int>(*v);
    if (auto v = OptInt(b, "ordersPerDay")) limits.ordersPerDay = static_cast<int>(*v);
    if (auto v = OptInt(b, "ignoredLimitsBeforeBan")) {
      limits.ignoredLimitsBeforeBan = static_cast<int>(*v);
    }
    if (auto v = OptInt(b, "firstBanSeconds")) limits.firstBanSeconds = *v;
    if (auto v = OptBool(b, "freeSuccessfulOrders")) limits.freeSuccessfulOrders = *v;
    s.rest.SetRateLimits(limits);
    // Runs after the new limits are set, and only when asked: changing limits alone does not reset
    // the counters here.
    if (OptBool(b, "resetCounters").value_or(false)) s.rest.ResetLimits();
    return Json{{"weightPerMinute", limits.weightPerMinute},
                {"ordersPer10Seconds", limits.ordersPer10Seconds},
                {"ordersPerDay", limits.ordersPerDay}};
  });

  Route(server, sim, "POST", "/admin/clock", [](Simulator& s, const Json& b, int64_t) {
    auto shift = OptInt(b, "shiftMs");
    // Required, so that an empty body is not taken for a shift of 0, which is a valid value.
    if (!shift) throw BadInput("'shiftMs' is required");
    s.rest.SetClockShiftMs(*shift);
    // Asks for the time anew, because the one Route passed in was taken before the new shift was
    // set.
    return Json{{"shiftMs", s.rest.ClockShiftMs()},
                {"serverTime", s.rest.ExchangeTime(Simulator::WallMs())}};
  });

  Route(server, sim, "POST", "/admin/faults", [](Simulator& s, const Json& b, int64_t now) {
    s.rest.ScheduleFault(ParseFault(b));
    return Json(s.rest.ControlState(now));
  });

  Route(server, sim, "POST", "/admin/faults/random", [](Simulator& s, const Json& b, int64_t now) {
    // `contains` guards the reads after it, and the type check guards get<double>. Both ends
    // count, so 0 and 1 are accepted.
    if (!b.contains("rate") || !b["rate"].is_number() || b["rate"].get<double>() < 0 ||
        b["rate"].get<double>() > 1) {
      throw BadInput("'rate' must be a number from 0 to 1");
    }
    // Without a seed each call uses 1, never a varying one, so runs are repeatable unless the
    // caller wants otherwise.
    const auto seed = OptInt(b, "seed").value_or(1);
    // The fault is read from the same body as the rate, so 'kind' is needed here even with a rate
    // of 0.
    s.rest.SetRandomFaults(b["rate"].get<double>(), static_cast<uint64_t>(seed), ParseFault(b));
    return Json(s.rest.ControlState(now));
  });

  Route(server, sim, "DELETE", "/admin/faults", [](Simulator& s, const Json&, int64_t now) {
    s.rest.ClearFaults();
    return Json(s.rest.ControlState(now));
  });

  Route(server, sim, "GET", "/admin/telegram",
        [](Simulator& s, const Json&, int64_t) { return TelegramJson(s.telegram); });

  Route(server, sim, "DELETE", "/admin/telegram", [](Simulator& s, const Json&, int64_t) {
    s.telegram.clear();
    // An empty list, the same shape that GET now returns.
    return Json::array();
  });

  Route(server, sim, "POST", "/admin/ntp", [](Simulator& s, const Json& b, int64_t) {
    // 409 and not 400: the request is in order but this simulator runs without the server it is
    // about. Hence the direct AdminError, as BadInput gives 400.
    if (s.sntp == nullptr) throw AdminError{409, Json{{"error", "started without --ntp-port"}}};
    // Both members are optional, so an empty body just reads the present settings.
    if (auto v = OptInt(b, "offsetMs")) s.sntp->SetOffsetMs(*v);
    if (auto v = OptBool(b, "silent")) s.sntp->SetSilent(*v);
    return NtpJson(s);
  });

  Route(server, sim, "POST", "/admin/reset", [](Simulator& s, const Json&, int64_t) {
    // The shift has to go first: the engine is reset to the exchange time asked for below, and the
    // time Route passed in still has the old shift in it.
    s.rest.SetClockShiftMs(0);
    s.rest.ResetLimits();
    s.rest.ClearFaults();
    s.engine.Reset(s.rest.ExchangeTime(Simulator::WallMs()));
    s.telegram.clear();
    if (s.sntp != nullptr) {
      s.sntp->SetOffsetMs(0);
      s.sntp->SetSilent(false);
    }
    return Json{{"reset", true}};
  });

  // A picture, not JSON: ?symbol= and ?apiKey= as in the other routes.
  server.Get("/admin/report.svg", [&sim](const httplib::Request& req, httplib::Response& res) {
    // Route answers in JSON only, so this handler repeats its loopback check, its lock and the
    // AfterChange call by hand.
    if (!IsLoopback(req.remote_addr)) {
      res.status = 403;
      res.set_content(Json{{"error", "loopback only"}}.dump(), "application/json");
      return;
    }
    // These live outside the locked block so that the report is collected under sim.mu but drawn
    // after it is released, and drawing does not hold up the exchange.
    report::RunReport run;
    std::string error;
    bool ok = false;
    {
      std::lock_guard lock(sim.mu);
      const auto keys = sim.engine.ApiKeys();
      // With no account the key stays empty, since front() must not be called on an empty list.
      const std::string key = req.has_param("apiKey") ? req.get_param_value("apiKey")
                              : keys.empty()          ? std::string()
                                                      : keys.front();
      const std::string symbol = req.has_param("symbol") ? req.get_param_value("symbol")
                                                         : sim.engine.Symbols().front().symbol;
      ok = report::CollectRunReport(sim.engine, key, symbol,
                                    sim.rest.ExchangeTime(Simulator::WallMs()), &run, &error);
      sim.AfterChange();
    }
    if (!ok) {
      res.status = 400;
      res.set_content(Json{{"error", error}}.dump(), "application/json");
      return;
    }
    res.set_content(report::RenderRunReportSvg(run), "image/svg+xml");
  });
}

}  // namespace sim::server
