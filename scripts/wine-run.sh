#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, headless: its own
# prefix under the Windows build folder (made once), no Wine debug output.
# Usage: wine-run.sh WINDOWS_BUILD_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
windows_dir=$(cd "$1" && pwd)
shift
export WINEPREFIX="$windows_dir/wine-prefix"
export WINEDEBUG=-all
# Console programs need no display; without one Wine must not try to open it.
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # Parallel tests may start at once: one of them makes the prefix.
  exec 9>"$windows_dir/wine-prefix.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  flock -u 9
fi
exec wine "$@"
