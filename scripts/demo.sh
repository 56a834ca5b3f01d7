#!/usr/bin/env bash
# Paper trading out of the box: exchange-sim with a seeded random walk, a demo
# working folder, and `vantrel USDT BTC LONG` (or SHORT) in the foreground.
# Ends on Ctrl-C or after DEMO_MINUTES with a summary from the sim's books and
# a chart of the run. `make demo` builds first and then runs this.
#
# Settings (environment):
#   DEMO_MINUTES    run time in minutes, fractions allowed (default 3)
#   DEMO_DIRECTION  LONG or SHORT (default LONG)
#   DEMO_SEED       seed of the random walk (default 13 for LONG, 8 for SHORT)
#   DEMO_SPEED      path steps per second (default 20)
#   DEMO_PATH       exchange-sim --path value instead of the random walk,
#                   e.g. csv:examples/price-path-btcusdt.csv
#   DEMO_BUILD_DIR  where the programs are (default build-release)
#   DEMO_DIR        the working folder (default demo/ at the project root)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MINUTES="${DEMO_MINUTES:-3}"
DIRECTION="${DEMO_DIRECTION:-LONG}"
SPEED="${DEMO_SPEED:-20}"
BUILD="${DEMO_BUILD_DIR:-$ROOT/build-release}"
DIR="${DEMO_DIR:-$ROOT/demo}"

die() {
  echo "demo: $*" >&2
  exit 2
}

case "$DIRECTION" in
  LONG | SHORT) ;;
  *) die "DEMO_DIRECTION must be LONG or SHORT, not '$DIRECTION'" ;;
esac
# Seeds whose first waves close within half a minute with the settings below.
if [ "$DIRECTION" = SHORT ]; then
  SEED="${DEMO_SEED:-8}"
else
  SEED="${DEMO_SEED:-13}"
fi
[[ "$SEED" =~ ^[0-9]+$ ]] || die "DEMO_SEED must be a whole number, not '$SEED'"
# Seconds as a whole number; rejects anything that is not a plain positive number.
SECONDS_LIMIT="$(python3 -c '
import sys
try:
    v = float(sys.argv[1])
except ValueError:
    sys.exit(1)
if not 0 < v < 100000:
    sys.exit(1)
print(max(1, round(v * 60)))' "$MINUTES")" || die "DEMO_MINUTES must be a number of minutes above 0, not '$MINUTES'"
python3 -c 'import sys; sys.exit(0 if 0 < float(sys.argv[1]) < 1e6 else 1)' "$SPEED" 2>/dev/null ||
  die "DEMO_SPEED must be a number above 0, not '$SPEED'"

[ -d "$BUILD" ] || die "no build in $BUILD (run 'make demo', or set DEMO_BUILD_DIR)"
BUILD="$(cd "$BUILD" && pwd)"

find_program() {
  local name="$1" candidate
  for candidate in "$BUILD/$name" "$BUILD/sim/$name"; do
    if [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
  done
  die "$name is not built in $BUILD (run 'make demo', or set DEMO_BUILD_DIR)"
}
SIM_BIN="$(find_program exchange-sim)"
BOT_BIN="$(find_program vantrel)"
KEYTOOL_BIN="$(find_program vantrel-keytool)"

# The sim's demo account (sim/README.md): it opens nothing but the paper exchange.
API_KEY="${DEMO_API_KEY:-vantrelDemoKey00000000000000000000000000000000000000000000000001}"
API_SECRET="${DEMO_API_SECRET:-vantrelDemoSecret00000000000000000000000000000000000000000000002}"

# Only what an earlier demo left in the folder is replaced.
mkdir -p "$DIR"
DIR="$(cd "$DIR" && pwd)"
rm -rf "$DIR/API.ini" "$DIR/alerts.ini" "$DIR/color_scheme.ini" "$DIR/report.svg" \
  "$DIR/SETTINGS/USDT_BTC_LONG.ini" "$DIR/SETTINGS/USDT_BTC_SHORT.ini" "$DIR/exchange-sim" "$DIR/.tmp"
mkdir -p "$DIR/SETTINGS" "$DIR/exchange-sim" "$DIR/.tmp"

SIM_PID=""
BOT_PID=""
INTERRUPTED=0

stop_process() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  stop_process "$BOT_PID"
  BOT_PID=""
  stop_process "$SIM_PID"
  SIM_PID=""
}
trap cleanup EXIT
trap 'INTERRUPTED=1' INT TERM HUP

