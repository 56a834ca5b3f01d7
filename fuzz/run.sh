#!/usr/bin/env bash
# Runs every libFuzzer program of a fuzz build for FUZZ_SECONDS each, one at a
# time, from its seed corpus. Inputs it finds go to BUILD/fuzz-corpus/NAME
# (the repository's seeds stay as they are); a crash, sanitizer report,
# time-out or out-of-memory leaves its input in BUILD/fuzz-artifacts/NAME/ and
# fails the run. Prints the executions per target.
#   fuzz/run.sh BUILD_DIR [SECONDS]
set -uo pipefail

build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-${FUZZ_SECONDS:-60}}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)

# The loaders write their files through fsync; on a RAM disk that costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi

failed=()
summary=()
for seeds in "$here"/corpus/*/; do
  name=$(basename "$seeds")
  program="$build/fuzz/fuzz_$name"
  if [ ! -x "$program" ]; then
    echo "missing fuzz program $program" >&2
    failed+=("$name")
    continue
  fi
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  log="$build/fuzz-$name.log"
  dict="$here/dict/$name.dict"
  [ -f "$dict" ] || dict="$here/dict/ini.dict"
  echo "== fuzz_$name for ${seconds}s"
  # The inputs stay within what the bot reads in one answer or file.
  "$program" "$corpus" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -artifact_prefix="$artifacts/" -print_final_stats=1 -dict="$dict" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("$(printf '%-18s %10s executions  exit %d' "$name" "${runs:-?}" "$status")")
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    grep -m1 -E "ERROR: |runtime error|SUMMARY" "$log" || tail -5 "$log"
    echo "   log: $log; input: $(ls -t "$artifacts" | head -1)"
  fi
done

echo
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
