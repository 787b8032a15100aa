#!/usr/bin/env bash
# The JPEG path on a 2048 x 6000 RGB JPEG (4:2:0, quality 90, as a station
# publishes a pass), against ImageMagick (a benchmark tool only, never a
# dependency): the whole conversion (decode, correct to 2722 x 6000, encode
# at the input's estimated quality, save) against ImageMagick's mere
# re-encoding `convert in.jpg -quality Q out.jpg` at the same quality. Goal:
# at most 0.6 times its time. Also the bytes per pixel of both, and the
# conversion with -f png (the lossless choice) for scale.
# Medians of REPETITIONS runs (default 5), warm cache.
#
#   BUILD_DIR=build/release bench/jpeg_file.sh [REPETITIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh
repetitions=${1:-5}
if ! command -v convert >/dev/null; then
  echo "ImageMagick's convert is missing (Debian package: imagemagick)" >&2
  exit 1
fi

quality=90
input=$work/pass.jpg
"$tools" make-jpeg 2048 6000 "$quality" "$input"
pixels=$((2048 * 6000))

echo "load before: $(load)"
magick_ms=$(median_run_ms "$work/magick.jpg" convert "$input" -quality "$quality" "$work/magick.jpg")
magick_bytes=$(stat -c %s "$work/magick.jpg")
echo "ImageMagick convert -quality $quality: median $magick_ms ms, $magick_bytes bytes," \
  "$(per_pixel "$magick_bytes" "$pixels") bytes/pixel"

output=$work/pass-corrected.jpg
convert_ms=$(median_run_ms "$output" "$cli" -q -j 1 "$input")
output_bytes=$(stat -c %s "$output")
echo "swathmend-cli (decode, correct to 2722 x 6000, encode, save): median $convert_ms ms," \
  "$output_bytes bytes, $(per_pixel "$output_bytes" $((2722 * 6000))) bytes/pixel"
echo "time vs ImageMagick $(ratio "$convert_ms" "$magick_ms") (goal <= 0.6)"

png_ms=$(median_run_ms "$work/pass-corrected.png" "$cli" -q -j 1 -f png "$input")
echo "load after:  $(load)"
echo "swathmend-cli -f png: median $png_ms ms," \
  "$(stat -c %s "$work/pass-corrected.png") bytes"
