// The seams between the bot and the outside world. Every module reaches the
// clock, sleep, the console, HTTP and the time servers only through these, so
// tests swap in the doubles of tests/support (a virtual clock whose sleep moves
// time, a recording console, scripted HTTP and NTP answers).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // True UTC, milliseconds since 1970-01-01.
  virtual int64_t UtcMillis() const = 0;
  // Offset of local time from UTC in minutes right now, daylight saving included.
  virtual int LocalOffsetMinutes() const = 0;
  // The zone's standard offset from UTC in minutes, without daylight saving.
  virtual int StandardOffsetMinutes() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepMs(int64_t ms) = 0;
};

// Console colours are the codes 0..15 (Black .. White). The console applies
// the masks itself: text colour keeps code & 143, background code & 7.
class Console {
 public:
  virtual ~Console() = default;
  virtual void SetTextColor(int code) = 0;
  virtual void SetBackground(int code) = 0;
  virtual void Write(std::string_view text) = 0;
  virtual void Flush() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Reads one line; false at end of input.
  virtual bool ReadLine(std::string& line) = 0;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, DELETE
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::string contentType;  // empty: the client's default
  std::string userAgent;    // empty: the client's default
  long timeoutMs = 15000;
  long connectTimeoutMs = 15000;
  bool keepAlive = true;
};

struct HttpResponse {
  // 500 with `error` set when the request never got an answer.
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string error;
  bool transportFailed = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResponse Send(const HttpRequest& request) = 0;
};

class NtpClient {
 public:
  virtual ~NtpClient() = default;
  // The server's UTC time in milliseconds since 1970 (round trip corrected),
  // or nothing when it did not answer within timeoutMs.
  virtual std::optional<int64_t> QueryUtcMillis(const std::string& hostPort, int timeoutMs) = 0;
};

// Days since 1899-12-30, the date-time form the saved state and the timers use.
using DateTime = double;
constexpr double kUnixEpochDays = 25569.0;
constexpr double kMsPerDay = 86400000.0;

inline DateTime UnixMillisToDateTime(int64_t ms) {
  return kUnixEpochDays + static_cast<double>(ms) / kMsPerDay;
}

}  // namespace vantrel
