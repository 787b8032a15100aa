#!/usr/bin/env bash
# Developer check, not part of scripts/test.sh: cross-compiles the core
# library and the command-line converter for 64-bit Windows with MinGW-w64,
# with warnings as errors, so that code which builds only on Linux shows up
# here. The window needs Qt for Windows and stays out. The program lands in
# build/windows/cli/swathmend-cli.exe.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

options=(
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
  -DCMAKE_BUILD_TYPE=Release
  -DSWATHMEND_WARNINGS_AS_ERRORS=ON
  -DSWATHMEND_BUILD_APP=OFF -DSWATHMEND_BUILD_TESTS=OFF -DSWATHMEND_BUILD_BENCHMARKS=OFF
)
# Debian's Highway is built for Linux only; the Windows build takes the
# plain row kernel instead of the vector one.
if grep -q 'find_package(hwy' core/CMakeLists.txt; then
  if ! grep -q 'SWATHMEND_USE_HIGHWAY' core/CMakeLists.txt; then
    echo "check-windows-build: the core needs Highway, which has no Windows build here," \
      "and has no SWATHMEND_USE_HIGHWAY option to do without it" >&2
    exit 1
  fi
  options+=(-DSWATHMEND_USE_HIGHWAY=OFF)
fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/windows -G Ninja "${options[@]}"
cmake --build build/windows -j "$jobs" --target swathmend_core swathmend-cli
echo "check-windows-build: built build/windows/cli/swathmend-cli.exe"
