#!/usr/bin/env bash
# The backtest's speed and memory: a year of 1-minute candles, 1 and 30 days
# of 1-second candles with the example settings, the peak memory of 3 days
# against 30, a year of 1-second candles, and a sweep of 16 combinations over
# a month with one job and with two, side by side. Synthetic candles (seeded,
# bench/backtest/make_candles.py) are written once into $DATA_DIR (a year of
# 1-second candles is 3.4 GB: keep it out of the repository).
#
#   bash bench/backtest/run.sh [year|day|seconds|memory|year-seconds|sweep]...
#                                     (default: year day seconds memory sweep)
#   DAYS=30 bash bench/backtest/run.sh year               (a shorter "year")
#   SWEEP_DAYS=2 bash bench/backtest/run.sh sweep         (a shorter sweep)
#   CPU=1 bash bench/backtest/run.sh seconds              (pinned to another core)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-release}"
DATA_DIR="${DATA_DIR:-${TMPDIR:-/tmp}/vantrel-bench-candles}"
OUT="${OUT_DIR:-$(mktemp -d /tmp/vantrel-backtest-bench.XXXXXX)}"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target vantrel-backtest >/dev/null
mkdir -p "$OUT"
BT="$BUILD/vantrel-backtest"
SETTINGS="$ROOT/examples/SETTINGS/USDT_BTC_LONG.ini"

candles() {  # name days interval-ms
  local dir="$DATA_DIR/$1"
  if [ ! -f "$dir/.done" ]; then
    rm -rf "$dir"
    python3 "$ROOT/bench/backtest/make_candles.py" "$dir" --days "$2" --interval-ms "$3" --seed 11
    touch "$dir/.done"
  fi
  echo "$dir"
}

# One run on one core: wall time, CPU, peak memory and the run's own figures.
# The peak (KiB) is left in $OUT/label.time's fourth field.
measure() {  # label data-dir extra-args...
  local label="$1" data="$2"
  shift 2
  local out="$OUT/$label"
  /usr/bin/time -f "%e %U %S %M" -o "$OUT/$label.time" \
    taskset -c "${CPU:-0}" "$BT" USDT BTC LONG --data "$data" --settings "$SETTINGS" --out "$out" \
    --quiet "$@"
  python3 - "$out/result.json" "$OUT/$label.time" "$label" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
wall, user, system, rss_kb = open(sys.argv[2]).read().split()
cpu = float(user) + float(system)
print("%-8s simulated %.1f days in %s s wall (%.0fx), %d cycles, %d requests, "
      "%.0f us CPU per cycle, peak memory %.0f MB, %d waves, profit %.2f, violations %d"
      % (sys.argv[3], r["simulated_seconds"] / 86400, wall,
         r["simulated_seconds"] / float(wall), r["cycles"], r["requests"],
         cpu / r["cycles"] * 1e6, int(rss_kb) / 1024, r["waves_closed"], r["profit"],
         len(r["violations"])))
PY
}

# The peak memory must not grow with the span: 3 and 30 days of 1-second
# candles within 10 % of each other.
memory() {
  measure mem-3d "$(candles seconds-3d 3 1000)"
  measure mem-30d "$(candles "seconds-${SECONDS_DAYS:-30}d" "${SECONDS_DAYS:-30}" 1000)"
  python3 - "$OUT/mem-3d.time" "$OUT/mem-30d.time" <<'PY'
import sys
short, long = (int(open(f).read().split()[3]) for f in sys.argv[1:3])
ok = long <= short * 1.10
print("memory   peak %.0f MB over 3 days, %.0f MB over 30 days: %s"
      % (short / 1024, long / 1024, "within 10 %" if ok else "MORE THAN 10 % APART"))
sys.exit(0 if ok else 1)
PY
}

sweep() {  # jobs
  local start end
  start=$(date +%s.%N)
  local days="${SWEEP_DAYS:-30}"
  "$BT" USDT BTC LONG --data "$(candles "month-${days}d" "$days" 60000)" --settings "$SETTINGS" \
    --out "$OUT/sweep-$1" --quiet --jobs "$1" \
    --sweep PROFIT=0.5,1,1.5,2 --sweep ORDERS_STEP=0.3,0.45,0.6,0.9
  end=$(date +%s.%N)
  python3 -c "print('sweep    16 runs over $days days with --jobs $1: %.1f s wall' % ($end - $start))"
}

for what in "${@:-year day seconds memory sweep}"; do
  for w in $what; do
    case "$w" in
      year) measure year "$(candles "year-${DAYS:-365}d" "${DAYS:-365}" 60000)" ;;
      day) measure day "$(candles seconds-1d 1 1000)" ;;
      seconds) measure seconds "$(candles "seconds-${SECONDS_DAYS:-30}d" "${SECONDS_DAYS:-30}" 1000)" ;;
      memory) memory ;;
      year-seconds) measure year-1s "$(candles seconds-365d 365 1000)" ;;
      sweep) sweep 1; sweep 2 ;;
      *) echo "unknown benchmark $w" >&2; exit 2 ;;
    esac
  done
done
echo "outputs in $OUT"
