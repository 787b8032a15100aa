#!/usr/bin/env bash
# What knowing where the pass lies costs: converts a 2048 x 6000 24-bit BMP
# with swathmend-cli, warm cache, plainly and with an orbit (ground control
# points every 64 pixels and --geolocation arrays every 16), alternating the
# two. Prints the wall and CPU (user + sys) times' medians and minima and the
# added share (goal: at most 10 %). The positions are computed on those grids
# only, never per pixel.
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

# Wall and CPU (user + sys) milliseconds of a command, on one line: the
# machine may be shared, and CPU time shows the work itself.
wall_cpu_ms() {
  local TIMEFORMAT='%3R %3U %3S' timing
  timing=$({ time "$@" >/dev/null; } 2>&1)
  echo "$timing" | awk '{ printf "%.1f %.1f\n", 1000 * $1, 1000 * ($2 + $3) }'
}

echo "load before: $(load)"
plain_wall=()
plain_cpu=()
located_wall=()
located_cpu=()
run() {  # plain|located
  local result
  fresh "$output"
  if [ "$1" = plain ]; then
    result=$(wall_cpu_ms "$cli" -q -g noaa19 "$input")
    plain_wall+=("${result% *}")
    plain_cpu+=("${result#* }")
  else
    result=$(wall_cpu_ms "$cli" -q -g noaa19 "${orbit[@]}" "$input")
    located_wall+=("${result% *}")
    located_cpu+=("${result#* }")
  fi
}
for ((i = 0; i < repetitions; i++)); do
  if ((i % 2 == 0)); then
    run plain
    run located
  else
    run located
    run plain
  fi
done
echo "load after:  $(load)"
minimum() { printf '%s\n' "$@" | sort -g | head -1; }
added() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", 100 * (a - b) / b }'; }
for measure in wall cpu; do
  declare -n plain_times=plain_$measure located_times=located_$measure
  plain_median=$(median "${plain_times[@]}")
  located_median=$(median "${located_times[@]}")
  plain_min=$(minimum "${plain_times[@]}")
  located_min=$(minimum "${located_times[@]}")
  echo "$measure plain:   ${plain_times[*]} ms"
  echo "$measure located: ${located_times[*]} ms"
  echo "$measure: median plain $plain_median ms, with orbit $located_median ms, added" \
    "$(added "$located_median" "$plain_median") %; minimum plain $plain_min ms, with orbit" \
    "$located_min ms, added $(added "$located_min" "$plain_min") % (goal <= 10 %)"
done
