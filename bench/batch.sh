#!/usr/bin/env bash
# Converts 8 files of 2048 x 6000 24-bit with swathmend-cli -j 1 and -j 2,
# warm cache, alternating, each timed run writing new files (see fresh in
# bench_common.sh), and prints the medians and the throughput ratio of -j 2
# over -j 1 (goal on a 2-core machine: at least 1.7).
#
#   BUILD_DIR=build/release bench/batch.sh [REPETITIONS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-5}

"$tools" make 2048 6000 24 "$work/pass1.bmp"
files=("$work/pass1.bmp")
outputs=("$work/pass1-corrected.bmp")
for n in 2 3 4 5 6 7 8; do
  cp "$work/pass1.bmp" "$work/pass$n.bmp"
  files+=("$work/pass$n.bmp")
  outputs+=("$work/pass$n-corrected.bmp")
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
echo "median -j 1 $one_ms ms, -j 2 $two_ms ms for ${#files[@]} files; throughput ratio $(ratio "$one_ms" "$two_ms") (goal >= 1.7)"
