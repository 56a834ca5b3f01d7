// Request time stamp, NTP time sync, request weight and API-cluster failover.
#pragma once

#include <cstdint>
#include <string>

#include "state/bot.h"

namespace vantrel {

// Milliseconds since 1970 from true UTC plus timeDelta, whole seconds
// (always ends in 000).
int64_t RequestTimestamp(const Bot& bot);

// Asks the time servers in turn and sets timeDelta (server UTC - machine UTC).
void SyncNtpTime(Bot& bot);

// Reports the cycle's length and request weight, restarts the counters.
void CycleWeight(Bot& bot);

// Moves to the next API cluster under the counting rule of apiErrorCount.
void ChangeApiCluster(Bot& bot);

// The exchange base address (scheme, host, no trailing slash), from
// apiCluster/apiDomain or VANTREL_API_URL.
std::string ApiBaseUrl(const Bot& bot);

}  // namespace vantrel
