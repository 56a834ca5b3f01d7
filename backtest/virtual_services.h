// The bot's services for a run in virtual time: one clock that the bot's
// sleeps move, an HTTP client that hands every request to exchange-sim's REST
// layer in-process, a time server that answers with the same clock, and a
// console that is silent unless asked to echo.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/services.h"
#include "rest/rest_api.h"

namespace backtest {

// UTC only: a backtest's timers must not depend on the machine's zone.
class VirtualTime : public vantrel::Clock, public vantrel::Sleeper {
 public:
  explicit VirtualTime(int64_t startMs) : now_(startMs) {}
  int64_t UtcMillis() const override { return now_; }
  int LocalOffsetMinutes() const override { return 0; }
  int StandardOffsetMinutes() const override { return 0; }
  void SleepMs(int64_t ms) override;
  // Moves the clock without a sleep (time a request spent on the wire).
  void Advance(int64_t ms);
  void JumpTo(int64_t ms);
  int64_t Now() const { return now_; }

  // Called after every move of the clock (a sleep or an advance); it may
  // throw to end or crash the bot at that instant.
  std::function<void(int64_t nowMs)> onMove;

 private:
  int64_t now_;
};

// New orders (placements and cancel-replaces, which the exchange counts
// against the account's order limits) in the exchange's fixed windows: each
// 10 s from :00 and each UTC day.
class PlacementTally {
 public:
  void Note(int64_t timeMs);
  int64_t total = 0;
  int64_t peakPer10s = 0;
  std::map<int64_t, int64_t> perDay;  // UTC day number -> placements

 private:
  int64_t window_ = -1;
  int64_t inWindow_ = 0;
};

struct RequestCounts {
  int64_t total = 0;       // every request the bot sent to the exchange
  int64_t orderCalls = 0;  // POST/DELETE/PUT: placing, cancelling, replacing
  int64_t telegram = 0;    // notices, answered and dropped
  PlacementTally placements;
};

// Routes /api and /sapi paths to the REST layer and answers everything else
// (Telegram notices) with a plain success.
class InProcessHttp : public vantrel::HttpClient {
 public:
  InProcessHttp(sim::RestApi& rest, VirtualTime& time, int64_t latencyMs)
      : rest_(rest), time_(time), latencyMs_(latencyMs) {}
  vantrel::HttpResponse Send(const vantrel::HttpRequest& request) override;

  const RequestCounts& Counts() const { return counts_; }
  // Called before and after the exchange handles a request (a crash may be
  // injected at either point: before, the request is lost; after, the
  // answer is).
  std::function<void(const sim::RestRequest&)> beforeHandle;
  std::function<void(const sim::RestRequest&, const sim::RestResponse&)> afterHandle;

 private:
  sim::RestApi& rest_;
  VirtualTime& time_;
  int64_t latencyMs_;
  RequestCounts counts_;
};

class VirtualNtp : public vantrel::NtpClient {
 public:
  explicit VirtualNtp(const VirtualTime& time) : time_(time) {}
  std::optional<int64_t> QueryUtcMillis(const std::string&, int) override {
    return time_.UtcMillis();
  }

 private:
  const VirtualTime& time_;
};

// Writes nothing unless `echo` is set (then to standard error, uncoloured).
class QuietConsole : public vantrel::Console {
 public:
  void SetTextColor(int) override {}
  void SetBackground(int) override {}
  void Write(std::string_view text) override;
  void Flush() override {}
  void SetTitle(const std::string&) override {}
  bool ReadLine(std::string&) override { return false; }
  bool echo = false;
};

}  // namespace backtest
