/*
 * Carries out an HTTP request over WinHTTP and returns the reply, or the reason there is none, as
 * an HttpResponse. Send passes the URL through CheckRequestUrl, which admits https and loopback
 * http only, then opens a connection and a request under the client's one session, sends, and
 * reads status, headers and body. ParseUrl serves both the check and the connection, so the host
 * that was judged is the host that is contacted. Refusals and failed exchanges come back through
 * TransportFailure, with a size cap on the body.
 */
#include "platform/win/winhttp_client.h"

#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <cstdlib>
#include <map>

#include "platform/win/win_text.h"

namespace vantrel {

namespace {

// Closes its handle at the end of the scope, so each early return in Send releases what was
// opened; a null handle is skipped.
struct Internet {
  HINTERNET h = nullptr;
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Filled by ParseUrl. After it returns true, host and pathAndQuery are not empty and scheme is
// lower case; after false the fields may be half filled and must not be used.
struct UrlParts {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;
  std::string scheme;
};

// WinHTTP's own parser, the same the request uses; false when it refuses the URL.
bool ParseUrl(const std::string& url, UrlParts& parts) {
  const std::wstring wide = Widen(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  // A length of -1 with a null pointer asks WinHttpCrackUrl for a pointer into the input and the
  // part's length. Nothing is copied, so wide must outlive the reads of c below.
  c.dwSchemeLength = static_cast<DWORD>(-1);
  c.dwHostNameLength = static_cast<DWORD>(-1);
  c.dwUrlPathLength = static_cast<DWORD>(-1);
  c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c))
    return false;
  parts.scheme = LowerAscii(Narrow(std::wstring_view(c.lpszScheme, c.dwSchemeLength)));
  parts.https = c.nScheme == INTERNET_SCHEME_HTTPS;
  parts.host.assign(c.lpszHostName, c.dwHostNameLength);
  parts.port = c.nPort;
  parts.pathAndQuery.assign(c.lpszUrlPath, c.dwUrlPathLength);
  parts.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (parts.pathAndQuery.empty()) parts.pathAndQuery = L"/";
  if (!parts.host.empty() && parts.host.front() == L'[' && parts.host.back() != L']') {
    // An IPv6 literal that the parser cut short (Wine's does): read it here.
    const size_t open = wide.find(L"://[");
    const size_t close = open == std::wstring::npos ? open : wide.find(L']', open);
    if (close == std::wstring::npos) return false;
    parts.host = wide.substr(open + 3, close - open - 2);
    const size_t rest = close + 1;
    const size_t path = wide.find_first_of(L"/?#", rest);
    const std::wstring port = wide.substr(rest, path == std::wstring::npos ? path : path - rest);
    if (!port.empty()) {
      // The size counts the colon, so one to five digits pass. That keeps wcstoul far from
      // overflow, and the range check after it refuses 0 and, say, 70000.
      if (port.size() < 2 || port.size() > 6 || port[0] != L':' ||
          port.find_first_not_of(L"0123456789", 1) != std::wstring::npos)
        return false;
      const unsigned long number = std::wcstoul(port.c_str() + 1, nullptr, 10);
      if (number == 0 || number > 65535) return false;
      parts.port = static_cast<INTERNET_PORT>(number);
    } else {
      parts.port = parts.https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    }
    parts.pathAndQuery = path == std::wstring::npos ? L"/" : wide.substr(path);
  }
  return !parts.host.empty();
}

// Fixed wording for the common failures; any other code keeps its number in the text, so it can
// still be looked up.
std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "Timeout was reached";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Could not resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Could not connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "Connection reset or closed by the server";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS handshake failed or the server's certificate was refused";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "Invalid reply from the server";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

// Returns the reply's headers with lower-case names, so a lookup need not care how the server
// wrote them. A name that occurs twice keeps its last value, and a failed query gives an empty
// map.
std::map<std::string, std::string> ReadHeaders(HINTERNET request) {
  std::map<std::string, std::string> headers;
  DWORD bytes = 0;
  // The first call passes no buffer and is expected to fail: it only reports the size needed, in
  // bytes rather than characters.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      nullptr, &bytes, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return headers;
  std::wstring raw(bytes / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
    return headers;
  // On success bytes no longer counts the terminating null, so this trims it off.
  raw.resize(bytes / sizeof(wchar_t));
  const std::string text = Narrow(raw);
  size_t start = text.find("\r\n");  // after the status line
  // start sits on the line break before the next header. In "HTTP/1.1 200 OK\r\nContent-Length:
  // 5\r\n\r\n" it goes from 15 to 34, then to the empty last line at 36, where the loop ends.
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const size_t end = text.find("\r\n", start);
    const std::string_view line =
        std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    // Splits at the first colon only, so a value that holds colons itself, such as a URL or a
    // time, stays whole. Lines without a colon are passed over.
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      headers[LowerAscii(TrimBlanks(line.substr(0, colon)))] =
          std::string(TrimBlanks(line.substr(colon + 1)));
    }
    start = end;
  }
  return headers;
}

std::string HostOf(const UrlParts& parts) {
  return Narrow(parts.host);
}

}  // namespace

