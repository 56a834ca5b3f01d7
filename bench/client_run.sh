#!/usr/bin/env bash
# Builds exchange-sim and the client benchmark in Release and runs it: one
# signed call (GET /api/v3/account) by our client, by a bare libcurl loop and
# by the exchange's Node client, side by side against one sim on loopback.
# Bounded: about ten seconds of measuring.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release-client}"

# -Wno-restrict: GCC 12 reports a false -Wrestrict inside std::string at -O2
# (GCC bug 105651); the Debug and sanitizer builds keep every warning an error.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-Wno-restrict \
  -DCMAKE_PROJECT_INCLUDE="$root/bench/client_defer.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target exchange-sim bench_client_calls
if [ ! -d "$root/tests/conformance/node_modules/@binance/connector" ]; then
  (cd "$root/tests/conformance" && npm ci --silent)
fi
"$build/bench_client_calls" --benchmark_color=false "$@"
