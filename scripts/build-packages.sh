#!/usr/bin/env bash
# Builds the two Debian packages, swathmend-cli and swathmend, from this tree
# without the tests and benchmarks: installs the build's packages where
# missing (and dpkg-dev and file, with which cpack works out the packages'
# dependencies), then configures, builds and packs the package preset
# (cmake --workflow --preset package). The packages land in
# build/package/packages; build on the Debian or Ubuntu release they are for.
# The build's messages go to stderr; stdout names the packages made.
set -euo pipefail
cd "$(dirname "$0")/.."

{
  scripts/install-deps.sh --build-only
  scripts/install-deps.sh dpkg-dev file
  cmake --workflow --preset package
} >&2
ls -1 "$PWD"/build/package/packages/*.deb
