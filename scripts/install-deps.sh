#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build and the tests need, only
# those missing: with everything in place it asks dpkg once and calls no apt.
# While another package manager holds the lock (unattended upgrades, say), it
# waits for up to five minutes instead of failing.
#   scripts/install-deps.sh               the build's and tests' packages
#   scripts/install-deps.sh --build-only  only what building the programs needs
#                                         (the package preset: no tests,
#                                         benchmarks or checks)
#   scripts/install-deps.sh PKG...        those packages instead
set -euo pipefail

# Building the window and the converter.
build_packages=(
  g++ cmake ninja-build pkg-config                           # compiler and build tools
  qt6-base-dev                                               # the window (brings moc, uic, GL headers)
  libspng-dev zlib1g-dev libhwy-dev libcli11-dev libjpeg62-turbo-dev # the core and the converter
  nlohmann-json3-dev                                         # product files (CBOR) of receiving suites
  libtiff-dev libgeotiff-dev libdeflate-dev                  # TIFF and GeoTIFF
  libnetcdf-dev                                              # overlays: reading the GSHHG coastlines and borders
  libproj-dev                                                # map projections
)
# The tests, benchmarks, sanitizer and fuzz builds, and the checks of what is
# installed and packaged.
test_packages=(
  clang libclang-rt-14-dev                                   # sanitizers, fuzzers
  libgtest-dev libgmock-dev libbenchmark-dev clang-format    # tests, benchmarks, format check
  desktop-file-utils appstream groff-base man-db mailcap     # checks of the installed desktop files and pages
  dpkg-dev file                                              # cpack -G DEB (dpkg-shlibdeps), package tests
  python3-sgp4 python3-pyorbital                             # references for the orbit tests
  libjpeg-turbo-progs imagemagick python3-pil                # JPEG writers and reader the tests compare with
  libtiff-tools gdal-bin python3-gdal python3-numpy          # TIFF writers, GDAL as the reference reader
  pngcheck                                                   # an independent check of the written PNG files
  gmt-gshhg-low python3-netcdf4                              # overlays: coastline data and the land masks drawn from it
  xvfb xauth                                                 # the window's tests on a virtual X display
)
packages=("${build_packages[@]}" "${test_packages[@]}")
if [ "${1:-}" = --build-only ]; then
  [ $# -eq 1 ] || { echo "install-deps.sh: --build-only takes no package names" >&2; exit 2; }
  packages=("${build_packages[@]}")
elif [ $# -gt 0 ]; then
  packages=("$@")
fi

installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$NF == "installed" { print $1 }') || true
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
lock_wait=300

# apt-get waiting for the package lock: DPkg::Lock::Timeout covers dpkg's
# lock, but apt-get update takes the package lists' lock without waiting, so
# a run that fails on a held lock is tried again until the time is up.
apt_get() {
  local deadline=$((SECONDS + lock_wait)) log status
  log=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$log" || status=$?
    if [ "$status" -ne 0 ] && grep -q 'Could not get lock' "$log" && [ "$SECONDS" -lt "$deadline" ]; then
      [ -n "${waiting:-}" ] || echo "Waiting for another package manager to finish..." >&2
      waiting=1
      sleep 5
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return "$status"
  done
}

apt_get update -qq
# Names differ a little between releases: skip what this one does not have.
available=()
for p in "${missing[@]}"; do
  if apt-cache show "$p" >/dev/null 2>&1; then available+=("$p"); else echo "note: no package $p here" >&2; fi
done
missing=("${available[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
apt_get install -y -qq --no-install-recommends "${missing[@]}"
