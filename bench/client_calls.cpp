// Cost of one exchange call of the bot against exchange-sim on loopback, side
// by side in one run:
//   RawCurlFresh    the same signed request on a fresh connection by a bare
//                   libcurl loop (signing done outside the timing, no parsing)
//   ClientFresh     GetBalance with a new HTTP client per call (a fresh
//                   connection, as the bot's one-client-per-call model has it)
//   ClientAsWired   GetBalance through one CurlHttpClient (libcurl may reuse
//                   the connection)
//   NodeConnector   the exchange's official Node client, account() as it ships
// CPU time is the calling thread's. The ratios of the medians are printed at
// the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "config/key_file.h"
#include "exchange/market_calls.h"
#include "exchange/request.h"
#include "exchange/time_sync.h"
#include "platform/curl_http.h"
#include "platform/system_clock.h"
#include "sim_process.h"

namespace {

using namespace vantrel;

constexpr const char* kApiKey = "vantrelDemoKey00000000000000000000000000000000000000000000000001";
constexpr const char* kSecret = "vantrelDemoSecret00000000000000000000000000000000000000000000002";

class NoSleep : public Sleeper {
 public:
  void SleepMs(int64_t) override {}
};

class Quiet : public Console {
 public:
  void SetTextColor(int) override {}
  void SetBackground(int) override {}
  void Write(std::string_view) override {}
  void Flush() override {}
  void SetTitle(const std::string&) override {}
  bool ReadLine(std::string&) override { return false; }
};

testing::SimProcess* g_sim = nullptr;

struct Rig {
  SystemClock clock;
  NoSleep sleeper;
  Quiet console;
  CurlHttpClient http;
  Bot bot{Services{&clock, &sleeper, &console, &http, nullptr}};
  Rig() {
    bot.val_1 = "USDT";
    bot.val_2 = "BTC";
    bot.strategy = "LONG";
    bot.SECRET = kSecret;
    bot.LIC = EncodeLic(kApiKey);
    SelectApiHost(bot);
  }
};

// A client that makes a new CurlHttpClient for every request.
class FreshPerCall : public HttpClient {
 public:
  HttpResponse Send(const HttpRequest& request) override {
    CurlHttpClient client;
    return client.Send(request);
  }
};

size_t Discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

void RawCurlFresh(benchmark::State& state) {
  Rig rig;
  const std::string header = std::string("X-MBX-APIKEY: ") + kApiKey;
  const std::string base = ApiBaseUrl(rig.bot);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string query =
        "recvWindow=5000&timestamp=" + std::to_string(RequestTimestamp(rig.bot));
    const std::string url =
        base + "/api/v3/account?" + query + "&signature=" + SignQuery(rig.bot, query);
    state.ResumeTiming();
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) {
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (status != 200) state.SkipWithError("raw request not answered 200");
  }
}

void ClientCall(benchmark::State& state, HttpClient* http) {
  Rig rig;
  if (http != nullptr) rig.bot.services.http = http;
  for (auto _ : state) {
    if (!GetBalance(rig.bot)) state.SkipWithError("GetBalance failed");
  }
}

void ClientFresh(benchmark::State& state) {
  FreshPerCall fresh;
  ClientCall(state, &fresh);
}

void ClientAsWired(benchmark::State& state) {
  ClientCall(state, nullptr);
}

// One run of the Node client; the iteration time is its mean per call.
void NodeConnector(benchmark::State& state) {
  const std::string cmd = "NODE_PATH='" CONFORMANCE_NODE_MODULES "' node '" NODE_CLIENT_SCRIPT
                          "' '" +
                          g_sim->apiUrl() + "' " + kApiKey + " " + kSecret + " 300";
  for (auto _ : state) {
    FILE* pipe = popen(cmd.c_str(), "r");
    char line[512] = {0};
    const bool got = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
    const int rc = pipe != nullptr ? pclose(pipe) : -1;
    double us = 0, cpuUs = 0;
    if (!got || rc != 0 ||
        std::sscanf(line, "{\"usPerCall\":%lf,\"cpuUsPerCall\":%lf", &us, &cpuUs) != 2) {
      state.SkipWithError("node client did not run (is tests/conformance installed?)");
      break;
    }
    state.SetIterationTime(us / 1e6);
    state.counters["node_cpu_us"] = cpuUs;
  }
}

// Medians of repeated runs: the machine is shared, single runs are noisy.
BENCHMARK(RawCurlFresh)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(ClientFresh)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(ClientAsWired)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(NodeConnector)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->ReportAggregatesOnly(true);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      real[r.benchmark_name()] = r.GetAdjustedRealTime();
      cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> real, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  testing::SimProcess sim({"--weight-limit", "1000000000"});
  g_sim = &sim;
  setenv("VANTREL_API_URL", sim.apiUrl().c_str(), 1);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto name = [&](const char* prefix) -> std::string {
    for (const auto& [n, t] : reporter.real) {
      if (n.rfind(prefix, 0) == 0 && n.find("_median") != std::string::npos) return n;
    }
    return "";
  };
  const std::string raw = name("RawCurlFresh"), fresh = name("ClientFresh"),
                    wired = name("ClientAsWired"), node = name("NodeConnector");
  if (!raw.empty() && !fresh.empty() && !wired.empty()) {
    std::printf("\nClientFresh / RawCurlFresh   %.2f (limit 1.50)\n",
                reporter.real[fresh] / reporter.real[raw]);
    std::printf("ClientAsWired / RawCurlFresh %.2f\n", reporter.real[wired] / reporter.real[raw]);
    std::printf("client CPU per call: fresh %.1f us, as wired %.1f us\n", reporter.cpu[fresh],
                reporter.cpu[wired]);
    if (!node.empty()) {
      std::printf("NodeConnector / ClientFresh  %.2f (must be > 1)\n",
                  reporter.real[node] / reporter.real[fresh]);
      std::printf("NodeConnector / ClientAsWired %.2f\n",
                  reporter.real[node] / reporter.real[wired]);
    }
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
