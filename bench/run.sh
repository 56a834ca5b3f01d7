#!/usr/bin/env bash
# Builds exchange-sim and the benchmarks in Release, starts the sim on a free
# loopback port with the weight limit out of the way, and measures how many
# requests per second it serves. Bounded: a few seconds per benchmark.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target exchange-sim bench_sim_requests

source "$root/bench/sim_start.sh"
work="$(mktemp -d)"
trap 'stop_sim; rm -rf "$work"' EXIT
start_sim "$build/sim/exchange-sim" "$work"

SIM_PORT="$port" "$build/bench/bench_sim_requests" "$@"
