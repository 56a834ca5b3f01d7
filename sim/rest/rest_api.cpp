/*
 * Answers exchange REST requests by running them through routing, rate limits, planned faults and
 * the engine. RestApi shifts the caller's time to exchange time once and passes it to
 * Impl::Handle, which uses that value for the limit windows, the time stamp check and the route.
 * Charge weighs a request before it is authenticated; Dispatch then validates it, runs the route's
 * handler and turns thrown errors into answers. Faults act at three points: in place of the
 * engine, inside the route's context, or on the finished answer. The limiter and the fault
 * schedule live in Impl and carry over from one request to the next.
 */
#include "rest/rest_api.h"

#include <cctype>
#include <charconv>
#include <set>

#include "engine/engine.h"
#include "rest/faults.h"
#include "rest/json_writer.h"
#include "rest/routes.h"
#include "rest/signature.h"

namespace sim {
namespace {

// As milliseconds this value lies thousands of years ahead and as microseconds it falls in 1973,
// so present-day stamps in the two units land on opposite sides: 1700000000000 is read as ms and
// 1700000000000000 as µs.
constexpr int64_t kMicrosFrom = 100000000000000;  // larger time stamps are µs
constexpr int64_t kMaxRecvWindowUs = 60000000;

const char* kLostBody =
    "{\"code\":-1007,\"msg\":\"Timeout waiting for response from backend server. Send status "
    "unknown; execution status unknown.\"}";
const char* kUnknownErrorBody =
    "{\"code\":-1000,\"msg\":\"An unknown error occurred while processing the request.\"}";

// The optional parts are left out when unset: `data` when it is null, and Retry-After when the
// wait is not positive.
RestResponse ErrorResponse(const ApiError& error) {
  RestResponse response;
  response.status = error.status;
  Json body = ErrorBody(error.code, error.what());
  if (!error.data.is_null()) body["data"] = error.data;
  response.body = Dump(body);
  if (error.retryAfterSeconds > 0) {
    response.headers["Retry-After"] = std::to_string(error.retryAfterSeconds);
  }
  return response;
}

// An absent header reads as an empty string, so callers cannot tell it from one sent empty.
std::string Header(const RestRequest& request, const std::string& name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

// A GET body is ignored. Charge and Authenticate both ask here, so the parameters that are read
// and the payload that is verified come from the same parts.
bool CarriesBody(const std::string& method) {
  return method != "GET";
}

// Answers in microseconds when the client asks for them.
bool WantsMicroseconds(const RestRequest& request) {
  std::string unit = Header(request, "x-mbx-time-unit");
  // The unit is matched without regard to case. The cast to unsigned char is needed because
  // toupper is undefined for negative char values.
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.empty() || unit == "MILLISECOND") return false;
  if (unit == "MICROSECOND") return true;
  throw BadRequest(-1100,
                   "Illegal characters found in parameter 'X-MBX-TIME-UNIT'; legal range "
                   "is 'MILLISECOND, MICROSECOND'.");
}

// recvWindow in µs: up to 60000 ms with at most three decimals.
int64_t RecvWindowUs(const Params& params, const RestOptions& options) {
  // Find is used in place of Text, so a recvWindow sent empty fails the syntax test below with
  // -1100 and not with -1102.
  const std::string* text = params.Find("recvWindow");
  if (text == nullptr) return int64_t{5000} * 1000;
  const std::string range = "^([0-9]{1,20})(\\.[0-9]{1,3})?$";
  // Trailing zeros do not count as decimals, so "1.5000" passes. The limit of 12 whole digits
  // keeps whole * 1000 within int64_t.
  if (!IsDecimalText(*text) || SignificantDecimals(*text) > 3 ||
      text->substr(0, text->find('.')).size() > 12) {
    throw BadRequest(-1100, "Illegal characters found in parameter 'recvWindow'; legal range is '" +
                                range + "'.");
  }
  size_t dot = text->find('.');
  int64_t whole = 0;
  std::from_chars(text->data(), text->data() + (dot == std::string::npos ? text->size() : dot),
                  whole);
  int64_t micros = whole * 1000;
  if (dot != std::string::npos) {
    // Padding to three digits turns the fraction into µs: "5000.25" gives "250", so 5000000 + 250
    // = 5000250. The syntax check above guarantees that stoi sees digits.
    std::string fraction = (text->substr(dot + 1) + "000").substr(0, 3);
    micros += std::stoi(fraction);
  }
  // Compared in µs, so 60000 passes and 60000.001 is refused. The option chooses between two error
  // codes for the same condition.
  if (micros > kMaxRecvWindowUs) {
    if (options.legacyRecvWindowError) {
      throw BadRequest(-1131, "'recvWindow' must be less than 60000.");
    }
    throw BadRequest(-1102,
                     "Mandatory parameter 'recvWindow' was not sent, was empty/null, or "
                     "malformed. Cannot be greater than 60000.");
  }
  return micros;
}

// A fault that answers in the engine's place: a dropped connection or a
// scheduled status. Nothing when the request goes through.
std::optional<RestResponse> FaultBefore(const std::optional<Fault>& fault) {
  if (!fault) return std::nullopt;
  RestResponse response;
  if (fault->kind == FaultKind::kDrop) {
    response.dropConnection = true;
    return response;
  }
  if (fault->kind == FaultKind::kStatus) {
    response.status = fault->status;
    response.body = fault->body.empty() ? kUnknownErrorBody : fault->body;
    // Zero is sent as a header here, unlike in ErrorResponse; a negative value means no header.
    if (fault->retryAfterSeconds >= 0)
      response.headers["Retry-After"] = std::to_string(fault->retryAfterSeconds);
    return response;
  }
  return std::nullopt;
}

// A fault that acts on the answer after the engine ran: held, cut off or lost.
RestResponse FaultAfter(const std::optional<Fault>& fault, RestResponse response) {
  if (!fault) return response;
  switch (fault->kind) {
    case FaultKind::kDelay:
      response.delayMs = fault->delayMs;
      break;
    case FaultKind::kMalformedJson:
      response.body = Malformed(response.body);
      break;
    case FaultKind::kLostAfterAccept:
      if (fault->drop) {
        return RestResponse{0, "", {}, 0, true};
      }
      // Status and body are replaced, but the headers already on the answer stay.
      response.status = fault->status;
      response.body = fault->body.empty() ? kLostBody : fault->body;
      // Held, the lost answer leaves time to act on the order first
      // (fill it, say) in a fixed order of events.
      response.delayMs = fault->delayMs;
      break;
    default:
      break;
  }
  return response;
}

}  // namespace

struct RestApi::Impl {
  // The engine is held by reference and has to outlive this object. The route table is filled once
  // here, and FindRoute returns pointers into it, so it must not be changed while a request is
  // being handled.
  Impl(Engine& e, RestOptions o) : engine(e), options(std::move(o)) {
    for (auto* group : {&MarketRoutes, &AccountRoutes, &OrderRoutes}) {
      for (Route& route : group()) routes.push_back(std::move(route));
    }
  }