SIM_PATH="${DEMO_PATH:-random:$SEED}"
if [[ "$SIM_PATH" == csv:* ]]; then
  # The sim runs in its own folder: the file is named from where the demo started.
  csv="${SIM_PATH#csv:}"
  [ -f "$csv" ] || die "DEMO_PATH: no file $csv"
  SIM_PATH="csv:$(cd "$(dirname "$csv")" && pwd)/$(basename "$csv")"
fi

# The random walk's size per step; the speed sets how many steps a second.
cat >"$DIR/exchange-sim/config.json" <<JSON
{"path":{"kind":"random","seed":$SEED,"tickMs":1000,"volatility":0.0004}}
JSON
sim_args=(--port 0 --admin-port 0 --ntp-port 0 --config "$DIR/exchange-sim/config.json"
  --speed "$SPEED" --path "$SIM_PATH")
if [ -n "${DEMO_API_KEY:-}${DEMO_API_SECRET:-}" ]; then
  sim_args+=(--api-key "$API_KEY" --secret "$API_SECRET")
fi
# A session of its own: Ctrl-C on the terminal must not end the sim (it
# handles SIGINT) before the summary is read from it.
(cd "$DIR/exchange-sim" && exec setsid "$SIM_BIN" "${sim_args[@]}" >sim.out 2>sim.err </dev/null) &
SIM_PID=$!

ready=""
for _ in $(seq 200); do
  ready="$(grep -o 'exchange-sim listening api=[0-9]* admin=[0-9]* ntp=[0-9]*' \
    "$DIR/exchange-sim/sim.out" 2>/dev/null || true)"
  [ -n "$ready" ] && break
  kill -0 "$SIM_PID" 2>/dev/null || break
  sleep 0.1
done
[ -n "$ready" ] || die "exchange-sim did not start: $(cat "$DIR/exchange-sim/sim.err" 2>/dev/null)"
API_PORT="$(sed -E 's/.*api=([0-9]+).*/\1/' <<<"$ready")"
ADMIN_PORT="$(sed -E 's/.*admin=([0-9]+).*/\1/' <<<"$ready")"
NTP_PORT="$(sed -E 's/.*ntp=([0-9]+).*/\1/' <<<"$ready")"
ADMIN="http://127.0.0.1:$ADMIN_PORT"

# admin METHOD PATH [JSON]: the answer body on stdout; fails on a non-2xx answer.
admin() {
  python3 - "$ADMIN" "$@" <<'PY'
import sys, urllib.request
base, method, path = sys.argv[1:4]
data = sys.argv[4].encode() if len(sys.argv) > 4 else None
req = urllib.request.Request(base + path, data=data, method=method,
                             headers={"Content-Type": "application/json"} if data else {})
with urllib.request.urlopen(req, timeout=30) as r:
    sys.stdout.buffer.write(r.read())
PY
}

if [ "$DIRECTION" = SHORT ]; then
  # A SHORT bot sells BTC it holds and refuses to start while holding USDT.
  admin POST /admin/balance '{"asset":"BTC","free":"0.3"}' >/dev/null
  admin POST /admin/balance '{"asset":"USDT","free":"0"}' >/dev/null
fi

# The key file, written the way an operator writes one.
printf '%s\n%s\n' "$API_KEY" "$API_SECRET" | (cd "$DIR" && "$KEYTOOL_BIN" >/dev/null) ||
  die "vantrel-keytool failed"

# Settings from the example, with steps small enough for waves in minutes.
set_keys() {
  local file="$1"
  shift
  local pair
  for pair in "$@"; do
    grep -q "^${pair%%=*}=" "$file" || die "${pair%%=*} is missing from $file"
    sed -i "s|^${pair%%=*}=.*|$pair|" "$file"
  done
}
SETTINGS="$DIR/SETTINGS/USDT_BTC_$DIRECTION.ini"
cp "$ROOT/examples/SETTINGS/USDT_BTC_$DIRECTION.ini" "$SETTINGS"
set_keys "$SETTINGS" OPEN_ORDERS=4 OPEN_GRID=0 FIRST_STEP=0.05 ORDERS_STEP=0.15 PLUS_STEP=0 \
  RELOAD_ORDERS=0.25 DEPOSIT_ORDER=1000 MARTINGALE=0 PROFIT=0.1 STOPLOSS=0 \
  ON_LOAD=0 ON_SAVE=1
# Orders far above the minimum: the part of a fill lost to rounding down to
# whole lots stays small against the profit. The LONG limit is in USDT, the
# SHORT one in BTC (about the same value).
if [ "$DIRECTION" = LONG ]; then
  set_keys "$SETTINGS" DEPOSIT_LIMIT=7000
else
  set_keys "$SETTINGS" DEPOSIT_LIMIT=0.23
