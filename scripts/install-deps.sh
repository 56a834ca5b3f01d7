#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Runs apt-get update only when something is actually missing.
# `install-deps.sh windows` installs only the Windows cross build's group
# (mingw-w64 and Wine); CI=true adds that group to the default one, so CI's
# `make test` runs the Windows tests too.
set -euo pipefail

windows_packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64 googletest nlohmann-json3-dev libsimpleini-dev cmake make
)

if [ "${1:-}" = windows ]; then
  packages=("${windows_packages[@]}")
else
packages=(
  build-essential cmake make pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libsimpleini-dev libcpp-httplib-dev
  # exchange-sim's front end: Boost.Asio and Boost.Beast (header-only).
  libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format clang-tidy ccache
  # make fuzz: clang and its libFuzzer runtime (libclang_rt.fuzzer), both
  # Debian's default version so they match.
  clang libclang-rt-dev
  librsvg2-bin
  # vantrel-backtest's allocator: its cycle is mostly small JSON allocations.
  libmimalloc-dev
  python3
)
# Node.js and npm drive the conformance test; a machine that already has
# them (from any source) keeps its own.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [ "${CI:-}" = true ]; then
  packages+=("${windows_packages[@]}")
fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
