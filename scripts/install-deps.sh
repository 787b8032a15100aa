#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build needs, only those missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev libcli11-dev libspng-dev
  libtiff-dev libgeotiff-dev
  libtiff-tools gdal-bin python3-gdal python3-numpy python3-pil  # writers and reader of the TIFF tests
  python3-sgp4 python3-pyorbital                  # references for the orbit tests
  desktop-file-utils appstream groff-base man-db  # checks of the installed desktop files and pages
  dpkg-dev file                                   # cpack -G DEB (dpkg-shlibdeps)
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
# Names differ a little between releases: skip what this one does not have.
available=()
for p in "${missing[@]}"; do
  if apt-cache show "$p" >/dev/null 2>&1; then available+=("$p"); else echo "note: no package $p here"; fi
done
missing=("${available[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
