#include "platform/curl_http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

// libcurl's parser, the same the transfer uses; false when it refuses the URL.
bool ParseUrl(const std::string& url, UrlParts& parts) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* scheme = nullptr;
  char* host = nullptr;
  const bool ok = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    parts.scheme = LowerAscii(scheme);
    parts.host = host;
  }
  curl_free(scheme);
  curl_free(host);
  return ok;
}

struct BodySink {
  std::string* body;
  bool overflowed = false;
};

// Taking less than offered makes libcurl abort the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (n > kLargestReply - sink.body->size()) {
    sink.overflowed = true;
    return 0;
  }
  sink.body->append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
  const std::string_view line(data, size * count);
  // A new status line (after a 100 Continue, say) starts a new header block.
  if (line.substr(0, 5) == "HTTP/") {
    headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers[LowerAscii(TrimBlanks(line.substr(0, colon)))] =
        std::string(TrimBlanks(line.substr(colon + 1)));
  }
  return size * count;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string CheckRequestUrl(const std::string& url) {
  UrlParts parts;
  if (!ParseUrl(url, parts)) return "Malformed request address";
  if (parts.scheme == "https") return "";
  if (parts.scheme == "http") {
    if (IsLoopbackHost(parts.host)) return "";
    return "Plain http refused for host " + parts.host + " (only loopback hosts; use https)";
  }
  return "Unsupported scheme " + parts.scheme + " for host " + parts.host;
}

CurlHttpClient::CurlHttpClient() : easy_(nullptr) {
  GlobalInit();
  easy_ = curl_easy_init();
  if (const char* ca = std::getenv("VANTREL_CA_FILE"); ca && *ca) caFile_ = ca;
}

CurlHttpClient::~CurlHttpClient() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

HttpResponse CurlHttpClient::Send(const HttpRequest& request) {
  if (!easy_) return TransportFailure("Cannot create the HTTP client");
  if (std::string refused = CheckRequestUrl(request.url); !refused.empty()) {
    return TransportFailure(refused);
  }
  CURL* curl = static_cast<CURL*>(easy_);
  // Reset drops the options of the last request but keeps its live connection.
  curl_easy_reset(curl);

  HttpResponse response;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, request.keepAlive ? 0L : 1L);
  // On a reused connection that closes without a byte of answer, libcurl sends
  // the request again by itself. For a POST (a new order) the first copy may
  // have been taken, and a copy of an order that filled at once buys twice:
  // a POST goes on a connection of its own, and a lost answer is ours to
  // look into.
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, request.method == "POST" ? 1L : 0L);
  if (!request.userAgent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST" || request.method == "DELETE") {
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    }
    if (request.method == "DELETE") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else {
    return TransportFailure("Unsupported method " + request.method);
  }

  curl_slist* headers = nullptr;
  auto addHeader = [&headers](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
  };
  for (const auto& header : request.headers) addHeader(header);
  if (!request.contentType.empty()) addHeader("Content-Type: " + request.contentType);
  addHeader("Expect:");  // no 100-continue round trip before a body
  if (!request.keepAlive) addHeader("Connection: close");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  BodySink sink{&response.body};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // A reply that announces its size is refused before any of it is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kLargestReply));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);

  const CURLcode code = curl_easy_perform(curl);
  // The handle outlives this call: it must not keep pointers into it.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);

  if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
    UrlParts parts;
    ParseUrl(request.url, parts);
    return TransportFailure("Reply larger than " + std::to_string(kLargestReply) +
                            " bytes refused (host " + parts.host + ")");
  }
  if (code != CURLE_OK) {
    UrlParts parts;
    ParseUrl(request.url, parts);
    std::string error = curl_easy_strerror(code);
    if (errorBuffer[0] != '\0') error += ": " + std::string(TrimBlanks(errorBuffer));
    return TransportFailure(ScrubRequestParts(error, request) + " (host " + parts.host + ")");
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace vantrel
