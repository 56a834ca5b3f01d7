// A bot's status file as the fleet view reads it: any bytes in STATUS/.
#include <cstdlib>
#include <vector>

#include "fleet/fleet_view.h"
#include "fleet/status_record.h"
#include "harness.h"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PrivateDir dir;
  fuzz::WriteInput("STATUS/USDT_BTC_LONG.json", fuzz::AsText(data, size));
  const auto entries = ReadFleet({"."}, [](const std::string&) { return LockProbe::kHeld; });
  const int64_t now = 1700000000000;
  FleetTable(entries, now);
  FleetJson(entries, now);
  // What was accepted must write back to the same content.
  for (const FleetEntry& e : entries) {
    if (e.status && StatusText(ParseStatus(StatusText(*e.status))) != StatusText(*e.status)) {
      std::abort();
    }
  }
  return 0;
}
