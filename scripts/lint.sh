#!/usr/bin/env bash
# Format check and clang-tidy over the project's own sources.
set -euo pipefail
build_dir=${1:-build}
cd "$(dirname "$0")/.."
mapfile -t files < <(find src sim backtest -name '*.cpp' -o -name '*.h' | sort)
clang-format --dry-run -Werror "${files[@]}"
# The Windows platform files are not in this (Linux) build's compile database.
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | grep -v '^src/platform/win/')
# The GCC build may carry options clang does not know (-Wno-restrict).
clang-tidy -p "$build_dir" --quiet --extra-arg=-Wno-unknown-warning-option "${sources[@]}"
