#!/usr/bin/env bash
# Developer check, not part of scripts/test.sh: cross-compiles the core
# library and the command-line converter for 64-bit Windows with MinGW-w64,
# with warnings as errors, so that code which builds only on Linux shows up
# here. The window needs Qt for Windows and stays out. The program lands in
# build/windows/cli/swathmend-cli.exe.
#
# Debian packages MinGW's compiler and zlib (libz-mingw-w64-dev, installed
# here when missing) but no MinGW build of libspng. Give the folder of one,
# laid out as MSYS2's mingw-w64-x86_64-libspng installs it (include/spng.h,
# lib/libspng*.a; its mingw64 build, whose C runtime is Debian MinGW's):
#   SPNG_PREFIX=/path/to/mingw64 scripts/check-windows-build.sh
# A zlib in that folder serves as well as Debian's.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check-windows-build: $*" >&2
  exit 1
}

spng_help="give its folder as SPNG_PREFIX=/path (include/spng.h and lib/libspng*.a, as MSYS2's mingw-w64-x86_64-libspng installs under mingw64/)"
[ -n "${SPNG_PREFIX:-}" ] || fail "needs a MinGW build of libspng, which Debian does not package: $spng_help"
[ -d "$SPNG_PREFIX" ] || fail "SPNG_PREFIX=$SPNG_PREFIX is not a folder: $spng_help"
spng_prefix=$(cd "$SPNG_PREFIX" && pwd)
[ -f "$spng_prefix/include/spng.h" ] || fail "no include/spng.h in SPNG_PREFIX=$SPNG_PREFIX: $spng_help"
# The static library by its own name first (built with SPNG_STATIC, which
# the header must then be given too), then the DLL's import library.
if [ -f "$spng_prefix/lib/libspng_static.a" ]; then
  spng_library=spng_static spng_flags=-DSPNG_STATIC
elif [ -f "$spng_prefix/lib/libspng.dll.a" ]; then
  spng_library=spng spng_flags=
elif [ -f "$spng_prefix/lib/libspng.a" ]; then
  spng_library=spng spng_flags=-DSPNG_STATIC
else
  fail "no lib/libspng_static.a, libspng.dll.a or libspng.a in SPNG_PREFIX=$SPNG_PREFIX: $spng_help"
fi

# The compiler, MinGW's zlib, and the host's header-only libraries.
scripts/install-deps.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libhwy-dev libcli11-dev
mingw_root=/usr/x86_64-w64-mingw32
[ -f "$mingw_root/include/zlib.h" ] || [ -f "$spng_prefix/include/zlib.h" ] ||
  fail "needs a MinGW build of zlib: install libz-mingw-w64-dev, or put one in SPNG_PREFIX"

# The core finds libspng through pkg-config: a description of the given
# build, and no other, is what pkg-config sees. Its library folder is written
# as /lib because the toolchain file makes SPNG_PREFIX a search root, under
# which CMake looks for every library folder it is given.
pkgconfig=$PWD/build/windows/pkgconfig
mkdir -p "$pkgconfig"
version=$(awk '/#define SPNG_VERSION_(MAJOR|MINOR|PATCH)/ { v = v (v == "" ? "" : ".") $3 } END { print v }' \
  "$spng_prefix/include/spng.h")
cat >"$pkgconfig/spng.pc" <<PC
# Written by scripts/check-windows-build.sh for SPNG_PREFIX=$spng_prefix
Name: spng
Description: PNG decoding and encoding library (MinGW build)
Version: ${version:-0}
Libs: -L/lib -l$spng_library
Cflags: -I$spng_prefix/include $spng_flags
PC
export PKG_CONFIG_LIBDIR=$pkgconfig
unset PKG_CONFIG_PATH

options=(
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
  -DCMAKE_BUILD_TYPE=Release
  -DSWATHMEND_WARNINGS_AS_ERRORS=ON
  -DSWATHMEND_BUILD_APP=OFF -DSWATHMEND_BUILD_TESTS=OFF -DSWATHMEND_BUILD_BENCHMARKS=OFF
  -DSWATHMEND_MINGW_LIBRARY_PREFIX="$spng_prefix"
  # zlib linked in, so that the program needs no zlib1.dll beside it.
  -DZLIB_USE_STATIC_LIBS=ON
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
    cat >"$headers_only/hwy-config.cmake" <<HWY
# Highway's headers without its library, for compiling only.
add_library(hwy::hwy INTERFACE IMPORTED)
set_target_properties(hwy::hwy PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$headers_only/include")
HWY
    options+=(-Dhwy_DIR="$headers_only")
  fi
fi

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/windows -G Ninja "${options[@]}" >&2
cmake --build build/windows -j "$jobs" --target "${targets[@]}" >&2
note=
[ "$spng_library$spng_flags" = spng ] && note=" (needs libspng's DLL from $spng_prefix/bin beside it to run)"
echo "check-windows-build: built build/windows/cli/swathmend-cli.exe$note"
