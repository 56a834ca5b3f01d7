#include "exchange/request.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include "config/key_file.h"
#include "exchange/exchange_weight.h"
#include "exchange/json_members.h"
#include "exchange/request_budget.h"
#include "exchange/time_sync.h"
#include "exchange/uSignSHA256.h"
#include "output/output.h"
#include "platform/signing.h"
#include "state/numbers.h"

namespace vantrel {

namespace {

constexpr const char* kContentType = "application/x-www-form-urlencoded";
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; PHP Binance API)";
constexpr const char* kKeyFile = "Private_key.pem";

// weight * (pause / divisor) in whole milliseconds, halves to even, computed
// exactly on integers.
int64_t PauseMs(int weight, int pause, int divisor) {
  if (divisor <= 0 || weight <= 0 || pause <= 0) return 0;
  const int64_t num = static_cast<int64_t>(weight) * pause;
  int64_t q = num / divisor;
  const int64_t twice = 2 * (num % divisor);
  if (twice > divisor || (twice == divisor && q % 2 == 1)) ++q;
  return std::min(q, kLongestBanMs);
}

std::string HexLower(const unsigned char* data, size_t size) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// The body, parsed once on first use. A transport failure has no body to read.
class Body {
 public:
  explicit Body(const HttpResponse& r) : response_(r) {}
  const nlohmann::json& Get() {
    if (!json_) {
      if (response_.transportFailed) {
        throw std::runtime_error("No answer from the exchange: " + response_.error);
      }
      json_ = nlohmann::json::parse(response_.body);
    }
    return *json_;
  }
  // The parsed body, or null when it is not JSON (nothing thrown).
  const nlohmann::json* TryGet() {
    if (response_.transportFailed) return nullptr;
    try {
      return &Get();
    } catch (const nlohmann::json::exception&) {
      return nullptr;
    }
  }
  bool Has(const char* name) {
    const nlohmann::json& j = Get();
    return j.is_object() && j.contains(name);
  }

 private:
  const HttpResponse& response_;
  std::optional<nlohmann::json> json_;
};

// Whole seconds; a number too large for the type reads as the largest.
int64_t ParseWholeSeconds(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec == std::errc::result_out_of_range && ptr == end && text[0] != '-') {
    return std::numeric_limits<int64_t>::max();
  }
  if (ec != std::errc() || ptr != end || text.empty()) {
    throw std::invalid_argument("\"" + text + "\" is not a valid integer value");
  }
  return value;
}

// Retry-After counts seconds and is waited as seconds, yet the line calls the
// number "ms": deliberate. The wait honours the exchange's unit; the line
// stays word for word as the bot has always printed it.
void BanPause(Bot& bot, const std::string& retryAfter) {
  WriteLine(bot, kWhite, "Exchange API ban. Pause " + retryAfter + " ms");
  const int64_t seconds = ParseWholeSeconds(retryAfter);
  if (seconds <= 0) return;
  if (seconds > kLongestBanMs / 1000) {
    WriteLine(bot, kWhite,
              "Exchange API ban longer than the exchange's longest. Pause " +
                  std::to_string(kLongestBanMs) + " ms");
    bot.sleeper().SleepMs(kLongestBanMs);
    return;
  }
  bot.sleeper().SleepMs(seconds * 1000);
}

// The ban rule's raised pause, held at the longest ban however often it doubles.
int RaisedPause(int pause, BanRule rule) {
  const int64_t raised =
      static_cast<int64_t>(std::max(pause, 0)) * 2 + (rule == BanRule::kDouble ? 0 : 2000);
  return static_cast<int>(std::min(raised, kLongestBanMs));
}

std::optional<std::string> RetryAfterHeader(const HttpResponse& r) {
  const auto it = r.headers.find("retry-after");
  if (it == r.headers.end()) return std::nullopt;
  return it->second;
}

void Ban(Bot& bot, const CallSpec& spec, const HttpResponse& r, Body& body) {
  if (body.Has("Retry-After")) {
    BanPause(bot, MemberText(body.Get(), "Retry-After"));
    return;
  }
  // The exchange states the ban's length in this header, never in the body.
  if (const auto header = RetryAfterHeader(r)) {
    BanPause(bot, *header);
    return;
  }
  bot.HTTP_PAUSE = RaisedPause(bot.HTTP_PAUSE, spec.ban);
  WriteLine(bot, kWhite,
            "Exchange API ban. Unknown ban time. Pause increased to " +
                std::to_string(bot.HTTP_PAUSE) + " ms");
}

void TimeCheckStep(Bot& bot, const HttpResponse& r, Body& body) {
  if (r.status == 400 && body.Has("code") && MemberText(body.Get(), "code") == "-1021") {
    SyncNtpTime(bot);
  }
}

