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
# Debian's Highway library is built for Linux only. Given Highway's headers
# alone, the core builds its vector kernel for the compiler's own instruction
# set, without run-time dispatch, and needs no Highway library to link.
targets=(swathmend_core swathmend-cli)
if grep -q 'find_package(hwy' core/CMakeLists.txt; then
  if grep -q 'SWATHMEND_USE_HIGHWAY' core/CMakeLists.txt; then
    options+=(-DSWATHMEND_USE_HIGHWAY=OFF)
  else
    headers_only=$PWD/build/windows/hwy-headers-only
    mkdir -p "$headers_only/include"
    ln -sfn /usr/include/hwy "$headers_only/include/hwy"
    cat >"$headers_only/hwy-config.cmake" <<EOF
# Highway's headers without its library, for compiling only.
add_library(hwy::hwy INTERFACE IMPORTED)
set_target_properties(hwy::hwy PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$headers_only/include")
EOF
    options+=(-Dhwy_DIR="$headers_only")
  fi
fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/windows -G Ninja "${options[@]}"
cmake --build build/windows -j "$jobs" --target "${targets[@]}"
echo "check-windows-build: built build/windows/cli/swathmend-cli.exe"