  // Path and method must both match exactly, so a known path with the wrong method ends as a 404.
  // The first match in table order wins.
  const Route* FindRoute(const RestRequest& request) const {
    for (const Route& route : routes) {
      if (request.path == route.path && request.method == route.method) return &route;
    }
    return nullptr;
  }

  // The key the request acts for, after the key, signature and time checks.
  std::string Authenticate(const RestRequest& request, const Route& route, const Params& params,
                           int64_t now) const {
    std::string apiKey = Header(request, "x-mbx-apikey");
    if (apiKey.empty()) throw ApiError(options.missingKeyStatus, -2014, "API-key format invalid.");
    const AccountConfig* account = engine.FindAccount(apiKey);
    // An unknown key and a key without trading rights get the same answer.
    if (account == nullptr || (route.security == Security::kTrade && !account->canTrade)) {
      throw ApiError(401, -2015, "Invalid API-key, IP, or permissions for action.");
    }
    std::optional<int64_t> timestamp;
    // Integer throws different codes for an empty and a malformed value. Both are swallowed so
    // that they end in the same -1102 as an absent one.
    try {
      timestamp = params.Integer("timestamp");
    } catch (const ApiError&) {
    }
    if (!timestamp) {
      throw BadRequest(-1102,
                       "Mandatory parameter 'timestamp' was not sent, was empty/null, "
                       "or malformed.");
    }
    const std::string& signature = params.Required("signature");
    // The signature covers the query and body as they were sent, not the decoded parameters,
    // because decoding and merging would change the bytes the client signed.
    std::string payload =
        SignaturePayload(request.query, CarriesBody(request.method) ? request.body : "");
    // Each kind of signature is tried only if the account holds that kind of key, and one match is
    // enough.
    bool valid =
        (!account->secret.empty() && VerifyHmacSignature(account->secret, payload, signature)) ||
        (!account->rsaPublicKeyPem.empty() &&
         VerifyRsaSignature(account->rsaPublicKeyPem, payload, signature));
    if (!valid) throw BadRequest(-1022, "Signature for this request is not valid.");

    int64_t windowUs = RecvWindowUs(params, options);
    // Both sides are compared in µs. A stamp below the threshold stays under 10^17 after the
    // multiplication, well inside int64_t.
    int64_t stampUs = *timestamp >= kMicrosFrom ? *timestamp : *timestamp * 1000;
    int64_t nowUs = now * 1000;
    // A stamp exactly 1000 ms ahead is refused and one 999 ms ahead passes. On the late side the
    // edge is allowed: with the default window, a stamp exactly 5000 ms old is accepted.
    if (stampUs >= nowUs + int64_t{1000} * 1000) {
      throw BadRequest(-1021, "Timestamp for this request was 1000ms ahead of the server's time.");
    }
    if (nowUs - stampUs > windowUs) {
      throw BadRequest(-1021, "Timestamp for this request is outside of the recvWindow.");
    }
    return apiKey;
  }

