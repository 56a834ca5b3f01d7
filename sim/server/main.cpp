// exchange-sim: a paper exchange on loopback. See sim/README.md.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "config/config_file.h"
#include "front.h"
#include "http_front.h"
#include "options.h"
#include "rest/signature.h"
#include "sntp_server.h"

namespace {

using namespace sim;
using namespace sim::server;

constexpr int kBadUsage = 2;
constexpr const char* kHost = "127.0.0.1";
// The fastest streams (depth@100ms) come this often.
constexpr int64_t kStreamBeatMs = 100;

// Thrown for a bad option or configuration: exit status 2.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads in binary, so the bytes arrive unchanged. A failed open becomes a ConfigError that names
// the file and its role.
std::string ReadFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(std::string("cannot read ") + what + " '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Layers the settings: the defaults with the command line's credentials, then the config file,
// then the path, speed and RSA key from the options. Whatever cannot be used throws ConfigError
// before a simulator exists.
EngineConfig BuildConfig(const ServerOptions& o) {
  EngineConfig config = DefaultConfig(o.apiKey, o.secret);
  std::string error;
  if (!o.configFile.empty()) {
    auto loaded = LoadConfigFile(o.configFile, config, &error);
    if (!loaded) throw ConfigError("config '" + o.configFile + "': " + error);
    config = std::move(*loaded);
  }
  // These two checks come before the RSA key is stored, because accounts.front() needs a non-empty
  // list.
  if (config.symbols.empty()) throw ConfigError("the config has no symbol");
  if (config.accounts.empty()) throw ConfigError("the config has no account");
  // The path on the command line wins over the config's.
  auto path = ParsePathSpec(o.path, config.path, &error);
  if (!path) throw ConfigError("--path: " + error);
  config.path = *path;
  config.path.speed = o.speed;
  if (!o.rsaPublicKeyFile.empty()) {
    const std::string pem = ReadFile(o.rsaPublicKeyFile, "RSA public key");
    if (!IsRsaPublicKey(pem)) {
      throw ConfigError("'" + o.rsaPublicKeyFile + "' holds no RSA public key in PEM form");
    }
    // The key goes to the first account; the others keep what the config gave them.
    config.accounts.front().rsaPublicKeyPem = pem;
  }
  return config;
}

void Configure(httplib::Server& server) {
  // The admin API's keep-alive connections each hold a worker.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The count is requests per connection and the time-out below is in idle seconds, so a busy
  // admin client keeps its connection while a silent one gives its worker back after 10 seconds.
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(10);
  server.set_tcp_nodelay(true);
}

// Binds without serving, so the real port is known before the start line is printed.
// bind_to_any_port returns the port and bind_to_port a bool; both are folded into one number, with
// -1 for failure.
int Bind(httplib::Server& server, int port, const char* what) {
  const int bound =
      port == 0 ? server.bind_to_any_port(kHost) : (server.bind_to_port(kHost, port) ? port : -1);
  if (bound <= 0) {
    throw std::runtime_error(std::string("cannot listen on ") + kHost + ":" + std::to_string(port) +
                             " (" + what + ")");
  }
  return bound;
}

// Turns the engine's std::invalid_argument into ConfigError, so that main exits with 2 and not 1.
std::unique_ptr<Simulator> MakeSimulator(const ServerOptions& o) {
  EngineConfig config = BuildConfig(o);
  try {
    return std::make_unique<Simulator>(std::move(config), o.weightLimit);
  } catch (const std::invalid_argument& e) {
    // The engine names what it cannot use (a CSV path it cannot read, ...).
    throw ConfigError(e.what());
  }
}

// Whatever may throw during set-up comes before the first thread starts: unwinding past a joinable
// std::thread would terminate the process instead of reaching main's handlers.
int Run(const ServerOptions& o) {
  auto simulator = MakeSimulator(o);
  Simulator& sim = *simulator;
  if (!o.tlsCert.empty()) {
    // The contents are dropped; reading both files here gives an error that names the unreadable
    // one before Front is built from the paths.
    ReadFile(o.tlsCert, "TLS certificate");
    ReadFile(o.tlsKey, "TLS key");
  }
  std::unique_ptr<Front> api;
  try {
    api = std::make_unique<Front>(sim, FrontOptions{o.tlsCert, o.tlsKey, 2});
  } catch (const std::invalid_argument& e) {
    throw ConfigError(e.what());
  }
  httplib::Server admin;
  Configure(admin);
  InstallAdminRoutes(admin, sim);

  const int apiPort = api->Listen(kHost, o.port);
  const int adminPort = Bind(admin, o.adminPort, "admin");
  std::unique_ptr<SntpServer> sntp;
  if (o.ntpPort >= 0) {
    sntp = std::make_unique<SntpServer>();
    sntp->Bind(o.ntpPort);
    // A borrowed pointer: sntp stays the owner and lives until Run returns, after the threads are
    // joined.
    sim.sntp = sntp.get();
  }

  // Printed once the ports are bound, so a port given as 0 shows the number really chosen. The
  // flush matters when stdout is a pipe, where the line would otherwise sit in the buffer while
  // the process waits for a signal.
  std::printf("exchange-sim listening api=%d admin=%d", apiPort, adminPort);
  if (sntp) std::printf(" ntp=%d", sntp->Port());
  std::printf(" scheme=%s\n", o.tlsCert.empty() ? "http" : "https");
  std::fflush(stdout);

  // The lambdas hold references to locals of Run, so each thread must be joined before Run
  // returns.
  std::vector<std::thread> threads;
  threads.emplace_back([&] { api->Run(); });
  threads.emplace_back([&] { admin.listen_after_bind(); });
  if (sntp) threads.emplace_back([&] { sntp->Run(); });
  // The price path moves in real time even when nobody asks, and the
  // periodic streams go out on their beat.
  threads.emplace_back([&] {
    // The wait is done without sim.mu, leaving requests free to take it between beats. WaitFor
    // returns false after RequestStop, which ends this thread.
    while (sim.WaitFor(kStreamBeatMs)) {
      std::lock_guard lock(sim.mu);
      // The time is read after the lock is taken, so a long wait for the mutex does not leave it
      // stale. The engine then moves to that time, the feed observes the new state, and the
      // periodic streams go out last.
      const int64_t now = sim.rest.ExchangeTime(Simulator::WallMs());
      sim.engine.AdvanceTo(now);
      sim.AfterChange();
      if (sim.publish) sim.feed.Tick(sim.engine, now, sim.publish);
    }
  });

  // The same two signals main has blocked. One that arrives during start-up stays pending and is
  // taken here at once.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  int signal = 0;
  sigwait(&stopSignals, &signal);

  // Stopping starts with the flag, which wakes callers held in WaitFor so their threads can
  // finish. The servers are told to stop next, and joining comes last since it waits for all of
  // them.
  sim.RequestStop();
  api->Stop();
  admin.stop();
  CloseConnections(adminPort);
  if (sntp) sntp->Stop();
  for (std::thread& t : threads) t.join();
  std::printf("exchange-sim stopped (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread inherits the mask; main waits for the signals with sigwait.
  sigset_t stopSignals;
  // The mask must be set before the first thread is created. A thread with these signals unblocked
  // could receive one, and the default action would end the process without the orderly stop in
  // Run.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  ServerOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionError& e) {
    std::cerr << "exchange-sim: " << e.what() << "\n" << UsageText();
    return kBadUsage;
  }
  if (options.help) {
    std::cout << UsageText();
    return 0;
  }
  // ConfigError is itself a std::exception, so its handler has to stand first; in the other order
  // a bad configuration would exit with 1.
  try {
    return Run(options);
  } catch (const ConfigError& e) {
    std::cerr << "exchange-sim: " << e.what() << "\n";
    return kBadUsage;
  } catch (const std::exception& e) {
    std::cerr << "exchange-sim: " << e.what() << "\n";
    return 1;
  }
}
