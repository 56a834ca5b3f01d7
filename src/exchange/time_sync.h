// Request time stamp, NTP time sync, request weight and API-cluster failover.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/bot.h"

namespace vantrel {

// Host pieces: live "api"."binance"."com" (clusters api1..api3), test network
// "testnet"."binance"."vision".
inline constexpr const char* kLiveApiLabel = "api";
inline constexpr const char* kLiveApiDomain = "com";
inline constexpr const char* kTestnetApiLabel = "testnet";
inline constexpr const char* kTestnetApiDomain = "vision";
inline constexpr const char* kExchangeDomainName = "binance";

// Milliseconds since 1970 from true UTC plus timeDelta, whole seconds
// (always ends in 000).
int64_t RequestTimestamp(const Bot& bot);

// The time servers in the order they are asked: VANTREL_NTP_SERVERS
// (comma-separated host[:port]) when set, else the five public servers.
std::vector<std::string> NtpServerList();

// Asks the time servers in turn, from the first, until one answers (3 s
// time-out each) and sets timeDelta (server UTC - machine UTC, days). After
// three failures in a row it waits between queries (100 ms, doubling, at most
// 10 s) so a machine without network does not spin.
void SyncNtpTime(Bot& bot);

// Reports the cycle's length and request weight, sets weightPerMinute and
// starts the next period. A zero-length period ends in the exception report
// and continues into the next cycle.
void CycleWeight(Bot& bot);

// Moves to the next of the four live API clusters (api, api1, api2, api3);
// on the test network only prints its line.
void ChangeApiCluster(Bot& bot);

// The retry loops' counting rule: one more failed attempt, and a cluster
// switch once apiErrorCount exceeds 3 (never reset).
void CountApiFailure(Bot& bot);

// Work-loop start: apiCluster/apiDomain for the live or test network,
// apiClusterNo 0.
void SelectApiHost(Bot& bot);

// The exchange base address (scheme, host, no trailing slash), from
// apiCluster/apiDomain (the network's first host while they are empty) or
// VANTREL_API_URL. Throws std::invalid_argument when
// VANTREL_API_URL is plain http to a host that is not loopback, or not http(s).
std::string ApiBaseUrl(const Bot& bot);

}  // namespace vantrel
