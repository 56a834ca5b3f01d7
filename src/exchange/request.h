// The one request skeleton every exchange call runs (market, account, order,
// history and profit calls alike). A call states only what differs from the
// others: its CallSpec row, how its query is built and how it reads answers.
//
// RunRequest does, in this order:
//   1. cycleWeight += weight
//   2. LogInfo(startLine)
//   3. sleep round-half-even(weight * HTTP_PAUSE / pauseDivisor) ms
//      (no sleep when pauseDivisor is 0, the weight is 0 or the pause is 0)
//      then, with a shared request budget, books the exchange's charge for
//      the request there, waiting while it would cross a limit; every answer's
//      usage headers go back to the budget
//   4. (the call has set its failure result before calling)
//   5. client settings: protocol 1.1, keep-alive, 15 s time-outs; the form
//      content type and the user agent when formHeaders is set
//   6. the address from ApiBaseUrl() + target; for a signed call the query is
//      built now (after the pause, so its time stamp is fresh), signed, and
//      sent in the address (GET) or as the body (POST, DELETE, the address
//      then carrying only "?&signature=..."), with the X-MBX-APIKEY header
//   7. sends
//   8. status 200: parses the body and calls hooks.onSuccess; its return ends
//      the call with true (a body byte-identical to the last one this path
//      answered reuses that parse: Bot::replies)
//   9. anything else: the classification (time check, error lines, ban)
//  10. always: LogInfo("") (the log separator)
// Every exception inside (a body that is not JSON, a missing member, a number
// that does not convert, a signing failure, a transport failure) ends in the
// exception report with the row's label, printed and logged. Its text never
// carries SECRET, the API key, a signature or a URL's query.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "state/bot.h"

namespace vantrel {

// How a ban of unstated length (418/429 without a Retry-After) raises HTTP_PAUSE.
enum class BanRule {
  kDouble,          // HTTP_PAUSE * 2 (GetBalance)
  kDoublePlus2000,  // HTTP_PAUSE * 2 + 2000 (every other call)
};

// Where the classification runs the "-1021" time check (400 with that code
// calls SyncNtpTime). Only the log order differs.
enum class TimeCheck {
  kNone,             // unsigned calls, and calls that check inside their hooks
  kFirst,            // before the error lines (most signed calls)
  kAfterErrorLines,  // GetBalance
  kLast,             // after the ban handling (TradeFee)
};

struct CallSpec {
  const char* startLine;    // "Getting Balance ..."
  int weight;               // added to cycleWeight
  int pauseDivisor;         // 10, 100 (OrderCancel), 0 = no pause (GetRSI)
  const char* method;       // "GET", "POST", "DELETE"
  bool sign;                // signed: time-stamped query, signature, API key header
  bool formHeaders;         // sets the form content type and the user agent
  const char* errorPrefix;  // "Get Balance : HTTP Error Code : "
  const char* label;        // exception label, " GetBalance"
  BanRule ban = BanRule::kDoublePlus2000;
  TimeCheck timeCheck = TimeCheck::kFirst;
  // CheckOrder/CheckOrderStatus: a request that got no answer at all prints
  // nothing and runs no classification.
  bool silentOnTransportFailure = false;
};

// What to send. `target` is the path after the host: for an unsigned call with
// its whole query ("/api/v3/depth?limit=5&symbol=BTCUSDT"); for a signed call
// the bare path ("/api/v3/account"), the skeleton adds "?". `query` builds the
// signed query from the request time stamp, parameters in the call's order,
// e.g. "symbol=BTCUSDT&recvWindow=5000&timestamp=" + std::to_string(ts).
struct RequestParts {
  std::string target;
  std::function<std::string(int64_t timestamp)> query;
};

// The call's readers. Each may throw; an exception ends in the report.
struct CallHooks {
  // Required: reads a 200 answer and stores what it read.
  std::function<void(const nlohmann::json& body)> onSuccess;
  // Optional: an answer that arrived with a status other than 200, before the
  // common classification (OrderCancel's "Unknown order sent.", CheckOrder's
  // 400 answers). Not called on a transport failure.
  std::function<void(int status, const nlohmann::json& body)> onRefusal;
  // Optional: replaces the default error-code line ("if the body has "code":
  // LogError(errorPrefix + code)"); runs right after "HTTP Result Code : "
  // (the order calls' extra lines and result texts).
  std::function<void(const nlohmann::json& body)> errorLines;
};

// Steps 5-6 alone, without I/O other than reading the key file for RSA: the
// request a call sends at this time stamp.
HttpRequest BuildRequest(const Bot& bot, const CallSpec& spec, const RequestParts& parts,
                         int64_t timestamp);

// The longest ban the exchange gives (3 days); no wait of the bot is longer.
inline constexpr int64_t kLongestBanMs = 3LL * 24 * 60 * 60 * 1000;

// Runs the skeleton once. True only when the answer was 200 and onSuccess
// returned normally.
bool RunRequest(Bot& bot, const CallSpec& spec, const RequestParts& parts, const CallHooks& hooks);

// The signature appended after "&signature=": HMAC-SHA256 lower-case hex with
// SECRET; when SECRET is empty, RSA (or the key's own scheme) over SHA-256
// with "Private_key.pem", Base64, percent-encoded. Throws when it cannot sign.
std::string SignQuery(const Bot& bot, const std::string& query);

// A parameter value as it travels in a query: percent-encoded, so that a
// text from the command line or a file can never add or change parameters.
// The exchange's symbols, ids and numbers pass unchanged.
std::string QueryValue(const std::string& text);

// `text` with SECRET, the API key, signatures and URL queries blanked out.
std::string Scrub(const Bot& bot, std::string text);

}  // namespace vantrel
