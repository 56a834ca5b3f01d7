// An HTTP/1.1 answer as bytes, laid out as exchange-sim has always sent them
// (clients and recorded fixtures compare them byte for byte): the status line,
// the headers sorted by name regardless of case, then the body.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the ones below
  std::string contentType;                                   // empty: no Content-Type
  std::string body;
};

// The reason phrase of a status; "Internal Server Error" for one without.
const char* HttpStatusText(int status);

// `keepAlive`: the connection stays open (a Keep-Alive header), else
// "Connection: close". A HEAD answer carries no body, its length all the same.
std::string WriteHttpAnswer(const HttpAnswer& answer, bool headRequest, bool keepAlive);

// Idle keep-alive connections are closed after this long; the answers say so.
inline constexpr int kKeepAliveSeconds = 10;

}  // namespace sim
