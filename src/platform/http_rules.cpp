/*
 * Holds the checks and text clean-up the HTTP client relies on around a transfer. Before a
 * request, the host is tested as text alone, with no name lookup, to decide whether plain http is
 * allowed. After a failed one, the error text is scrubbed against the pieces of the request, then
 * wrapped as a response. The functions share no state, so their order matters only inside the
 * scrubbing, where longer pieces are masked before the shorter ones they contain.
 */
#include "platform/http_rules.h"

#include <cctype>
#include <charconv>

namespace vantrel {

namespace {

bool IsDottedLoopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    int value = -1;
    if (part.empty() || part.size() > 3) return false;
    auto res = std::from_chars(part.data(), part.data() + part.size(), value);
    // The end pointer must reach the end of the part, since from_chars stops quietly at the first
    // foreign character: "12a" would otherwise count as 12.
    if (res.ec != std::errc() || res.ptr != part.data() + part.size() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == 127;
}

void Mask(std::string& text, std::string_view secret) {
  if (secret.size() < 3) return;  // too short to carry a secret, too common to mask
  size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "***");
    // Steps over the three asterisks just written, so a secret that is itself "***" cannot match
    // its own mask forever.
    pos += 3;
  }
}

// Masks each value of an a=b&c=d text and the text itself.
void MaskPairs(std::string& text, std::string_view pairs) {
  // The whole text goes first: once a value inside it is masked, the full string no longer matches
  // and its names would stay readable.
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

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result points into the caller's characters and must not outlive them.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

HttpResponse TransportFailure(std::string error) {
  HttpResponse response;
  response.status = 500;
  // Tells this made-up 500 apart from one a server really sent.
  response.transportFailed = true;
  response.error = std::move(error);
  return response;
}

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return LowerAscii(host) == "localhost" || host == "::1" || IsDottedLoopback(host);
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
    if (colon != std::string::npos)
      Mask(text, TrimBlanks(std::string_view(header).substr(colon + 1)));
  }
  MaskPairs(text, request.body);
  return text;
}

}  // namespace vantrel