fi

# Telegram notices go to the sim's sink; any token of the form digits:text does.
cp "$ROOT/examples/alerts.ini" "$DIR/alerts.ini"
# One statistics notice at the start and one every hour, whatever the time of day.
set_keys "$DIR/alerts.ini" KEY_TELEGRAM=100000:demo CHAT_TELEGRAM=42 alertTime=0 alertTimeStart=0 \
  alertTimeStop=0

cat <<TXT
exchange-sim  api http://127.0.0.1:$API_PORT  admin $ADMIN  (path $SIM_PATH, speed $SPEED)
working folder $DIR
running 'vantrel USDT BTC $DIRECTION' for $MINUTES minute(s); Ctrl-C ends it sooner
TXT

# The bot's stop prompt reads standard input: /dev/null lets it end by itself.
# Its lock and request ledger go to a private folder in $DIR/.tmp (without
# XDG_RUNTIME_DIR), apart from any real bot of this user.
(unset XDG_RUNTIME_DIR; cd "$DIR" && TMPDIR="$DIR/.tmp" VANTREL_API_URL="http://127.0.0.1:$API_PORT" \
  VANTREL_TELEGRAM_URL="http://127.0.0.1:$API_PORT" VANTREL_NTP_SERVERS="127.0.0.1:$NTP_PORT" \
  exec "$BOT_BIN" USDT BTC "$DIRECTION" </dev/null) &
BOT_PID=$!

deadline=$((SECONDS + SECONDS_LIMIT))
while [ "$INTERRUPTED" = 0 ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$BOT_PID" 2>/dev/null; do
  sleep 0.5 || true
done
ended="time is up"
[ "$INTERRUPTED" = 1 ] && ended="interrupted"
kill -0 "$BOT_PID" 2>/dev/null || ended="the bot ended by itself"
stop_process "$BOT_PID"
BOT_PID=""

# Orders the bot left open would go on filling on the walking market between
# the reads below: the chart and the summary must tell the same run.
admin POST /admin/freeze "{}" >/dev/null || true
admin GET /admin/report.svg >"$DIR/report.svg" || echo "demo: no run report: the sim did not answer" >&2
STATE="$(admin GET /admin/state)"
LEDGER="$(admin GET /admin/ledger)"
echo
echo "---- demo summary ($ended) ----"
python3 - "$STATE" "$LEDGER" "$API_KEY" <<'PY'
import json, sys
from decimal import Decimal
state, ledger, key = json.loads(sys.argv[1]), json.loads(sys.argv[2]), sys.argv[3]
account = next(a for a in state["accounts"] if a["apiKey"] == key)
fills = [t for t in ledger if t["apiKey"] == key and t["symbol"] == "BTCUSDT"]
# A wave closes when the position built since the last close is back to
# (nearly) nothing or changes sign; the run report draws the same lines.
waves, position, peak = 0, Decimal(0), Decimal(0)
for t in fills:
    before = position
    position += Decimal(t["qty"]) if t["side"] == "BUY" else -Decimal(t["qty"])
    peak = max(peak, abs(position))
    if peak > 0 and (before * position < 0 or abs(position) <= peak * Decimal("0.02")):
        waves, position, peak = waves + 1, Decimal(0), Decimal(0)
profit = account["profit"].get("BTCUSDT", {})
balances = account["balances"]
print("waves closed      : %d" % waves)
print("fills             : %d" % len(fills))
print("realised profit   : %s USDT (after fees)" % profit.get("realised", "0"))
print("fees paid         : %s USDT" % profit.get("commissions", "0"))
print("open orders       : %d" % len(account["openOrders"]))
print("notices sent      : %d" % state["telegramCount"])
for asset in ("USDT", "BTC"):
    b = balances.get(asset, {"free": "0", "locked": "0"})
    print("%-18s: %s free, %s in orders" % (asset, b["free"], b["locked"]))
PY
if [ -s "$DIR/report.svg" ]; then
  echo "run report        : $DIR/report.svg"
fi
echo "bot log           : $DIR/LOG/"
echo
echo "Next: try your own settings on market history with the backtest, e.g."
balance=""
[ "$DIRECTION" = SHORT ] && balance=" --balance BTC=0.3"
echo "  $BUILD/vantrel-backtest USDT BTC $DIRECTION --data $ROOT/examples/price-path-btcusdt.csv \\"
echo "      --settings $DIR/SETTINGS/USDT_BTC_$DIRECTION.ini$balance --out $DIR/backtest"
echo "(docs/operator-guide.md, \"Try your settings first\")"
cleanup
