#!/usr/bin/env bash
# Converts a 2048 x 6000 24-bit BMP with swathmend-cli, warm cache, and
# times it against the copy baseline in the same run: reading the input with
# plain reads and writing a file of the output's size the way the program
# saves (temporary file, flushed to disk, renamed, folder flushed). Each
# timed run writes a new file (see fresh in bench_common.sh). Prints the
# medians and the ratio (goal: at most 1.5), then the peak resident memory of
# the conversion against 1.3 x (input + output) + 32 MiB (needs /usr/bin/time).
#
#   BUILD_DIR=build/release bench/whole_file.sh [REPETITIONS]   (default 9)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-9}

input=$work/pass.bmp
output=$work/pass-corrected.bmp
"$tools" make 2048 6000 24 "$input"
"$cli" -q "$input"  # warms the cache and gives the output's size
input_bytes=$(stat -c %s "$input")
output_bytes=$(stat -c %s "$output")
"$tools" copy "$input" "$output_bytes" "$work/copy.bmp"

echo "load before: $(load)"
convert=()
copy=()
for ((i = 0; i < repetitions; i++)); do
  # Alternate the order so that drift affects both alike.
  if ((i % 2 == 0)); then
    fresh "$output"
    convert+=("$(time_ms "$cli" -q "$input")")
    fresh "$work/copy.bmp"
    copy+=("$(time_ms "$tools" copy "$input" "$output_bytes" "$work/copy.bmp")")
  else
    fresh "$work/copy.bmp"
    copy+=("$(time_ms "$tools" copy "$input" "$output_bytes" "$work/copy.bmp")")
    fresh "$output"
    convert+=("$(time_ms "$cli" -q "$input")")
  fi
done
echo "load after:  $(load)"
convert_ms=$(median "${convert[@]}")
copy_ms=$(median "${copy[@]}")
echo "input $input_bytes bytes, output $output_bytes bytes, $repetitions runs each"
echo "convert: ${convert[*]} ms"
echo "copy:    ${copy[*]} ms"
echo "median convert $convert_ms ms, copy $copy_ms ms, ratio $(ratio "$convert_ms" "$copy_ms") (goal <= 1.5)"

if [ -x /usr/bin/time ]; then
  peak_kib=()
  for ((i = 0; i < 3; i++)); do
    fresh "$output"
    peak_kib+=("$(/usr/bin/time -f %M "$cli" -q "$input" 2>&1 >/dev/null | tail -1)")
  done
  peak_mib=$(awk -v k="$(median "${peak_kib[@]}")" 'BEGIN { printf "%.1f\n", k / 1024 }')
  limit_mib=$(awk -v i="$input_bytes" -v o="$output_bytes" 'BEGIN { printf "%.1f\n", (1.3 * (i + o)) / 1048576 + 32 }')
  echo "peak resident memory $peak_mib MiB (runs: ${peak_kib[*]} KiB), limit 1.3 x (input + output) + 32 MiB = $limit_mib MiB, ratio $(ratio "$peak_mib" "$limit_mib")"
else
  echo "peak resident memory: skipped, /usr/bin/time is missing (Debian package: time)"
fi
