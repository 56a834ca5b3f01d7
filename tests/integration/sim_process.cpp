/*
 * Runs the simulator binary as a child process and finds its ports by polling the file that
 * captures its output. The constructor returns only after the ready line has supplied all three
 * ports, so Admin can build its URL without waiting. The destructor ends and reaps the child
 * first, then removes the folder that held its output.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/curl_http.h"

extern char** environ;

namespace vantrel::testing {

namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extraArgs) {
  std::random_device rd;
  folder_ = std::filesystem::temp_directory_path() /
            ("vantrel-integration-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(folder_);
  const std::string out = (folder_ / "sim.out").string();
  // Port 0 leaves the choice of a free port to the system, so the real numbers have to come back
  // through the ready line parsed below.
  std::vector<std::string> args = {EXCHANGE_SIM_PATH, "--port", "0", "--admin-port", "0",
                                   "--ntp-port",      "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // The pointers refer to the strings inside args, so args must not change between here and the
  // spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "sim.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);

  const std::regex ready(R"(exchange-sim listening api=(\d+) admin=(\d+) ntp=(\d+))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    const std::string text = Slurp(out);
    if (std::regex_search(text, m, ready)) {
      apiPort_ = std::stoi(m[1]);
      adminPort_ = std::stoi(m[2]);
      ntpPort_ = std::stoi(m[3]);
      return;
    }
    int status = 0;
    // A match means the child has exited and been reaped here, so its id must not be signalled
    // again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("exchange-sim exited: " + Slurp(folder_ / "sim.err"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("exchange-sim did not start in time");
}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Up to 250 polls of 20 ms give the child about 5 s to exit after SIGTERM.
    for (int i = 0; i < 250 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the loop already reaped the child, this call returns -1 rather than 0, and SIGKILL is
    // skipped.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string SimProcess::Admin(const std::string& method, const std::string& path,
                              const std::string& json) {
  CurlHttpClient http;
  HttpRequest request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(adminPort_) + path;
  request.body = json;
  request.contentType = "application/json";
  const HttpResponse r = http.Send(request);
  if (r.status != 200) {
    throw std::runtime_error("admin " + path + " -> " + std::to_string(r.status) + " " + r.body);
  }
  return r.body;
}

}  // namespace vantrel::testing
