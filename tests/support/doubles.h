// Test doubles for the seams of platform/services.h.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "state/bot.h"

namespace vantrel::testing {

// A clock that only moves when code sleeps (or a test advances it).
class VirtualClock : public Clock, public Sleeper {
 public:
  explicit VirtualClock(int64_t utcMillis = 1700000000000, int offsetMinutes = 0)
      : now_(utcMillis), local_(offsetMinutes), standard_(offsetMinutes) {}
  int64_t UtcMillis() const override { return now_; }
  int LocalOffsetMinutes() const override { return local_; }
  int StandardOffsetMinutes() const override { return standard_; }
  void SleepMs(int64_t ms) override {
    sleeps.push_back(ms);
    now_ += ms;
  }
  void Advance(int64_t ms) { now_ += ms; }
  void SetUtcMillis(int64_t ms) { now_ = ms; }
  void SetOffsets(int localMinutes, int standardMinutes) {
    local_ = localMinutes;
    standard_ = standardMinutes;
  }
  // Sets the local wall-clock time (offset unchanged).
  void SetLocal(int year, int month, int day, int hour, int minute, int second = 0);

  std::vector<int64_t> sleeps;

 private:
  int64_t now_;
  int local_;
  int standard_;
};

// Records what is written, with the colours in force for each piece.
class RecordingConsole : public Console {
 public:
  struct Piece {
    std::string text;
    int textColor;
    int background;
  };
  void SetTextColor(int code) override { text_ = code & 143; }
  void SetBackground(int code) override { background_ = code & 7; }
  void Write(std::string_view text) override {
    pieces.push_back({std::string(text), text_, background_});
  }
  void Flush() override {}
  void SetTitle(const std::string& t) override { title = t; }
  bool ReadLine(std::string& line) override {
    if (input.empty()) return false;
    line = input.front();
    input.pop_front();
    return true;
  }
  // Everything written, as plain text.
  std::string Text() const;
  // The complete lines written (split on "\n").
  std::vector<std::string> Lines() const;
  int textColor() const { return text_; }
  int background() const { return background_; }
  void Clear() { pieces.clear(); }

  std::vector<Piece> pieces;
  std::deque<std::string> input;
  std::string title;

 private:
  int text_ = 15;
  int background_ = 0;
};

// Answers requests from a script and records every request.
class ScriptedHttp : public HttpClient {
 public:
  HttpResponse Send(const HttpRequest& request) override;

  // Queue an answer for the next request (first in, first out).
  void Reply(int status, std::string body, std::map<std::string, std::string> headers = {});
  void FailTransport(std::string error = "Couldn't connect to server");
  // Used when the queue is empty; by default a transport failure.
  std::function<HttpResponse(const HttpRequest&)> fallback;

  std::vector<HttpRequest> requests;
  std::deque<HttpResponse> answers;
};

class ScriptedNtp : public NtpClient {
 public:
  std::optional<int64_t> QueryUtcMillis(const std::string& hostPort, int timeoutMs) override {
    asked.push_back(hostPort);
    lastTimeoutMs = timeoutMs;
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<std::optional<int64_t>> answers;
  std::vector<std::string> asked;
  int lastTimeoutMs = 0;
};

// A Bot wired to fresh doubles, pair USDT/BTC LONG unless changed.
struct TestRig {
  TestRig();
  VirtualClock clock;
  RecordingConsole console;
  ScriptedHttp http;
  ScriptedNtp ntp;
  Bot bot;
};

// Runs a test inside a fresh temporary working directory, restored after.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Sets (or, with nullptr, removes) environment variables for a test and puts
// back what they were when it ends.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(const std::string& name, const char* value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The user's private folder (platform/private_folder.h) inside folder: TMPDIR
// set to it and XDG_RUNTIME_DIR removed for the scope.
struct PrivateFolderIn {
  explicit PrivateFolderIn(const std::filesystem::path& folder);
  ScopedEnv env;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace vantrel::testing
