/*
 * Carries the bot's HTTP requests to the simulated exchange in virtual time. Send splits the URL,
 * counts the request, moves the shared clock by half the latency, lets the REST layer handle it,
 * then moves the clock again for the way back. A hook or onMove may throw out of Send midway; the
 * request's total is already counted by then.
 */
#include "backtest/virtual_services.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace backtest {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "https://host:port/path?query" → path and query.
void SplitUrl(const std::string& url, std::string* path, std::string* query) {
  size_t start = url.find("://");
  // Adding 3 skips "://", so the search finds the slash after the host.
  start = start == std::string::npos ? 0 : url.find('/', start + 3);
  if (start == std::string::npos) {
    *path = "/";
    query->clear();
    return;
  }
  const size_t q = url.find('?', start);
  *path = url.substr(start, q == std::string::npos ? std::string::npos : q - start);
  *query = q == std::string::npos ? "" : url.substr(q + 1);
}

vantrel::HttpResponse TransportFailure(std::string error) {
  vantrel::HttpResponse response;
  response.status = 500;
  response.transportFailed = true;
  response.error = std::move(error);
  return response;
}

}  // namespace

void VirtualTime::SleepMs(int64_t ms) {
  Advance(ms);
}

// onMove is called even for zero or negative ms, though the clock then stays put.
void VirtualTime::Advance(int64_t ms) {
  if (ms > 0) now_ += ms;
  if (onMove) onMove(now_);
}

// Moves forward only, and without calling onMove.
void VirtualTime::JumpTo(int64_t ms) {
  if (ms > now_) now_ = ms;
}

// Times must not go backwards: 25000 and 29999 share window 2, 30000 starts window 3 with a count
// of 1.
void PlacementTally::Note(int64_t timeMs) {
  ++total;
  ++perDay[timeMs / 86400000];
  const int64_t window = timeMs / 10000;
  inWindow_ = window == window_ ? inWindow_ + 1 : 1;
  window_ = window;
  peakPer10s = std::max(peakPer10s, inWindow_);
}

vantrel::HttpResponse InProcessHttp::Send(const vantrel::HttpRequest& request) {
  sim::RestRequest rr;
  rr.method = request.method;
  SplitUrl(request.url, &rr.path, &rr.query);
  if (!rr.path.starts_with("/api/") && !rr.path.starts_with("/sapi/")) {
    ++counts_.telegram;
    vantrel::HttpResponse ok;
    ok.status = 200;
    ok.body = R"({"ok":true,"result":{}})";
    return ok;
  }
  ++counts_.total;
  if (rr.method != "GET") ++counts_.orderCalls;
  rr.body = request.body;
  for (const auto& header : request.headers) {
    const size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    size_t value = colon + 1;
    while (value < header.size() && header[value] == ' ') ++value;
    // Names are lowered here, so lookups must use lower case.
    rr.headers[Lower(header.substr(0, colon))] = header.substr(value);
  }
  if (!request.contentType.empty()) rr.headers["content-type"] = request.contentType;
  // Half the round trip on the way there, half on the way back.
  time_.Advance(latencyMs_ / 2);
  if (rr.method == "POST" &&
      (rr.path == "/api/v3/order" || rr.path == "/api/v3/order/cancelReplace"))
    counts_.placements.Note(time_.Now());
  if (beforeHandle) beforeHandle(rr);
  sim::RestResponse answer = rest_.Handle(rr, time_.Now());
  if (afterHandle) afterHandle(rr, answer);
  // Subtracting the half keeps an odd millisecond: a latency of 5 is 2 out and 3 back.
  const int64_t wait = answer.delayMs + latencyMs_ - latencyMs_ / 2;
  // The exchange has already handled the request, so whatever it changed stands although the bot
  // sees a timeout. Latency is not part of the comparison.
  if (answer.delayMs > 0 && answer.delayMs >= request.timeoutMs) {
    time_.Advance(request.timeoutMs);
    return TransportFailure("Operation timed out after " + std::to_string(request.timeoutMs) +
                            " milliseconds with 0 bytes received");
  }
  time_.Advance(wait);
  if (answer.dropConnection) return TransportFailure("Empty reply from server");
  vantrel::HttpResponse response;
  response.status = answer.status;
  response.body = std::move(answer.body);
  for (auto& [name, value] : answer.headers) response.headers[Lower(name)] = value;
  return response;
}

void QuietConsole::Write(std::string_view text) {
  if (echo) std::cerr << text;
}

}  // namespace backtest
