#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a release
# build (g++) and an AddressSanitizer/UndefinedBehaviorSanitizer build
# (clang) that also runs the fuzz targets over their seed files. The build's
# messages go to stderr; stdout holds the test results.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# Configures a preset only the first time or after the presets changed: the
# build reconfigures itself when a CMake file changes, so a second run spends
# no time on it.
build() {
  [ "build/$1/build.ninja" -nt CMakePresets.json ] || cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
}

echo "== release build =="
build release >&2
ctest --preset release -j "$jobs"

echo "== sanitizer build =="
build asan >&2
ctest --preset asan -j "$jobs"
