# Sourced by the bench scripts: start_sim BINARY WORKDIR starts exchange-sim on
# free loopback ports with the weight limit out of the way and sets sim_pid and
# port; stop_sim ends it.
start_sim() {
  "$1" --port 0 --admin-port 0 --weight-limit 1000000000 >"$2/sim.out" 2>"$2/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 100); do
    grep -q "exchange-sim listening" "$2/sim.out" && break
    sleep 0.1
  done
  port="$(sed -n 's/.*listening api=\([0-9]*\).*/\1/p' "$2/sim.out")"
  if [ -z "$port" ]; then
    echo "exchange-sim did not start:" >&2
    cat "$2/sim.err" >&2
    exit 1
  fi
}

stop_sim() {
  if [ -n "${sim_pid:-}" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  sim_pid=""
}
