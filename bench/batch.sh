#!/usr/bin/env bash
# Converts 8 files of 2048 x 6000 24-bit with swathmend-cli -j 1 and -j 2,
# warm cache, alternating, each timed run writing new files (see fresh in
# bench_common.sh), and prints the medians and the throughput ratio of -j 2
# over -j 1 (goal on a 2-core machine: at least 1.7). FORMAT=png makes the
# files 16-bit grey PNGs instead; FILES and HEIGHT set their number and rows
# (the small-file case: FORMAT=png FILES=40 HEIGHT=600, goal at least 1.8).
#
#   BUILD_DIR=build/release [FORMAT=png] [FILES=8] [HEIGHT=6000] bench/batch.sh [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-5}

format=${FORMAT:-bmp}
count=${FILES:-8}
height=${HEIGHT:-6000}
if [ "$format" = png ]; then
  "$tools" make-png16 2048 "$height" "$work/pass1.png"
else
  "$tools" make 2048 "$height" 24 "$work/pass1.bmp"
fi
files=("$work/pass1.$format")
outputs=("$work/pass1-corrected.$format")
for ((n = 2; n <= count; n++)); do
  cp "$work/pass1.$format" "$work/pass$n.$format"
  files+=("$work/pass$n.$format")
  outputs+=("$work/pass$n-corrected.$format")
done
"$cli" -q -j 2 "${files[@]}"  # warms the cache

echo "load before: $(load)"
one=()
two=()
for ((i = 0; i < repetitions; i++)); do
  if ((i % 2 == 0)); then
    fresh "${outputs[@]}"
    one+=("$(time_ms "$cli" -q -j 1 "${files[@]}")")
    fresh "${outputs[@]}"
    two+=("$(time_ms "$cli" -q -j 2 "${files[@]}")")
  else
    fresh "${outputs[@]}"
    two+=("$(time_ms "$cli" -q -j 2 "${files[@]}")")
    fresh "${outputs[@]}"
    one+=("$(time_ms "$cli" -q -j 1 "${files[@]}")")
  fi
done
echo "load after:  $(load)"
one_ms=$(median "${one[@]}")
two_ms=$(median "${two[@]}")
echo "-j 1: ${one[*]} ms"
echo "-j 2: ${two[*]} ms"
echo "median -j 1 $one_ms ms, -j 2 $two_ms ms for ${#files[@]} files; throughput ratio $(ratio "$one_ms" "$two_ms") (goal >= 1.7; small PNG files: >= 1.8)"
