/*
 * Gives a fuzz input its own place on disk and scripted HTTP answers. The temporary folder is
 * created on first use and shared by later inputs in the process, so files written by one input
 * stay there until overwritten. A target enters the folder through PrivateDir before it writes
 * relative paths with WriteInput, and sets the answer with AnswerAll before it runs a call that
 * sends requests.
 */
#include "harness.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vantrel::fuzz {

namespace {

const std::filesystem::path& PrivatePath() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::path(pattern);
  }();
  // Registered after path is built, so at exit the handler runs before path is destroyed and can
  // still read it.
  static const bool cleanup = std::atexit([] {
                                std::error_code ec;
                                std::filesystem::remove_all(PrivatePath(), ec);
                              }) == 0;
  (void)cleanup;
  return path;
}

}  // namespace

PrivateDir::PrivateDir() : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(PrivatePath());
}

PrivateDir::~PrivateDir() {
  std::error_code ec;
  // The error_code overload keeps a failed change from throwing out of the destructor.
  std::filesystem::current_path(previous_, ec);
}

void WriteInput(const std::filesystem::path& path, std::string_view data) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

FuzzRig::FuzzRig() {
  bot.ExtentedInfo = 1;
  bot.ExtentedErrors = 1;
  bot.ExtentedErrorsTG = 0;
  bot.Log = 0;
  ntp.answers.assign(64, clock.UtcMillis());
}

void FuzzRig::AnswerAll(int status, std::string body, std::map<std::string, std::string> headers) {
  HttpResponse answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.headers = std::move(headers);
  http.fallback = [answer](const HttpRequest&) { return answer; };
}

}  // namespace vantrel::fuzz
