#!/usr/bin/env bash
# Drives exchange-sim with the exchange's official Node client. Installs the
# client pinned by package-lock.json when it is not there yet (clean clone).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "conformance: node and npm are needed (scripts/install-deps.sh installs them)" >&2
  exit 1
fi
if [ ! -f node_modules/@binance/connector/package.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

export VANTREL_BUILD_DIR="${VANTREL_BUILD_DIR:-$here/../../build}"
exec node --test --test-reporter=spec "$here/conformance.test.js"