  // Reads the limiter at the time of the call, so Handle calls it after Dispatch to let a refund
  // show in the figure.
  void WeightHeaders(RestResponse& response, const Route& route, const std::string& address,
                     int64_t now) const {
    if (route.sapi) {
      response.headers["x-sapi-used-ip-weight-1m"] =
          std::to_string(limiter.UsedSapiWeight(address, route.path, now));
      return;
    }
    std::string used = std::to_string(limiter.UsedApiWeight(address, now));
    response.headers["x-mbx-used-weight"] = used;
    response.headers["x-mbx-used-weight-1m"] = used;
  }

  // A request that found its route, weighed and charged against the limits.
  struct Call {
    // Exactly one of params and parseError is set. Dispatch throws the error before it touches
    // params, and that order must be kept.
    std::optional<Params> params;
    std::optional<ApiError> parseError;
    int weight = 0;
    LimitVerdict verdict;
  };

  // Route, limits, faults that stand in for the engine, the engine, then
  // faults that act on its answer.
  RestResponse Handle(const RestRequest& request, int64_t now);
  RestResponse NotFound(const RestRequest& request, int64_t now) const;
  Call Charge(const RestRequest& request, const Route& route, int64_t now);
  // Checks, authenticates and runs the route; every error becomes its answer.
  RestResponse Dispatch(const RestRequest& request, const Route& route, const Call& call,
                        const std::optional<Fault>& fault, int64_t now);

