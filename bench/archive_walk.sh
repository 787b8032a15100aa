#!/usr/bin/env bash
# Walks an archive of 10 000 files with nothing to do (swathmend-cli -q -u -r, every output up to
# date) against `find` listing the same files, warm cache, and prints the medians (goal: under 2 s
# on a 2-core machine). PASSES sets the number of pass folders (10 files each).
#
#   BUILD_DIR=build/release [PASSES=1000] bench/archive_walk.sh [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-5}
passes=${PASSES:-1000}

# Each pass folder: two channels (2048 x 4, 8-bit) with their outputs, a
# thumbnail, a projected image, and files that are no images.
archive=$work/archive
template=$work/pass/AVHRR
mkdir -p "$template/thumb" "$archive"
"$tools" make 2048 4 8 "$template/avhrr_3_ch1.bmp"
"$tools" make 300 4 8 "$template/thumb/avhrr_3_ch1.bmp"
cp "$template/avhrr_3_ch1.bmp" "$template/avhrr_3_ch2.bmp"
cp "$template/avhrr_3_ch1.bmp" "$template/avhrr_3_rgb_projected.bmp"
touch "$template/dataset.json" "$template/pass.log" "$template/baseband.wav" "$template/notes.txt"
for ((n = 1; n <= passes; n++)); do
  cp -r "$work/pass" "$archive/2026-12-$(printf '%02d' $((n % 28 + 1)))_10-$(printf '%04d' "$n")_NOAA-19"
done
"$cli" -q -u -r "$archive"  # the outputs, once
echo "files: $(find "$archive" -type f | wc -l)"

echo "load before: $(load)"
walk=()
list=()
for ((i = 0; i < repetitions; i++)); do
  walk+=("$(time_ms "$cli" -q -u -r "$archive")")
  list+=("$(time_ms find "$archive" -type f)")
done
echo "load after: $(load)"
echo "swathmend-cli -q -u -r: $(median "${walk[@]}") ms (median of $repetitions)"
echo "find -type f:           $(median "${list[@]}") ms"
