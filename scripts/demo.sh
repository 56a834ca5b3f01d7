#!/usr/bin/env bash
# Until the paper-trading demo lands: show how to run a bot with the build.
set -euo pipefail
cd "$(dirname "$0")/.."
cat <<TXT
Vantrel is built in build-release/.

Run a bot in a working folder holding API.ini (see build-release/vantrel-keytool),
SETTINGS/USDT_BTC_LONG.ini and alerts.ini:

  cd my-bot && ../build-release/vantrel USDT BTC LONG
TXT
