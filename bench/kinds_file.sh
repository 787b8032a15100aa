#!/usr/bin/env bash
# Converts a 2048 x 6000 24-bit BMP with swathmend-cli, warm cache, plainly
# and with each of --flip, --resample nearest and --resample cubic, the runs
# interleaved so that drift affects all alike. Prints the medians and each
# variant's time against the plain conversion (goal for --flip: at most
# 1.10; for nearest: at most 1.0).
#
#   BUILD_DIR=build/release bench/kinds_file.sh [REPETITIONS]   (default 9)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-9}
input=$work/pass.bmp
output=$work/pass-corrected.bmp
"$tools" make 2048 6000 24 "$input"
"$cli" -q "$input"  # warms the cache
variants=("" "--flip" "--resample nearest" "--resample cubic")
times=("" "" "" "")
echo "load before: $(load)"
for ((i = 0; i < repetitions; i++)); do
  for v in "${!variants[@]}"; do
    fresh "$output"
    # shellcheck disable=SC2086  # the variant is one or two words
    times[v]+="$(time_ms "$cli" -q ${variants[v]} "$input") "
  done
done
echo "load after:  $(load)"
# shellcheck disable=SC2086
plain_ms=$(median ${times[0]})
for v in "${!variants[@]}"; do
  # shellcheck disable=SC2086
  ms=$(median ${times[v]})
  echo "${variants[v]:-plain}: median $ms ms, ratio $(ratio "$ms" "$plain_ms") (${times[v]% })"
done
