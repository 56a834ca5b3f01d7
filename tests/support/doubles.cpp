/*
 * Gives a test full control over the program's clock, console and network, and lets it read back
 * what was sent, printed or slept. TestRig owns the doubles and hands their addresses to its Bot;
 * a test queues its answers first, runs the code, then looks at what was recorded. The folder and
 * environment helpers undo their changes in their destructors, so they have to be created before
 * the code that depends on them and outlive it.
 */
#include "support/doubles.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "state/numbers.h"

namespace vantrel::testing {

void VirtualClock::SetLocal(int year, int month, int day, int hour, int minute, int second) {
  DateTimeParts p;
  p.year = year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  p.minute = minute;
  p.second = second;
  const double days = EncodeDateTime(p) - kUnixEpochDays;
  // The days are fractional, so half a millisecond is added away from zero before the cast cuts
  // the rest off. Subtracting the offset then turns local time into UTC: 01:00 on 1 January 1970
  // at offset 60 gives 3600000 - 60 * 60000 = 0.
  now_ = static_cast<int64_t>(days * kMsPerDay + (days >= 0 ? 0.5 : -0.5)) -
         static_cast<int64_t>(local_) * 60000;
}

std::string RecordingConsole::Text() const {
  std::string out;
  for (const auto& p : pieces) out += p.text;
  return out;
}

std::vector<std::string> RecordingConsole::Lines() const {
  std::vector<std::string> lines;
  std::string current;
  for (char c : Text()) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Text after the last newline counts as a line too: "a\n\nb" gives a, an empty line and b.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

HttpResponse ScriptedHttp::Send(const HttpRequest& request) {
  // Recorded before an answer is chosen, so requests that fail are listed as well.
  requests.push_back(request);
  if (!answers.empty()) {
    HttpResponse r = answers.front();
    answers.pop_front();
    return r;
  }
  if (fallback) return fallback(request);
  HttpResponse r;
  r.status = 500;
  r.transportFailed = true;
  r.error = "no scripted answer";
  return r;
}

void ScriptedHttp::Reply(int status, std::string body, std::map<std::string, std::string> headers) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  answers.push_back(std::move(r));
}

void ScriptedHttp::FailTransport(std::string error) {
  HttpResponse r;
  r.status = 500;
  r.transportFailed = true;
  r.error = std::move(error);
  answers.push_back(std::move(r));
}

TestRig::TestRig() : bot(Services{&clock, &clock, &console, &http, &ntp}) {
  bot.val_1 = "USDT";
  bot.val_2 = "BTC";
  bot.strategy = "LONG";
}

TempDir::TempDir() {
  previous_ = std::filesystem::current_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("vantrel-test-" + std::to_string(rd()) + std::to_string(attempt));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      break;
    }
  }
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Leave the folder before removing it; the error codes keep the destructor from throwing.
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
  // Newest first, so a variable set twice ends at the value it had before the first Set.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::Set(const std::string& name, const char* value) {
  const char* old = std::getenv(name.c_str());
  // Copied into a string now, because setenv may invalidate the pointer from getenv.
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  if (value != nullptr) {
    setenv(name.c_str(), value, 1);
  } else {
    unsetenv(name.c_str());
  }
}

PrivateFolderIn::PrivateFolderIn(const std::filesystem::path& folder) {
  env.Set("TMPDIR", folder.string().c_str());
  env.Set("XDG_RUNTIME_DIR", nullptr);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // A bare file name has no parent to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace vantrel::testing
