#!/usr/bin/env bash
# Drives exchange-sim with a Node client: run.sh [TEST_FILE], by default the
# exchange's official client (conformance.test.js); ccxt.test.js for ccxt.
# Installs the clients pinned by package-lock.json when they are not there
# yet (clean clone); a lock keeps two runs from installing at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
test_file="${1:-conformance.test.js}"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "conformance: node and npm are needed (scripts/install-deps.sh installs them)" >&2
  exit 1
fi
(
  flock 9
  if [ ! -f node_modules/@binance/connector/package.json ] || [ ! -f node_modules/ccxt/package.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
) 9>"$here/.install.lock"

export VANTREL_BUILD_DIR="${VANTREL_BUILD_DIR:-$here/../../build}"
exec node --test --test-reporter=spec "$here/$test_file"
