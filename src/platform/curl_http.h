// The real HttpClient over libcurl.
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
// plain http only to a loopback host. Parses with libcurl's own URL parser so
// the host checked is the host connected to. The text names the host only.
std::string CheckRequestUrl(const std::string& url);

// A curl error text with everything of the request that may carry a secret
// (path, query and its values, header values, body values) masked, so only
// the host can show through.
std::string ScrubRequestParts(std::string text, const HttpRequest& request);

// TLS peer and host verification always on; VANTREL_CA_FILE, when set,
// replaces the system CA bundle. One easy handle is reused per client, so a
// keep-alive request reuses the previous connection.
class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpResponse Send(const HttpRequest& request) override;

 private:
  void* easy_;  // CURL*
  std::string caFile_;
};

}  // namespace vantrel
