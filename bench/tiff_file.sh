#!/usr/bin/env bash
# The TIFF path on a 2048 x 6000 16-bit grey TIFF (Deflate, horizontal
# predictor) of a smooth 10-bit scene, against GDAL (a benchmark tool only,
# never a dependency):
#  1. the whole conversion (decode, correct to 2722 x 6000, save) against
#     `gdal_translate -co COMPRESS=DEFLATE -co PREDICTOR=2` re-encoding the
#     input: goal at most half its time, at no more than 1.05 times its bytes
#     per pixel;
#  2. the conversion's peak resident memory against 1.3 x (decoded input +
#     output) + 32 MiB (needs /usr/bin/time).
# Medians of REPETITIONS runs (default 5), warm cache.
#
#   BUILD_DIR=build/release bench/tiff_file.sh [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-5}
if ! command -v gdal_translate >/dev/null; then
  echo "GDAL's gdal_translate is missing (Debian package: gdal-bin)" >&2
  exit 1
fi

"$tools" make-png16 2048 6000 "$work/scene.png"
input=$work/pass.tif
gdal_translate -q -co COMPRESS=DEFLATE -co PREDICTOR=2 "$work/scene.png" "$input"
rm "$work/scene.png"
pixels=$((2048 * 6000))

echo "load before: $(load)"
gdal_ms=$(median_run_ms "$work/gdal.tif" \
  gdal_translate -q -co COMPRESS=DEFLATE -co PREDICTOR=2 "$input" "$work/gdal.tif")
gdal_bytes=$(stat -c %s "$work/gdal.tif")
gdal_per_pixel=$(per_pixel "$gdal_bytes" "$pixels")
echo "gdal_translate (Deflate, predictor 2): median $gdal_ms ms, $gdal_bytes bytes, $gdal_per_pixel bytes/pixel"

output=$work/pass-corrected.tif
convert_ms=$(median_run_ms "$output" "$cli" -q "$input")
echo "load after:  $(load)"
output_bytes=$(stat -c %s "$output")
output_per_pixel=$(per_pixel "$output_bytes" $((2722 * 6000)))
echo "swathmend-cli (decode, correct to 2722 x 6000, save): median $convert_ms ms," \
  "$output_bytes bytes, $output_per_pixel bytes/pixel"
echo "time vs gdal_translate $(ratio "$convert_ms" "$gdal_ms") (goal <= 0.5)," \
  "bytes/pixel vs gdal_translate $(ratio "$output_per_pixel" "$gdal_per_pixel") (goal <= 1.05)"

if [ -x /usr/bin/time ]; then
  peak_kib=()
  for ((i = 0; i < repetitions; i++)); do
    fresh "$output"
    peak_kib+=("$(/usr/bin/time -f %M "$cli" -q "$input" 2>&1 >/dev/null | tail -1)")
  done
  peak_mib=$(awk -v k="$(median "${peak_kib[@]}")" 'BEGIN { printf "%.1f\n", k / 1024 }')
  # Decoded: 2048 x 6000 and 2722 x 6000 samples of 2 bytes.
  limit_mib=$(awk 'BEGIN { printf "%.1f\n", 1.3 * (2048 * 6000 * 2 + 2722 * 6000 * 2) / 1048576 + 32 }')
  echo "peak resident memory $peak_mib MiB (runs: ${peak_kib[*]} KiB), limit 1.3 x (input + output) + 32 MiB = $limit_mib MiB, ratio $(ratio "$peak_mib" "$limit_mib")"
else
  echo "peak resident memory: skipped, /usr/bin/time is missing (Debian package: time)"
fi
