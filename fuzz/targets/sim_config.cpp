// exchange-sim's configuration file.
#include <optional>
#include <stdexcept>
#include <string>

#include "config/config_file.h"
#include "engine/engine.h"
#include "harness.h"
#include "rest/rest_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::PrivateDir dir;
  // The price file a config's csv path may name.
  static const bool pricesWritten = [] {
    vantrel::fuzz::WriteInput("prices.csv",
                              "openTime,open,high,low,close,volume\n"
                              "1767225600000,30000.00,30033.71,29970.34,30021.65,4.2792\n"
                              "1767225660000,30021.65,30041.76,30006.24,30035.35,3.3656\n");
    return true;
  }();
  (void)pricesWritten;
  vantrel::fuzz::WriteInput("config.json", vantrel::fuzz::AsText(data, size));
  static const sim::EngineConfig base = sim::DefaultConfig("fuzzKey", "fuzzSecret");
  std::string error;
  std::optional<sim::EngineConfig> config = sim::LoadConfigFile("config.json", base, &error);
  if (!config) return 0;
  const std::string symbol = config->symbols.empty() ? "" : config->symbols.front().symbol;
  try {
    sim::Engine engine(std::move(*config), 1767225600000);
    // The configured market, as the first answers show it.
    sim::RestApi api(engine);
    for (const char* path :
         {"/api/v3/exchangeInfo", "/api/v3/ticker/bookTicker", "/api/v3/depth"}) {
      sim::RestRequest request;
      request.path = path;
      request.query = "symbol=" + symbol;
      request.method = "GET";
      (void)api.Handle(request, 1767225601000);
    }
  } catch (const std::invalid_argument&) {
    // The engine's own refusal of a config it cannot use.
  }
  return 0;
}
