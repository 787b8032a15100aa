#!/bin/sh
# Installs the build's development component into a scratch prefix and
# builds the program in consumer/ against it twice, as other projects would:
# with CMake (find_package(Swathmend)) and with pkg-config (swathmend.pc),
# running each. Exits 77 (skipped) without pkg-config.
#   check_consumer.sh CMAKE BUILD_DIR VERSION CXX
set -eu
cmake=$1
build=$2
version=$3
cxx=$4
source=$(cd "$(dirname "$0")/consumer" && pwd)

if ! command -v pkg-config >/dev/null 2>&1; then
  echo "skipped: pkg-config is not installed (Debian: pkg-config)"
  exit 77
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/prefix
log=$root/log
run() {
  "$@" >"$log" 2>&1 || {
    echo "failed: $*"
    cat "$log"
    exit 1
  }
}

run "$cmake" --install "$build" --component development --prefix "$prefix"

run "$cmake" -S "$source" -B "$root/cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DSWATHMEND_VERSION="$version"
run "$cmake" --build "$root/cmake"
mkdir "$root/out-cmake"
"$root/cmake/swathmend_consumer" "$root/out-cmake"

pc=$(find "$prefix" -name swathmend.pc)
[ -n "$pc" ] || {
  echo "no swathmend.pc installed under $prefix"
  exit 1
}
[ "$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion swathmend)" = "$version" ] || {
  echo "swathmend.pc says version $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion swathmend), not $version"
  exit 1
}
# shellcheck disable=SC2046 # the flags are words
run "$cxx" -std=c++20 -O1 "$source/consumer.cpp" -o "$root/pkg-config-consumer" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs swathmend)
mkdir "$root/out-pkg-config"
"$root/pkg-config-consumer" "$root/out-pkg-config"
