// Requests per second a running exchange-sim serves on loopback over
// keep-alive connections. bench/run.sh starts the sim and passes its port in
// SIM_PORT; each benchmark thread is one client connection.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "rest/signature.h"

namespace {

// The sim's demo credentials (sim/README.md).
constexpr const char* kApiKey = "vantrelDemoKey00000000000000000000000000000000000000000000000001";
constexpr const char* kSecret = "vantrelDemoSecret00000000000000000000000000000000000000000000002";

// An unset SIM_PORT and one without a leading number both come out as 0, which Run treats as no
// port.
int SimPort() {
  const char* port = std::getenv("SIM_PORT");
  return port != nullptr ? std::atoi(port) : 0;
}

// The signature covers the query with its timestamp, so it has to be computed last and appended
// after both: "symbol=BTCUSDT" becomes "symbol=BTCUSDT&timestamp=...&signature=...". The query
// passed in must not be empty, since the timestamp is joined with "&".
std::string Signed(std::string query) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  query += "&timestamp=" + std::to_string(now);
  return query + "&signature=" + sim::HmacSha256Hex(kSecret, query);
}

// The library calls this once in each benchmark thread, so the client and its connection are never
// shared. makeTarget runs inside the timed loop: for the signed benchmark the measured time
// includes the HMAC.
template <class MakeTarget>
void Run(benchmark::State& state, MakeTarget makeTarget, bool withKey) {
  if (SimPort() <= 0) {
    state.SkipWithError("SIM_PORT is not set; run bench/run.sh");
    return;
  }
  httplib::Client client("127.0.0.1", SimPort());
  client.set_keep_alive(true);
  client.set_read_timeout(5, 0);
  httplib::Headers headers;
  if (withKey) headers.emplace("X-MBX-APIKEY", kApiKey);
  int64_t failures = 0;
  for (auto _ : state) {
    auto res = client.Get(makeTarget().c_str(), headers);
    // res is false when no HTTP response arrived, so it must be tested before status is read.
    // Failures are only counted here, and the run is marked as failed after the loop.
    if (!res || res->status != 200) ++failures;
    benchmark::DoNotOptimize(res);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failures);
  if (failures > 0) state.SkipWithError("some requests failed (see 'failed')");
}

void BM_Ping(benchmark::State& state) {
  Run(
      state, [] { return std::string("/api/v3/ping"); }, false);
}

void BM_Depth5(benchmark::State& state) {
  Run(
      state, [] { return std::string("/api/v3/depth?symbol=BTCUSDT&limit=5"); }, false);
}

void BM_SignedOpenOrders(benchmark::State& state) {
  Run(
      state, [] { return "/api/v3/openOrders?" + Signed("symbol=BTCUSDT"); }, true);
}

}  // namespace

// Rates are taken over wall-clock time, because a client thread mostly waits for its answer and
// CPU time would overstate them.
BENCHMARK(BM_Ping)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Depth5)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SignedOpenOrders)->Threads(4)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
