#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a release
# build (g++) and an AddressSanitizer/UndefinedBehaviorSanitizer build
# (clang) that also runs the fuzz targets over their seed files.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== release build =="
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== sanitizer build =="
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