  Engine& engine;
  RestOptions options;
  std::vector<Route> routes;
  RateLimiter limiter;
  FaultSchedule faults;
  int64_t clockShiftMs = 0;
};

RestResponse RestApi::Impl::Handle(const RestRequest& request, int64_t now) {
  const Route* route = FindRoute(request);
  // An unknown path leaves here before any weight is charged or any fault is taken.
  if (route == nullptr) return NotFound(request, now);
  Call call = Charge(request, *route, now);
  std::optional<Fault> fault;
  // A fault is taken only once the limits have passed, so a request answered 429 or 418 does not
  // use one up.
  if (call.verdict.status == 0) fault = faults.Take(route->path, route->placesOrder);

  RestResponse response;
  if (call.verdict.status != 0) {
    ApiError error(call.verdict.status, call.verdict.code, call.verdict.message);
    error.retryAfterSeconds = call.verdict.retryAfterSeconds;
    response = ErrorResponse(error);
  } else if (auto instead = FaultBefore(fault)) {
    // A dropped connection carries no answer, so the headers below are skipped.
    if (instead->dropConnection) return *instead;
    response = std::move(*instead);
  } else {
    response = Dispatch(request, *route, call, fault, now);
  }
  WeightHeaders(response, *route, request.remoteAddress, now);
  // A scheduled fault may stand in for a firewall's HTML page.
  response.headers["Content-Type"] =
      response.body.rfind('<', 0) == 0 ? "text/html" : "application/json;charset=UTF-8";
  // Runs last, so the weight headers and the content type describe the answer as it was before a
  // late fault changed it.
  return FaultAfter(fault, std::move(response));
}

RestResponse RestApi::Impl::NotFound(const RestRequest& request, int64_t now) const {
  // The exchange sends HTML only to a client that asks for it, and the
  // weight header on every answer; an unknown path weighs nothing here.
  RestResponse response;
  response.status = 404;
  if (Header(request, "accept").find("text/html") != std::string::npos) {
    response.headers["Content-Type"] = "text/html";
    response.body = "<html><body><h2>404 Not found</h2></body></html>";
  }
  // The address may have used weight on other paths, so the count is still read and reported.
  std::string used = std::to_string(limiter.UsedApiWeight(request.remoteAddress, now));
  response.headers["x-mbx-used-weight"] = used;
  response.headers["x-mbx-used-weight-1m"] = used;
  return response;
}

RestApi::Impl::Call RestApi::Impl::Charge(const RestRequest& request, const Route& route,
                                          int64_t now) {
  Call call;
  try {
    call.params = Params::Parse(request.query, CarriesBody(request.method) ? request.body : "");
  } catch (const ApiError& error) {
    // Weighed all the same; the error is the answer once the limits pass.
    call.parseError = error;
  }
  // With no parsed parameters the route weighs an empty set, so a malformed request still costs
  // something according to the route's own rule.
  call.weight = call.params ? route.weight(*call.params) : route.weight(Params());
  call.verdict = route.sapi
                     ? limiter.ChargeSapi(request.remoteAddress, route.path, call.weight, now)
                     : limiter.ChargeApi(request.remoteAddress, call.weight, now);
  return call;
}

RestResponse RestApi::Impl::Dispatch(const RestRequest& request, const Route& route,
                                     const Call& call, const std::optional<Fault>& fault,
                                     int64_t now) {
  RestResponse response;
  try {
    if (call.parseError) throw *call.parseError;
    const Params& params = *call.params;
    std::set<std::string> known = route.params;
    // Signed routes accept these three names on top of their own. On an open route they count as
    // unread and give -1104 unless the route lists them itself.
    if (route.security != Security::kNone) known.insert({"timestamp", "recvWindow", "signature"});
    // Comes before authentication, so an unknown parameter is reported even when the key or
    // signature is wrong too.
    params.CheckAllRead(known);
    bool micros = WantsMicroseconds(request);
    RouteContext context{engine, params, "", now, options, limiter.Config(), {}, 0, micros};
    if (route.security != Security::kNone) {
      context.apiKey = Authenticate(request, route, params, now);
    }
    // The verdict is handed to the route and not thrown here. It needs the key that Authenticate
    // has just filled in, as the counts are kept per key.
    if (route.placesOrder) context.orderRoom = limiter.OrderRoom(context.apiKey, now);
    // This fault works neither before nor after the engine but through the context the route runs
    // with.
    if (fault && fault->kind == FaultKind::kHiddenNewOrder) context.hideNewOrderMs = fault->delayMs;
    // If the handler throws, the order count, the refund and the order headers below are all
    // skipped.
    RouteAnswer answer = route.handle(context);
    // Counted before the headers are built, so the reported counts include this order.
    if (answer.orderAccepted) limiter.OrderAccepted(context.apiKey, now);
    // The refund takes back the weight Charge added, with the same `now`, so it falls in the same
    // minute. An answer with another status keeps its cost.
    if (answer.status == 200 && route.freeOnSuccess && limiter.Config().freeSuccessfulOrders) {
      limiter.RefundApi(request.remoteAddress, call.weight, now);
    }
    response.status = answer.status;
    // Ready-made text is sent unchanged and skips the conversion to microseconds, which works on
    // the JSON body.
    if (!answer.text.empty()) {
      response.body = std::move(answer.text);
    } else {
      if (micros) TimesToMicroseconds(answer.body, route.path == std::string("/api/v3/klines"));
      response.body = Dump(answer.body);
    }
    if (answer.orderAccepted) {
      response.headers["x-mbx-order-count-10s"] =
          std::to_string(limiter.OrderCount10s(context.apiKey, now));
      response.headers["x-mbx-order-count-1d"] =
          std::to_string(limiter.OrderCount1d(context.apiKey, now));
    }
    // The exchange frees a filled order's slot a little later, so the
    // answer still shows it.
    if (answer.orderFilled) limiter.OrderFilled(context.apiKey, now);
  } catch (const ApiError& error) {
    response = ErrorResponse(error);
  } catch (const std::exception&) {
    // A fault of ours must not take the server down with it.
    response.status = 500;
    response.body = kUnknownErrorBody;
  }
  return response;
}

RestApi::RestApi(Engine& engine, RestOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and Impl is complete only
// in this file.
RestApi::~RestApi() = default;

RestResponse RestApi::Handle(const RestRequest& request, int64_t nowMs) {
  return impl_->Handle(request, ExchangeTime(nowMs));
}

// Counts and bans already recorded stay; new limits apply from the next check on.
void RestApi::SetRateLimits(const RateLimitConfig& limits) {
  impl_->limiter.Configure(limits);
}
const RateLimitConfig& RestApi::RateLimits() const {
  return impl_->limiter.Config();
}

// Copies the present limits and replaces one field, so the other settings survive.
void RestApi::SetWeightLimit(int weightPerMinute) {
  RateLimitConfig limits = impl_->limiter.Config();
  limits.weightPerMinute = weightPerMinute;
  impl_->limiter.Configure(limits);
}

void RestApi::SetClockShiftMs(int64_t shiftMs) {
  impl_->clockShiftMs = shiftMs;
}
int64_t RestApi::ClockShiftMs() const {
  return impl_->clockShiftMs;
}
// Handle and ControlState both convert through here. A shift therefore moves the limit windows and
// the end of bans along with the time stamp check.
int64_t RestApi::ExchangeTime(int64_t nowMs) const {
  return nowMs + impl_->clockShiftMs;
}

void RestApi::ScheduleFault(const Fault& fault) {
  impl_->faults.Add(fault);
}

void RestApi::SetRandomFaults(double rate, uint64_t seed, const Fault& faultTemplate) {
  impl_->faults.SetRandom(rate, seed, faultTemplate);
}

void RestApi::ClearFaults() {
  impl_->faults.Clear();
}

// Also clears the faults. The configured limits and the clock shift are kept.
void RestApi::ResetLimits() {
  impl_->limiter.Reset();
  impl_->faults.Clear();
}

nlohmann::json RestApi::ControlState(int64_t nowMs) const {
  // The limiter is asked at exchange time, the clock its windows were charged on; the caller's
  // unshifted time could read live counts as stale.
  int64_t now = ExchangeTime(nowMs);
  return {{"clockShiftMs", impl_->clockShiftMs},
          {"serverTime", now},
          {"limits", impl_->limiter.State(now)},
          {"faults", impl_->faults.State()}};
}

}  // namespace sim
