// What every fuzz target shares: a private working folder (the loaders read
// their files from the working directory) and a Bot wired to the test doubles
// whose every HTTP request gets the same scripted answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/doubles.h"

namespace vantrel::fuzz {

// The working directory while one input runs: a private temporary folder,
// made once per process and removed at its exit. The previous working
// directory comes back at the end of the input, so libFuzzer's own relative
// paths (corpus, artifacts) keep their meaning.
class PrivateDir {
 public:
  PrivateDir();
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

 private:
  std::filesystem::path previous_;
};

// Replaces the file with exactly these bytes (parent folders created).
void WriteInput(const std::filesystem::path& path, std::string_view data);

// A Bot on a virtual clock with console lines, the extended info and error
// lines on (more reading code runs) and the log file off. The time servers
// always answer, so a -1021 answer cannot loop forever.
struct FuzzRig : testing::TestRig {
  FuzzRig();
  // Every request from now on gets this answer.
  void AnswerAll(int status, std::string body, std::map<std::string, std::string> headers = {});
};

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vantrel::fuzz
