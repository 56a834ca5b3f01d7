// The real HttpClient on Windows, over WinHTTP: TLS verified against the
// system's certificate store, one session per client so a keep-alive request
// reuses the previous connection.
#pragma once

#include <string>

#include "platform/http_rules.h"
#include "platform/services.h"

namespace vantrel {

class WinHttpClient : public HttpClient {
 public:
  WinHttpClient();
  ~WinHttpClient() override;
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  HttpResponse Send(const HttpRequest& request) override;

 private:
  void* session_;  // HINTERNET
  bool caFileSet_ = false;
};

}  // namespace vantrel
