#include "platform/curl_http.h"

#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool IsDottedLoopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    int value = -1;
    if (part.empty() || part.size() > 3) return false;
    auto res = std::from_chars(part.data(), part.data() + part.size(), value);
    if (res.ec != std::errc() || res.ptr != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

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
    parts.scheme = Lower(scheme);
    parts.host = host;
  }
  curl_free(scheme);
  curl_free(host);
  return ok;
}

void Mask(std::string& text, std::string_view secret) {
  if (secret.size() < 3) return;  // too short to carry a secret, too common to mask
  size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "***");
    pos += 3;
  }
}

// Masks each value of an a=b&c=d text and the text itself.
void MaskPairs(std::string& text, std::string_view pairs) {
  Mask(text, pairs);
  while (!pairs.empty()) {
    const auto amp = pairs.find('&');
    const std::string_view pair = pairs.substr(0, amp);
    const auto eq = pair.find('=');
    Mask(text, eq == std::string_view::npos ? pair : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    pairs.remove_prefix(amp + 1);
  }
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
    headers[Lower(Trim(line.substr(0, colon)))] = std::string(Trim(line.substr(colon + 1)));
  }
  return size * count;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResponse Failure(std::string error) {
  HttpResponse response;
  response.status = 500;
  response.transportFailed = true;
  response.error = std::move(error);
  return response;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return Lower(host) == "localhost" || host == "::1" || IsDottedLoopback(host);
}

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

std::string ScrubRequestParts(std::string text, const HttpRequest& request) {
  std::string_view url = request.url;
  const auto scheme = url.find("://");
  const std::string_view afterScheme =
      scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const auto pathStart = afterScheme.find_first_of("/?#");
  if (pathStart != std::string_view::npos) {
    const std::string_view pathAndQuery = afterScheme.substr(pathStart);
    Mask(text, pathAndQuery);
    const auto question = pathAndQuery.find('?');
    if (question != std::string_view::npos) {
      Mask(text, pathAndQuery.substr(0, question));
      MaskPairs(text, pathAndQuery.substr(question + 1));
    } else if (pathAndQuery.size() > 1) {
      Mask(text, pathAndQuery);
    }
  }
  for (const auto& header : request.headers) {
    const auto colon = header.find(':');
    if (colon != std::string::npos) Mask(text, Trim(std::string_view(header).substr(colon + 1)));
  }
  MaskPairs(text, request.body);
  return text;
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
  if (!easy_) return Failure("Cannot create the HTTP client");
  if (std::string refused = CheckRequestUrl(request.url); !refused.empty()) {
    return Failure(refused);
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
    return Failure("Unsupported method " + request.method);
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
    return Failure("Reply larger than " + std::to_string(kLargestReply) + " bytes refused (host " +
                   parts.host + ")");
  }
  if (code != CURLE_OK) {
    UrlParts parts;
    ParseUrl(request.url, parts);
    std::string error = curl_easy_strerror(code);
    if (errorBuffer[0] != '\0') error += ": " + std::string(Trim(errorBuffer));
    return Failure(ScrubRequestParts(error, request) + " (host " + parts.host + ")");
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace vantrel
