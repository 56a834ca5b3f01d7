// What every HTTP client of the bot holds to, whatever carries the requests:
// https only (plain http only to this machine), a bounded reply, and errors
// that show the host but none of the request's secrets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace vantrel {

// The largest reply body read (4 MiB, far above any answer the bot asks
// for); a larger one ends the request as a transport failure.
inline constexpr size_t kLargestReply = 4u << 20;

// 127.0.0.0/8 in dotted form, "localhost" (any case) or "::1" / "[::1]".
bool IsLoopbackHost(std::string_view host);

// Empty when the URL may be requested, otherwise why not: only https, and
// plain http only to a loopback host. Parses with the client's own URL parser
// so the host checked is the host connected to. The text names the host only.
std::string CheckRequestUrl(const std::string& url);

// An error text with everything of the request that may carry a secret
// (path, query and its values, header values, body values) masked, so only
// the host can show through.
std::string ScrubRequestParts(std::string text, const HttpRequest& request);

// A request that never got an answer: status 500 with the reason.
HttpResponse TransportFailure(std::string error);

std::string LowerAscii(std::string_view text);
// Without leading blanks and trailing blanks or line ends.
std::string_view TrimBlanks(std::string_view s);

}  // namespace vantrel
