#!/usr/bin/env bash
# What a map costs: a 2048 x 6000 24-bit BMP pass converted by swathmend-cli,
# warm cache, three ways side by side in each round: the plain correction,
# the map alone (--map equirectangular --map-only, 1.1 km), and gdalwarp
# -geoloc of our own VRT (geolocation arrays every 16 pixels) onto the same
# grid with nearest. Prints each one's CPU (user + sys) and wall medians and
# the ratios the goals name: map / plain (goal <= 1.5) and map / gdalwarp
# (goal <= 0.3).
#
#   BUILD_DIR=build/release bench/map.sh [REPETITIONS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-5}
gdalwarp=$(command -v gdalwarp) || { echo "needs gdalwarp (Debian: gdal-bin)" >&2; exit 1; }

input=$work/pass.bmp
tle=$work/noaa19.tle
# A made-up set of a NOAA-19-like orbit, checksums valid.
cat >"$tle" <<'SETS'
NOAA 19
1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996
2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346
SETS
orbit=(--tle "$tle" --start 2026-12-15T10:41:18.250Z)
map=(--map equirectangular --map-only --resample nearest)
"$tools" make 2048 6000 24 "$input"
# The VRT gdalwarp reads, and the map whose grid it is given.
"$cli" -q -g noaa19 "${orbit[@]}" --geolocation "$input"
"$cli" -q -g noaa19 "${orbit[@]}" "${map[@]}" "$input"
read -r step _ _ _ x0 y0 < <(tr '\n' ' ' <"$work/pass-map.bpw"; echo)
read -r width height < <(/usr/bin/python3 -c "
import struct,sys; d=open(sys.argv[1],'rb').read(26); print(*struct.unpack('<ii', d[18:26]))" \
  "$work/pass-map.bmp")
height=${height#-}
te=$(awk -v s="$step" -v x="$x0" -v y="$y0" -v w="$width" -v h="$height" \
  'BEGIN { printf "%.12f %.12f %.12f %.12f", x - s / 2, y + s / 2 - h * s, x - s / 2 + w * s, y + s / 2 }')
echo "map grid: $width x $height pixels of $step degrees"

wall_cpu_ms() {
  local TIMEFORMAT='%3R %3U %3S' timing
  timing=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  echo "$timing" | awk '{ printf "%.1f %.1f\n", 1000 * $1, 1000 * ($2 + $3) }'
}

declare -a plain_wall plain_cpu map_wall map_cpu warp_wall warp_cpu
echo "load before: $(load)"
for ((i = 0; i < repetitions; i++)); do
  fresh "$work/pass-corrected.bmp"
  read -r w c < <(wall_cpu_ms "$cli" -q -g noaa19 "$input")
  plain_wall+=("$w"); plain_cpu+=("$c")
  fresh "$work/pass-map.bmp"
  read -r w c < <(wall_cpu_ms "$cli" -q -g noaa19 "${orbit[@]}" "${map[@]}" "$input")
  map_wall+=("$w"); map_cpu+=("$c")
  fresh "$work/warped.tif"
  read -r w c < <(wall_cpu_ms "$gdalwarp" -q -overwrite -geoloc -t_srs EPSG:4326 -r near \
    -te $te -ts "$width" "$height" "$work/pass-corrected.vrt" "$work/warped.tif")
  warp_wall+=("$w"); warp_cpu+=("$c")
done
echo "load after:  $(load)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for measure in cpu wall; do
  declare -n p=plain_$measure m=map_$measure g=warp_$measure
  pm=$(median "${p[@]}"); mm=$(median "${m[@]}"); gm=$(median "${g[@]}")
  echo "$measure medians: plain $pm ms, map $mm ms, gdalwarp -geoloc $gm ms;" \
    "map/plain $(ratio "$mm" "$pm") (goal <= 1.5), map/gdalwarp $(ratio "$mm" "$gm") (goal <= 0.3)"
done
