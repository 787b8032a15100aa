#!/usr/bin/env bash
# Installs what is missing, builds, and starts Swathmend.
#   scripts/run.sh            the window
#   scripts/run.sh FILE...    converts FILE unattended (the window shows the
#                             result); without a display the command-line
#                             converter does the work instead
# The program runs in the caller's folder, so relative file names mean what
# they mean there; only the build happens in the project folder.
set -euo pipefail
project="$(cd "$(dirname "$0")/.." && pwd)"

# The programs are built with the package preset (build/package), which
# needs only the build's packages, none of the tests' or benchmarks'.
# The build's messages (configure lines, "ninja: no work to do.") go to
# stderr, so that stdout holds only what the program prints. Once configured,
# the build folder reconfigures itself when a CMake file changes; only new
# presets need cmake --preset again.
(
  cd "$project"
  scripts/install-deps.sh --build-only
  [ build/package/build.ninja -nt CMakePresets.json ] || cmake --preset package
  cmake --build --preset package --target swathmend swathmend-cli
) >&2

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$project/build/package/app/swathmend" "$@"
fi
echo "No display found: using the command-line converter (build/package/cli/swathmend-cli)." >&2
if [ $# -eq 0 ]; then
  exec "$project/build/package/cli/swathmend-cli" --help
fi
exec "$project/build/package/cli/swathmend-cli" "$@"
