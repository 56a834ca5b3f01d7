#!/usr/bin/env bash
# REST requests per second of two exchange-sim programs side by side in one
# run: BEFORE (any exchange-sim binary, e.g. one built from an older commit)
# and this tree's Release build. Rounds alternate between the two, so load
# from elsewhere on the machine falls on both alike; read the ratios.
#   bench/front_compare.sh BEFORE_SIM [ROUNDS]   (default 2 rounds)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"
before="${1:?usage: bench/front_compare.sh BEFORE_SIM [ROUNDS]}"
rounds="${2:-2}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target exchange-sim bench_sim_requests >/dev/null

source "$root/bench/sim_start.sh"
work="$(mktemp -d)"
trap 'stop_sim; rm -rf "$work"' EXIT

run_one() {  # SIM_BINARY LABEL ROUND
  start_sim "$1" "$work"
  SIM_PORT="$port" "$build/bench/bench_sim_requests" --benchmark_format=json \
    >"$work/$2-$3.json" 2>/dev/null
  stop_sim
}

for r in $(seq 1 "$rounds"); do
  run_one "$before" before "$r"
  run_one "$build/sim/exchange-sim" after "$r"
done

python3 - "$work" "$rounds" <<'PY'
import json, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def load(label, r):
    with open(f"{work}/{label}-{r}.json") as f:
        return {b["name"]: b for b in json.load(f)["benchmarks"]}
print(f"{'benchmark':56} {'round':>5} {'before req/s':>13} {'after req/s':>12} {'after/before':>12}")
for r in range(1, rounds + 1):
    b, a = load("before", r), load("after", r)
    for name in b:
        x, y = b[name].get("items_per_second", 0), a.get(name, {}).get("items_per_second", 0)
        failed = b[name].get("failed", 0) + a.get(name, {}).get("failed", 0)
        note = f"  ({int(failed)} failed)" if failed else ""
        print(f"{name:56} {r:>5} {x:>13,.0f} {y:>12,.0f} {y / x if x else 0:>12.2f}{note}")
PY