void Classify(Bot& bot, const CallSpec& spec, const HttpResponse& r, const CallHooks& hooks) {
  if (r.transportFailed && spec.silentOnTransportFailure) return;
  Body body(r);
  const bool banned = r.status == 429 || r.status == 418;
  bool banHandled = false;
  try {
    // A body that is not JSON is left to the steps below, which report it.
    if (hooks.onRefusal) {
      if (const nlohmann::json* parsed = body.TryGet()) hooks.onRefusal(r.status, *parsed);
    }
    if (spec.timeCheck == TimeCheck::kFirst) TimeCheckStep(bot, r, body);
    if (r.status != 200) LogError(bot, "HTTP Result Code : " + std::to_string(r.status));
    if (hooks.errorLines) {
      hooks.errorLines(body.Get());
    } else if (body.Has("code")) {
      LogError(bot, spec.errorPrefix + MemberText(body.Get(), "code"));
    }
    if (spec.timeCheck == TimeCheck::kAfterErrorLines) TimeCheckStep(bot, r, body);
    if (banned) {
      banHandled = true;
      Ban(bot, spec, r, body);
    }
    if (spec.timeCheck == TimeCheck::kLast) TimeCheckStep(bot, r, body);
  } catch (...) {
    // A ban answer whose body cannot be read (a proxy's HTML page) still
    // states its length in the header; keep away for that long.
    if (banned && !banHandled) {
      if (const auto header = RetryAfterHeader(r)) BanPause(bot, *header);
    }
    throw;
  }
}

// The exchange's charge for this request, from its path and parameters.
ExchangeCost CostOf(const CallSpec& spec, const RequestParts& parts) {
  const size_t mark = parts.target.find('?');
  const std::string path = parts.target.substr(0, mark);
  std::string params = mark == std::string::npos ? "" : parts.target.substr(mark + 1);
  if (spec.sign && parts.query) params += "&" + parts.query(0);
  return ExchangeCostOf(spec.method, path, params);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string SignQuery(const Bot& bot, const std::string& query) {
  if (!bot.SECRET.empty()) {
    const std::string digest = HmacSha256(bot.SECRET, query);
    return HexLower(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  }
  TSignSHA256 signer;
  return UrlEncode(signer.Sign(kKeyFile, query));
}

HttpRequest BuildRequest(const Bot& bot, const CallSpec& spec, const RequestParts& parts,
                         int64_t timestamp) {
  HttpRequest request;
  request.method = spec.method;
  request.timeoutMs = 15000;
  request.connectTimeoutMs = 15000;
  request.keepAlive = true;
  if (spec.formHeaders) {
    request.contentType = kContentType;
    request.userAgent = kUserAgent;
  }
  const std::string base = ApiBaseUrl(bot);
  if (!spec.sign) {
    request.url = base + parts.target;
    return request;
  }
  if (!parts.query) throw std::logic_error("signed call without a query");
  const std::string query = parts.query(timestamp);
  const std::string signature = SignQuery(bot, query);
  if (request.method == "GET") {
    request.url = base + parts.target + "?" + query + "&signature=" + signature;
  } else {
    request.url = base + parts.target + "?&signature=" + signature;
    request.body = query;
  }
  request.headers.push_back("X-MBX-APIKEY: " + DecodeApiKey(bot));
  return request;
}

bool RunRequest(Bot& bot, const CallSpec& spec, const RequestParts& parts, const CallHooks& hooks) {
  bool ok = false;
  try {
    bot.cycleWeight += spec.weight;
    LogInfo(bot, spec.startLine);
    const int64_t pause = PauseMs(spec.weight, bot.HTTP_PAUSE, spec.pauseDivisor);
    if (pause > 0) bot.sleeper().SleepMs(pause);
    RequestBudget* budget = bot.services.budget;
    int64_t sentMs = 0;
    if (budget != nullptr) {
      ExchangeCost cost = CostOf(spec, parts);
      cost.routine = bot.urgentRequests == 0;
      budget->Acquire(bot, cost);
      sentMs = ExchangeNowMs(bot);
    }
    // Built after any wait, so a signed query's time stamp is fresh.
    const HttpRequest request =
        BuildRequest(bot, spec, parts, spec.sign ? RequestTimestamp(bot) : 0);
    const HttpResponse response = bot.http().Send(request);
    if (budget != nullptr && !response.transportFailed) {
      budget->Observe(bot, response.headers, sentMs);
    }
    if (!response.transportFailed && response.status == 200) {
      const auto body =
          bot.replies.Parse(parts.target.substr(0, parts.target.find('?')), response.body);
      hooks.onSuccess(*body);
      ok = true;
    } else {
      Classify(bot, spec, response, hooks);
    }
  } catch (const std::exception& e) {
    try {
      ReportException(bot, Scrub(bot, e.what()), spec.label, true);
    } catch (...) {
      LogInfo(bot, "");
      throw;
    }
  }
  LogInfo(bot, "");
  return ok;
}

std::string QueryValue(const std::string& text) {
  return UrlEncode(text);
}

std::string Scrub(const Bot& bot, std::string text) {
  ReplaceAll(text, bot.SECRET, "***");
  std::string apiKey;
  try {
    apiKey = DecodeApiKey(bot);
  } catch (...) {
  }
  ReplaceAll(text, apiKey, "***");
  ReplaceAll(text, bot.LIC, "***");
  // A URL's query carries the signature and the account's parameters.
  size_t pos = 0;
  while ((pos = text.find("://", pos)) != std::string::npos) {
    const size_t end = text.find_first_of(" \t\r\n\"'", pos);
    const size_t query = text.find('?', pos);
    if (query != std::string::npos && (end == std::string::npos || query < end)) {
      text.erase(query, (end == std::string::npos ? text.size() : end) - query);
    }
    pos += 3;
  }
  pos = 0;
  while ((pos = text.find("signature=", pos)) != std::string::npos) {
    const size_t end = text.find_first_of("& \t\r\n\"'", pos);
    text.replace(pos, (end == std::string::npos ? text.size() : end) - pos, "signature=***");
    pos += 13;
  }
  return text;
}

}  // namespace vantrel
