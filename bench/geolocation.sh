#!/usr/bin/env bash
# What knowing where the pass lies costs: converts a 2048 x 6000 24-bit BMP
# with swathmend-cli, warm cache, plainly and with an orbit (ground control
# points every 64 pixels and --geolocation arrays every 16), alternating the
# two. Prints the medians and the added share (goal: at most 10 %). The
# positions are computed on those grids only, never per pixel.
#
#   BUILD_DIR=build/release bench/geolocation.sh [REPETITIONS]   (default 9)
#   GEOLOCATION= bench/geolocation.sh      ground control points only
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-9}

input=$work/pass.bmp
output=$work/pass-corrected.bmp
tle=$work/noaa19.tle
# A made-up set of a NOAA-19-like orbit, checksums valid.
cat >"$tle" <<'SETS'
NOAA 19
1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996
2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346
SETS
orbit=(--tle "$tle" --start 2026-12-15T10:41:18.250Z ${GEOLOCATION---geolocation})
"$tools" make 2048 6000 24 "$input"
"$cli" -q -g noaa19 "${orbit[@]}" "$input"  # warms the cache

echo "load before: $(load)"
plain=()
located=()
for ((i = 0; i < repetitions; i++)); do
  if ((i % 2 == 0)); then
    fresh "$output"
    plain+=("$(time_ms "$cli" -q -g noaa19 "$input")")
    fresh "$output"
    located+=("$(time_ms "$cli" -q -g noaa19 "${orbit[@]}" "$input")")
  else
    fresh "$output"
    located+=("$(time_ms "$cli" -q -g noaa19 "${orbit[@]}" "$input")")
    fresh "$output"
    plain+=("$(time_ms "$cli" -q -g noaa19 "$input")")
  fi
done
echo "load after:  $(load)"
plain_ms=$(median "${plain[@]}")
located_ms=$(median "${located[@]}")
echo "plain:   ${plain[*]} ms"
echo "located: ${located[*]} ms"
echo "median plain $plain_ms ms, with orbit $located_ms ms, added $(awk -v a="$located_ms" -v b="$plain_ms" 'BEGIN { printf "%.1f", 100 * (a - b) / b }') % (goal <= 10 %)"