// An empty result means the URL may be requested; otherwise the text is the reason for the
// refusal, which Send returns as its failure.
std::string CheckRequestUrl(const std::string& url) {
  UrlParts parts;
  if (!ParseUrl(url, parts)) return "Malformed request address";
  const std::string host = HostOf(parts);
  if (parts.scheme == "https") return "";
  if (parts.scheme == "http") {
    if (IsLoopbackHost(host)) return "";
    return "Plain http refused for host " + host + " (only loopback hosts; use https)";
  }
  return "Unsupported scheme " + parts.scheme + " for host " + host;
}

WinHttpClient::WinHttpClient() : session_(nullptr) {
  // May leave session_ null. The constructor does not throw for that; Send tests for it and
  // reports the failure on each request.
  session_ = WinHttpOpen(L"Vantrel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
  if (session_) {
    // TLS 1.2 at least (and 1.3 where the system has it).
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    // A system that does not know the TLS 1.3 flag can refuse the whole set, so the option is then
    // set again with TLS 1.2 alone.
    if (!WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
  }
  // Read once, here: a later change of the variable does not affect this client. An empty value
  // counts as unset.
  if (const char* ca = std::getenv("VANTREL_CA_FILE"); ca && *ca) caFileSet_ = true;
}

WinHttpClient::~WinHttpClient() {
  if (session_) WinHttpCloseHandle(static_cast<HINTERNET>(session_));
}

HttpResponse WinHttpClient::Send(const HttpRequest& request) {
  if (!session_) return TransportFailure("Cannot create the HTTP client");
  if (std::string refused = CheckRequestUrl(request.url); !refused.empty()) {
    return TransportFailure(refused);
  }
  UrlParts parts;
  // The result needs no test, since CheckRequestUrl has just parsed the same URL successfully.
  ParseUrl(request.url, parts);
  const std::string host = HostOf(parts);
  if (parts.https && caFileSet_) {
    // WinHTTP trusts the system's store only; quietly ignoring the file
    // would trust more (or other) than the operator asked for.
    return TransportFailure(
        "VANTREL_CA_FILE is not supported on Windows; add the certificate "
        "to the system's certificate store (host " +
        host + ")");
  }
  if (request.method != "GET" && request.method != "POST" && request.method != "DELETE") {
    return TransportFailure("Unsupported method " + request.method);
  }

  // Declared before call, so it is destroyed after it: the request handle closes before the
  // connection it belongs to. If connecting fails, call.h stays null too, and one test below
  // covers both.
  Internet connection;
  connection.h =
      WinHttpConnect(static_cast<HINTERNET>(session_), parts.host.c_str(), parts.port, 0);
  Internet call;
  if (connection.h) {
    call.h = WinHttpOpenRequest(
        connection.h, Widen(request.method).c_str(), parts.pathAndQuery.c_str(), nullptr,
        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, parts.https ? WINHTTP_FLAG_SECURE : 0);
  }
  // Takes the code as an argument, so GetLastError is read before the string work here can
  // overwrite it. The text goes through ScrubRequestParts before the host is added.
  auto failed = [&](DWORD code) {
    return TransportFailure(ScrubRequestParts(ErrorText(code), request) + " (host " + host + ")");
  };
  if (!call.h) return failed(GetLastError());

  // The whole exchange is bounded by timeoutMs at each step WinHTTP has.
  const int total = static_cast<int>(request.timeoutMs);
  const int connect = static_cast<int>(request.connectTimeoutMs);
  // The order is resolve, connect, send, receive: the name lookup and the connect each get
  // connectTimeoutMs, sending and receiving each get timeoutMs.
  WinHttpSetTimeouts(call.h, connect, connect, total, total);
  // A POST (a new order) goes on a connection of its own: on a reused one
  // that closes without an answer the request could be sent again, and a
  // copy of an order that filled at once buys twice.
  if (!request.keepAlive || request.method == "POST") {
    DWORD off = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(call.h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  }
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  // A 3xx reply goes back to the caller as it is. Following it would contact an address that
  // CheckRequestUrl has not seen.
  WinHttpSetOption(call.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);

  std::string headerText;
  for (const auto& header : request.headers) headerText += header + "\r\n";
  if (!request.contentType.empty()) headerText += "Content-Type: " + request.contentType + "\r\n";
  if (!request.userAgent.empty()) headerText += "User-Agent: " + request.userAgent + "\r\n";
  if (!request.keepAlive) headerText += "Connection: close\r\n";
  const std::wstring wideHeaders = Widen(headerText);

  const bool hasBody = request.method == "POST" || !request.body.empty();
  void* body = hasBody && !request.body.empty() ? const_cast<char*>(request.body.data()) : nullptr;
  const DWORD bodySize = hasBody ? static_cast<DWORD>(request.body.size()) : 0;
  // A header length of -1 lets WinHTTP measure the null-terminated string. bodySize is given
  // twice, as the data passed here and as the total, so the whole body goes out with this call.
  // The receive runs only if the send succeeded, so GetLastError belongs to the call that failed.
  if (!WinHttpSendRequest(call.h,
                          wideHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideHeaders.c_str(),
                          static_cast<DWORD>(-1L), body, bodySize, bodySize, 0) ||
      !WinHttpReceiveResponse(call.h, nullptr)) {
    return failed(GetLastError());
  }

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(call.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failed(GetLastError());
  response.headers = ReadHeaders(call.h);
  const std::string tooLarge =
      "Reply larger than " + std::to_string(kLargestReply) + " bytes refused (host " + host + ")";
  // A reply that announces its size is refused before any of it is read.
  if (auto length = response.headers.find("content-length"); length != response.headers.end()) {
    // A number too large for strtoull comes back as its maximum and is refused as well. Text
    // without digits gives 0 and leaves the limit to the loop below.
    if (std::strtoull(length->second.c_str(), nullptr, 10) > kLargestReply)
      return TransportFailure(tooLarge);
  }
  while (true) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(call.h, &available)) return failed(GetLastError());
    if (available == 0) break;
    // Checked before the buffer grows, so the body never exceeds kLargestReply and the subtraction
    // cannot go below zero. With a limit of 100 and 60 bytes held, 40 more are taken and 41
    // refused.
    if (available > kLargestReply - response.body.size()) return TransportFailure(tooLarge);
    const size_t before = response.body.size();
    response.body.resize(before + available);
    DWORD got = 0;
    if (!WinHttpReadData(call.h, response.body.data() + before, available, &got))
      return failed(GetLastError());
    // A read may deliver less than was announced; cutting back to got keeps the unused zero bytes
    // out of the body.
    response.body.resize(before + got);
  }
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace vantrel
