// The real HttpClient over libcurl.
#pragma once

#include <string>

#include "platform/http_rules.h"
#include "platform/services.h"

namespace vantrel {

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
