#!/usr/bin/env bash
# The PNG path on a 2048 x 6000 16-bit greyscale PNG of a smooth 10-bit
# scene, against ImageMagick (a benchmark tool only, never a dependency).
#  1. The whole conversion (decode, correct to 2722 x 6000, save) against
#     ImageMagick's `convert in.png out.png` re-encoding the input: goal at
#     most a quarter of its time, at no more than 1.15 times its bytes per
#     pixel.
#  2. Encoder settings: the corrected image (what the program saves)
#     decoded and saved again with each zlib level, filter choice and
#     strategy in the table, timed and sized per pixel against ImageMagick.
# Medians of REPETITIONS runs (default 5), warm cache.
#
#   BUILD_DIR=build/release bench/png_file.sh [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-5}
if ! command -v convert >/dev/null; then
  echo "ImageMagick's convert is missing (Debian package: imagemagick)" >&2
  exit 1
fi

input=$work/pass.png
"$tools" make-png16 2048 6000 "$input"
pixels=$((2048 * 6000))

echo "load before: $(load)"
magick_ms=$(median_run_ms "$work/magick.png" convert "$input" "$work/magick.png")
magick_bytes=$(stat -c %s "$work/magick.png")
echo "ImageMagick convert: median $magick_ms ms, $magick_bytes bytes, $(per_pixel "$magick_bytes" "$pixels") bytes/pixel"

output=$work/pass-corrected.png
convert_ms=$(median_run_ms "$output" "$cli" -q "$input")
echo "load after:  $(load)"
output_bytes=$(stat -c %s "$output")
output_per_pixel=$(per_pixel "$output_bytes" $((2722 * 6000)))
echo "swathmend-cli (decode, correct to 2722 x 6000, save): median $convert_ms ms," \
  "$output_bytes bytes, $output_per_pixel bytes/pixel"
echo "time vs ImageMagick $(ratio "$convert_ms" "$magick_ms") (goal <= 0.25)," \
  "bytes/pixel vs ImageMagick $(ratio "$output_per_pixel" "$(per_pixel "$magick_bytes" "$pixels")") (goal <= 1.15)"

# LEVEL FILTERS STRATEGY: filter bits none 8, sub 16, up 32, average 64,
# paeth 128, all 248; zlib strategy 0 default, 1 filtered, 3 RLE.
settings=("1 32 0" "1 32 3" "2 32 0" "2 16 0" "2 248 0" "3 32 0" "4 32 0" "6 32 0" "6 248 0" "9 248 1")
echo "encoder settings on the corrected image (decode + encode + save, one thread):"
for setting in "${settings[@]}"; do
  # shellcheck disable=SC2086
  encode_ms=$(median_run_ms "$work/encoded.png" "$tools" encode-png "$output" "$work/encoded.png" $setting)
  bytes=$(stat -c %s "$work/encoded.png")
  echo "  level/filters/strategy $setting: median $encode_ms ms, $bytes bytes," \
    "$(per_pixel "$bytes" $((2722 * 6000))) bytes/pixel, vs ImageMagick" \
    "$(ratio "$(per_pixel "$bytes" $((2722 * 6000)))" "$(per_pixel "$magick_bytes" "$pixels")")"
done

