#!/usr/bin/env bash
# Builds exchange-sim and the benchmarks in Release, starts the sim on a free
# loopback port with the weight limit out of the way, and measures how many
# requests per second it serves. Bounded: a few seconds per benchmark.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target exchange-sim bench_sim_requests

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sim/exchange-sim" --port 0 --admin-port 0 --weight-limit 1000000000 \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do
  grep -q "exchange-sim listening" "$work/sim.out" && break
  sleep 0.1
done
port="$(sed -n 's/.*listening api=\([0-9]*\).*/\1/p' "$work/sim.out")"
if [ -z "$port" ]; then
  echo "exchange-sim did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

SIM_PORT="$port" "$build/bench/bench_sim_requests" "$@"
